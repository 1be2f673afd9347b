// InodeNumbers: the inode numbers the filter host answers through its mount
// (st_ino of a lookup or getattr, d_ino of a listing).
//
// Everything below the mount answers the mount's one device, so the numbers
// must tell files apart by themselves. A file on the root's own device keeps
// its own number, as stored files, peers and kernel passthrough see it. A
// file on another device below the root (a btrfs subvolume or snapshot,
// which numbers its inodes from 256 as the root does, or another file system
// mounted there) gets a number of its own: the top bit set, the device's
// index (in the order the devices were first met) and the file's number.
// Numbers are stable while the host runs.
//
// The numbers stay unique while the root's own numbers leave the top bit
// clear (ext4, xfs and btrfs numbers are far below it), at most 32,768
// foreign devices are met, and their numbers stay below 2^48. A number
// beyond those bounds is mixed into the foreign range instead, where it may
// meet another; that is logged once.
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace zov::platform::filter {

class InodeNumbers {
 public:
  // `rootDevice`: the covered root's device; `rootPath` names it in the log.
  InodeNumbers(uint64_t rootDevice, std::string rootPath)
      : rootDevice_(rootDevice), rootPath_(std::move(rootPath)) {}

  // The number to answer for inode `inode` of device `device`.
  uint64_t Answered(uint64_t device, uint64_t inode) {
    if (device == rootDevice_) return inode;  // the common case, without a lock
    return Foreign(device, inode);
  }

 private:
  uint64_t Foreign(uint64_t device, uint64_t inode);

  const uint64_t rootDevice_;
  const std::string rootPath_;
  std::mutex lock_;
  std::unordered_map<uint64_t, uint64_t> deviceIndex_;  // guarded by lock_
  bool overflowLogged_ = false;                          // guarded by lock_
};

}  // namespace zov::platform::filter

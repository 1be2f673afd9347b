#include "platform/filter/InodeNumbers.h"

#include "platform/filter/HostTrace.h"

namespace zov::platform::filter {
namespace {

constexpr uint64_t kForeignBit = uint64_t{1} << 63;
constexpr unsigned kInodeBits = 48;
constexpr uint64_t kDeviceIndexLimit = uint64_t{1} << (63 - kInodeBits);
constexpr uint64_t kInodeLimit = uint64_t{1} << kInodeBits;

// A 64-bit mix (splitmix64's finaliser): spreads a device and a number that
// do not fit the fields over the foreign range.
uint64_t Mixed(uint64_t value) {
  value ^= value >> 30;
  value *= 0xbf58476d1ce4e5b9ull;
  value ^= value >> 27;
  value *= 0x94d049bb133111ebull;
  value ^= value >> 31;
  return value;
}

}  // namespace

uint64_t InodeNumbers::Foreign(uint64_t device, uint64_t inode) {
  std::lock_guard lock(lock_);
  // A device is given the next index at its first sight; the map holds one
  // entry a device below the root (a subvolume or a mount), a few at most.
  const uint64_t index = deviceIndex_.try_emplace(device, deviceIndex_.size()).first->second;
  if (index < kDeviceIndexLimit && inode < kInodeLimit) return kForeignBit | (index << kInodeBits) | inode;
  if (!overflowLogged_) {
    overflowLogged_ = true;
    HostTrace("ZOVFlt: below %s, files on other file systems or btrfs subvolumes have inode numbers (or "
              "devices) beyond what the host can answer uniquely; two of them may answer the same number\n",
              rootPath_.c_str());
  }
  return kForeignBit | (Mixed(device * 0x9E3779B97F4A7C15ull ^ inode) >> 1);
}

}  // namespace zov::platform::filter

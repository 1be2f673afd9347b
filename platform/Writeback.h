// WritebackStarter: starts the disk writes of a file's changed pages while
// the program goes on writing, so that the sync that ends a large write
// finds most of them on the disk already instead of writing them all while
// the caller waits.
//
// The writes are started on a thread of their own (made at the first start
// and ended with the starter): handing pages to the disk takes the thread
// that does it some milliseconds per megabyte on a virtual disk, which the
// writer then spends on its own work instead.
//
// Best effort: starting the writes changes nothing a sync guarantees, so a
// file that cannot be opened for it, or a failed start, is only a lost
// overlap. Written is called by one thread at a time (the file's writer).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/UniqueFd.h"

namespace zov::platform {

class WritebackStarter {
 public:
  // The writes of a file are started each time this many bytes have been
  // written to it since the last start.
  static constexpr uint64_t kStepBytes = uint64_t{8} << 20;

  // `path` names the file written (held by the caller while this lives).
  explicit WritebackStarter(const char* path) : path_(path) {}
  ~WritebackStarter();
  WritebackStarter(const WritebackStarter&) = delete;
  WritebackStarter& operator=(const WritebackStarter&) = delete;

  // Counts `bytes` written to the file; every kStepBytes, has the disk
  // writes of all its changed pages started, without waiting for them.
  void Written(uint64_t bytes);

 private:
  void Start();

  const char* path_;
  bool unusable_ = false;
  uint64_t sinceStart_ = 0;
  UniqueFd fd_;  // read-only, opened at the first start
  std::mutex lock_;
  std::condition_variable wake_;
  bool startAsked_ = false;
  bool ending_ = false;
  std::thread starter_;
};

// A large file that is about to be removed, held open so that the freeing
// of its blocks, which comes with the last descriptor's close, is left to a
// thread of its own: on a file system that discards freed blocks at once,
// freeing a few hundred megabytes takes the remover a tenth of a second.
// Small files, and files that cannot be opened, are not held.
class LargeFileRelease {
 public:
  // Files from this size on are held.
  static constexpr uint64_t kLargeBytes = uint64_t{8} << 20;

  // Opens `path` read-only when it is a regular file of kLargeBytes or more.
  explicit LargeFileRelease(const char* path);
  // Closes the descriptor on a detached thread, if one is held.
  ~LargeFileRelease();
  LargeFileRelease(const LargeFileRelease&) = delete;
  LargeFileRelease& operator=(const LargeFileRelease&) = delete;

 private:
  UniqueFd fd_;
};

}  // namespace zov::platform

// ProcessImages: the program image of each calling thread, kept for a second.
// Every kept object records the program that asked for it, read from
// /proc/<pid>/exe; a program deleting many files would have it read again for
// each one.
//
// An entry is used only while the request's uid is the one it was read for
// and the thread still runs the file it ran then (its device and inode, one
// look-up that makes no path): a thread that execs another program is
// recorded with that program at once. A thread id reused within the second
// by a process of the same user running the same file is recorded with the
// path read before (the same program, unless the file was renamed since).
//
// Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/Status.h"
#include "platform/filter/HostSystem.h"

namespace zov::platform::filter {

class ProcessImages {
 public:
  static constexpr std::chrono::milliseconds kLifetime{1000};
  // Beyond this many threads, entries past their lifetime are dropped.
  static constexpr size_t kMostThreads = 4096;

  // The image of thread `pid` of user `uid` (see ProcessImagePath).
  Result<std::string> Of(int32_t pid, uint32_t uid);

 private:
  struct Entry {
    uint32_t uid;
    std::chrono::steady_clock::time_point readAt;
    ExecutableFile file;
    std::string image;
  };

  std::mutex lock_;
  std::unordered_map<int32_t, Entry> entries_;
};

}  // namespace zov::platform::filter

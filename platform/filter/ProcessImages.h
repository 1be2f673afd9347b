// ProcessImages: the program image of each calling thread, kept for a second.
// Every kept object records the program that asked for it, read from
// /proc/<pid>/exe; a program deleting many files would have it read again for
// each one.
//
// A thread that execs another program within the second, or a thread id
// reused within it by a process of the same user, is recorded with the
// program read before. An entry is used only while the request's uid is the
// one it was read for.
//
// Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/Status.h"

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
    std::string image;
  };

  std::mutex lock_;
  std::unordered_map<int32_t, Entry> entries_;
};

}  // namespace zov::platform::filter

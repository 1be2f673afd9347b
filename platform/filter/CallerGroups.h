// CallerGroups: the supplementary groups of the processes calling into a
// FUSE session, kept per process for a second. Reading them costs a parse
// of /proc/PID/task/TID/status at every request that makes something for a
// caller; a process creating many files asks again and again.
//
// A process that changes its groups may be served with the old ones for up
// to a second. The kernel has already checked the request itself with the
// live groups (default_permissions); the groups only decide what the host
// may do below for the caller (a new file's group, rights the folder below
// grants by group). An entry is used only while the request's uid and gid
// are those it was read with.
//
// Thread-safe.
#pragma once

#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>
#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace zov::platform::filter {

class CallerGroups {
 public:
  static constexpr std::chrono::milliseconds kLifetime{1000};
  // Beyond this many processes, entries past their lifetime are dropped.
  static constexpr size_t kMostProcesses = 4096;

  // The supplementary groups of the caller of `req`.
  std::vector<gid_t> Of(fuse_req_t req);

 private:
  struct Entry {
    uid_t uid;
    gid_t gid;
    std::chrono::steady_clock::time_point readAt;
    std::vector<gid_t> groups;
  };

  std::mutex lock_;
  std::unordered_map<pid_t, Entry> entries_;
};

}  // namespace zov::platform::filter

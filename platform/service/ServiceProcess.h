// ServiceProcess: the process-wide set-up of a service program: one instance
// a machine (a lock file), the open-file limit, the stop signals and who the
// process runs as.
//
// Threads: BlockStopSignals before any other thread starts; the rest from
// the program's main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "platform/Status.h"

namespace zov::platform {

// Holds an exclusive lock on a lock file for as long as it lives, so a second
// engine on the same machine (a console run beside the service) is refused.
// The lock goes with the process, also when it is killed. Move-only.
class InstanceLock {
 public:
  // Creates the file's folder (0755) and the file (0600) when missing, never
  // through a symbolic link, and locks it without waiting:
  // kServiceAlreadyRunning (1056) when another process holds it.
  static Result<InstanceLock> Take(const std::string& path);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

 private:
  explicit InstanceLock(int descriptor) : descriptor_(descriptor) {}
  int descriptor_ = -1;
};

// Raises this process's soft limit of open files to its hard limit (the
// engine holds a descriptor per folder level and per client handle). Returns
// the soft limit now in force.
uint64_t RaiseOpenFileLimit();

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread, so that threads
// started after it inherit the mask and only the watcher takes them, and
// ignores SIGPIPE (a client that goes away must not end the service).
void BlockStopSignals();

// A thread that waits for the blocked stop signals: SIGTERM and SIGINT call
// `onStop` (each time one arrives); SIGHUP is taken and ignored. Ends when
// destroyed.
class StopSignalWatcher {
 public:
  explicit StopSignalWatcher(std::function<void()> onStop);
  ~StopSignalWatcher();
  StopSignalWatcher(const StopSignalWatcher&) = delete;
  StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

 private:
  std::function<void()> onStop_;
  std::atomic<bool> ending_{false};
  std::thread thread_;
};

// True when the process runs with effective user id 0.
bool IsEffectiveRoot();

// The absolute path of the running program.
std::string CurrentProgramPath();

}  // namespace zov::platform

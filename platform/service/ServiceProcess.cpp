/*
 * Process-level parts of a run: a one-instance lock taken with flock on a lock file, a raised
 * open-file limit, and stop signals turned into a callback. BlockStopSignals has to run on the
 * main thread before the watcher starts, since new threads inherit the signal mask, so the blocked
 * signals reach only the watcher's sigtimedwait. InstanceLock owns the lock descriptor, and
 * closing it releases the lock.
 */
#include "platform/service/ServiceProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

#include "platform/Errors.h"

namespace zov::platform {
namespace {

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  return signals;
}

void MakeFolders(const std::string& folder) {
  // The search starts at index 1 so the root slash makes no empty path; "/run/zov" creates "/run"
  // and then "/run/zov", the last pass using the whole string when no slash is left.
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    // Existing folders are fine; a failure shows at the open below.
    (void)mkdir(folder.substr(0, slash).c_str(), 0755);
    if (slash == std::string::npos) return;
  }
}

}  // namespace

Result<InstanceLock> InstanceLock::Take(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) MakeFolders(path.substr(0, slash));
  // O_NOFOLLOW refuses a symbolic link at the lock path, and a new file is readable only by its
  // owner.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return StatusFromErrno(errno, "opening the lock file " + path);
  // A non-blocking lock: a file already locked by another process fails with EWOULDBLOCK, which is
  // reported as kServiceAlreadyRunning.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    close(fd);
    if (error == EWOULDBLOCK) {
      return Status::Error(win32::kServiceAlreadyRunning, "another instance holds " + path);
    }
    return StatusFromErrno(error, "locking " + path);
  }
  return InstanceLock(fd);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : descriptor_(other.descriptor_) {
  other.descriptor_ = -1;
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) close(descriptor_);
    descriptor_ = other.descriptor_;
    other.descriptor_ = -1;
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (descriptor_ >= 0) close(descriptor_);
}

uint64_t RaiseOpenFileLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  // A failed raise keeps the old limit; the result is the soft limit in effect, UINT64_MAX when
  // unlimited, or 0 when the limit could not be read.
  if (limit.rlim_cur < limit.rlim_max) {
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_cur);
}

void BlockStopSignals() {
  sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

StopSignalWatcher::StopSignalWatcher(std::function<void()> onStop) : onStop_(std::move(onStop)) {
  thread_ = std::thread([this] {
    sigset_t signals = StopSignals();
    while (!ending_.load()) {
      // A short wait so that the destructor's request is seen without a
      // signal of its own.
      timespec interval{0, 200 * 1000 * 1000};
      // The 200 ms wait means the destructor's join can take up to that long.
      int taken = sigtimedwait(&signals, nullptr, &interval);
      // SIGHUP is in the waited set, so it is taken here and ignored rather than reaching its
      // default action.
      if (taken == SIGTERM || taken == SIGINT) onStop_();
    }
  });
}

StopSignalWatcher::~StopSignalWatcher() {
  ending_.store(true);
  thread_.join();
}

bool IsEffectiveRoot() { return geteuid() == 0; }

std::string CurrentProgramPath() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

}  // namespace zov::platform

// DeadMountGuard: a forked process that outlives the host.
#include "platform/filter/DeadMountGuard.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace zov::platform::filter {

namespace {

// How long the guard looks for the connection's end after the host's: the
// kernel tears a ring down within moments.
constexpr int kLooks = 100;
constexpr long kLookIntervalNs = 100 * 1000 * 1000;

// The guard's life, in the child of a process with many threads: system
// calls only, no allocation, no lock.
[[noreturn]] void Guard(int lifeline, const char* mountPoint) {
  // Holds nothing of the host's: no device, no ring, no test harness pipe.
  if (lifeline != 3) {
    dup2(lifeline, 3);
    lifeline = 3;
  }
  close_range(0, 2, 0);
  close_range(4, ~0u, 0);
  setsid();  // a stop signal to the host's process group is not for the guard
  if (chdir("/") != 0) _exit(1);
  char byte;
  while (read(lifeline, &byte, 1) < 0 && errno == EINTR) {
  }
  for (int look = 0; look < kLooks; ++look) {
    const int fd = open(mountPoint, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {  // unmounted, or served by a new host
      close(fd);
      _exit(0);
    }
    if (errno == ENOTCONN) {  // the connection is dead and its mount still there
      umount2(mountPoint, MNT_DETACH);
      _exit(0);
    }
    // Torn down right now (a request caught in the ring ends ECONNABORTED).
    const timespec pause{0, kLookIntervalNs};
    nanosleep(&pause, nullptr);
  }
  _exit(0);
}

}  // namespace

std::unique_ptr<DeadMountGuard> DeadMountGuard::Start(const std::string& mountPoint) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return nullptr;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends[1]);
    Guard(ends[0], mountPoint.c_str());
  }
  close(ends[0]);
  if (pid < 0) {
    close(ends[1]);
    return nullptr;
  }
  return std::unique_ptr<DeadMountGuard>(new DeadMountGuard(pid, ends[1]));
}

DeadMountGuard::~DeadMountGuard() {
  close(lifeline_);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace zov::platform::filter

#include "platform/DetachedFork.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Errors.h"

namespace zov::platform {

void ReportStartFailure(int reportFd, int step, int error) {
  StartFailure failure{step, error};
  ssize_t ignored = write(reportFd, &failure, sizeof failure);
  // Nothing else can carry it: a lost report from the program's process
  // reads as a start; from the middle process its exit status still fails.
  (void)ignored;
  _exit(127);
}

Result<DetachedStart> ForkDetached(const std::string& program,
                                   const std::function<void(int reportFd)>& runProgram) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return StatusFromErrno(errno, "pipe2");
  const pid_t middle = fork();
  if (middle == 0) {
    close(report[0]);
    setsid();
    const pid_t child = fork();
    if (child < 0) ReportStartFailure(report[1], kStartStepFork, errno);
    if (child == 0) {
      runProgram(report[1]);
      _exit(127);  // runProgram execs or reports; this is never reached
    }
    _exit(0);
  }
  const int forkError = errno;
  close(report[1]);
  if (middle < 0) {
    close(report[0]);
    return StatusFromErrno(forkError, "forking to start " + program);
  }
  int middleStatus = 0;
  while (waitpid(middle, &middleStatus, 0) < 0 && errno == EINTR) {
  }
  DetachedStart outcome;
  outcome.middleSucceeded = WIFEXITED(middleStatus) && WEXITSTATUS(middleStatus) == 0;
  StartFailure failure{};
  ssize_t count;
  while ((count = read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (count == static_cast<ssize_t>(sizeof failure)) outcome.failure = failure;
  return outcome;
}

}  // namespace zov::platform

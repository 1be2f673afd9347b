// DetachedFork: the double fork under the platform's program starts
// (ProgramStart, UserProcess). The program's process is forked by a short
// middle process, in a session of its own, that ends at once and is reaped
// here, so the program is never our child and never left behind as a zombie.
//
// The program's process gets the write end of a close-on-exec pipe: when it
// cannot start the program it writes a StartFailure there and ends; when the
// program starts the pipe closes at exec and nothing arrives.
//
// For the platform layer only. `runProgram` runs in the forked process: it
// may make only async-signal-safe calls, must not return, and must have
// everything it needs built before the call.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/Status.h"

namespace zov::platform {

// What the program's process (or the middle process, for the fork) could
// not do, and its errno.
struct StartFailure {
  int step;
  int error;
};
// The step of the middle process's fork; callers number their own steps
// after it.
constexpr int kStartStepFork = 1;

// In the program's process: sends the failure and ends.
[[noreturn]] void ReportStartFailure(int reportFd, int step, int error);

// What came of the start once the middle process ended.
struct DetachedStart {
  std::optional<StartFailure> failure;  // none when the program was executed
  bool middleSucceeded = false;         // the middle process exited with 0
};

// Forks twice and runs runProgram(reportFd) in the grandchild. Returns the
// pipe's or the first fork's failure (the latter named after `program`).
Result<DetachedStart> ForkDetached(const std::string& program,
                                   const std::function<void(int reportFd)>& runProgram);

}  // namespace zov::platform

#include "platform/ProgramStart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/DetachedFork.h"
#include "platform/Errors.h"
#include "platform/ExecReset.h"

extern char** environ;

namespace zov::platform {
namespace {

// PATH when the environment has none, as the C library's exec does.
constexpr char kDefaultSearchPath[] = "/usr/local/bin:/usr/bin:/bin";

// The step the program's process reports when its exec fails.
constexpr int kStepExec = kStartStepFork + 1;

// The program file for `name`: itself when it holds a "/", else the first
// executable file of that name on PATH; "" when there is none.
std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* searched = std::getenv("PATH");
  const std::string path = searched != nullptr ? searched : kDefaultSearchPath;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    // An empty entry is the working folder.
    const std::string folder = end > start ? path.substr(start, end - start) : ".";
    const std::string candidate = folder + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::string();
}

// In the program's process: default signal handling and an empty mask
// (both would pass through exec), standard input from /dev/null, every
// other descriptor of ours closed at exec, then the program. Reports the
// exec's failure on `reportFd`.
[[noreturn]] void RunProgram(const char* program, char* const* argv, int reportFd) {
  ResetSignalsForExec();
  const int devNull = open("/dev/null", O_RDONLY);
  if (devNull >= 0) {
    dup2(devNull, STDIN_FILENO);
    if (devNull > STDERR_FILENO) close(devNull);
  }
  CloseDescriptorsAtExec();
  execve(program, argv, environ);
  ReportStartFailure(reportFd, kStepExec, errno);
}

}  // namespace

Status StartDetached(const std::vector<std::string>& commandLine) {
  if (commandLine.empty() || commandLine.front().empty()) {
    return Status::Error(win32::kInvalidParameter, "no program to start");
  }
  const std::string program = FindProgram(commandLine.front());
  if (program.empty()) {
    return Status::Error(win32::kFileNotFound,
                         "the program " + commandLine.front() + " was not found");
  }
  // Built before the fork: the child may not allocate.
  std::vector<std::string> arguments = commandLine;
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  Result<DetachedStart> started = ForkDetached(program, [&](int reportFd) {
    RunProgram(program.c_str(), argv.data(), reportFd);
  });
  if (!started.ok()) return started.status();
  // A failed fork or exec; either way the program did not start.
  if (started->failure) return StatusFromErrno(started->failure->error, "starting " + program);
  if (!started->middleSucceeded) {
    return Status::Error(win32::kInvalidParameter, "the start of " + program + " failed");
  }
  return Status::Ok();
}

}  // namespace zov::platform

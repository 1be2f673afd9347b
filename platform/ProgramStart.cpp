#include "platform/ProgramStart.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/Errors.h"

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

extern char** environ;

namespace zov::platform {
namespace {

// PATH when the environment has none, as the C library's exec does.
constexpr char kDefaultSearchPath[] = "/usr/local/bin:/usr/bin:/bin";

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
// exec's errno on `reportFd` when it fails.
[[noreturn]] void RunProgram(const char* program, char* const* argv, int reportFd) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  for (int number = 1; number < NSIG; ++number) sigaction(number, &fallback, nullptr);
  const int devNull = open("/dev/null", O_RDONLY);
  if (devNull >= 0) {
    dup2(devNull, STDIN_FILENO);
    if (devNull > STDERR_FILENO) close(devNull);
  }
  if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < 65536; ++fd) {
      if (fd != reportFd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  execve(program, argv, environ);
  const int error = errno;
  ssize_t ignored = write(reportFd, &error, sizeof error);
  (void)ignored;  // the parent then sees no report and a failed middle process
  _exit(127);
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

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return StatusFromErrno(errno, "pipe2");
  const pid_t middle = fork();
  if (middle == 0) {
    close(report[0]);
    setsid();
    const pid_t child = fork();
    if (child == 0) RunProgram(program.c_str(), argv.data(), report[1]);
    if (child < 0) {
      const int error = errno;
      ssize_t ignored = write(report[1], &error, sizeof error);
      (void)ignored;  // the failed middle process still says it
      _exit(127);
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
  // Nothing arrives when the program started: the pipe closed at its exec.
  int error = 0;
  ssize_t count;
  while ((count = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (count == static_cast<ssize_t>(sizeof error)) {
    return StatusFromErrno(error, "starting " + program);
  }
  if (!WIFEXITED(middleStatus) || WEXITSTATUS(middleStatus) != 0) {
    return Status::Error(win32::kInvalidParameter, "the start of " + program + " failed");
  }
  return Status::Ok();
}

}  // namespace zov::platform

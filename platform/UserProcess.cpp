#include "platform/UserProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/DetachedFork.h"
#include "platform/Errors.h"
#include "platform/ExecReset.h"

namespace zov::platform {
namespace {

constexpr char kSystemdRun[] = "/usr/bin/systemd-run";
// systemd-run returns once the user's manager started the program; it only
// takes long when a manager hangs.
constexpr auto kServiceManagerPatience = std::chrono::seconds(15);

// An argument or environment list for execve, built before a fork (the
// child may not allocate).
class ExecList {
 public:
  void Add(std::string text) { texts_.push_back(std::move(text)); }
  char* const* Pointers() {
    pointers_.clear();
    for (std::string& text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
    return pointers_.data();
  }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

// What the program's process could not do, reported through DetachedFork.
enum ChildStep : int {
  kStepGroups = kStartStepFork + 1,
  kStepGroupId,
  kStepUserId,
  kStepCheck,
  kStepExec
};

// The child's start: default signal handling and an empty signal mask (both
// would otherwise pass through exec), standard input from /dev/null (and
// all three standard descriptors there when `quiet`), and every other
// descriptor closed at exec.
void ResetChildState(bool quiet) {
  ResetSignalsForExec();
  int devNull = open("/dev/null", O_RDWR);
  if (devNull >= 0) {
    dup2(devNull, STDIN_FILENO);
    if (quiet) {
      dup2(devNull, STDOUT_FILENO);
      dup2(devNull, STDERR_FILENO);
    }
    if (devNull > STDERR_FILENO) close(devNull);
  }
  CloseDescriptorsAtExec();
}

// In the started program's process: becomes the user, checks it, runs the
// program. The raw system calls change this process only; the checks read
// the credentials back, and a process that was root must no longer be able
// to become root again.
[[noreturn]] void BecomeUserAndRun(const UserLogin& user, char* const* argv, char* const* envp,
                                   std::vector<gid_t>& groupsRead, int reportFd) {
  ResetChildState(false);
  setsid();
  if (syscall(SYS_setgroups, user.groups.size(), user.groups.data()) != 0) {
    ReportStartFailure(reportFd, kStepGroups, errno);
  }
  if (syscall(SYS_setresgid, user.gid, user.gid, user.gid) != 0) {
    ReportStartFailure(reportFd, kStepGroupId, errno);
  }
  if (syscall(SYS_setresuid, user.uid, user.uid, user.uid) != 0) {
    ReportStartFailure(reportFd, kStepUserId, errno);
  }

  uid_t real = 0, effective = 0, saved = 0;
  gid_t realGroup = 0, effectiveGroup = 0, savedGroup = 0;
  bool same = syscall(SYS_getresuid, &real, &effective, &saved) == 0 && real == user.uid &&
              effective == user.uid && saved == user.uid &&
              syscall(SYS_getresgid, &realGroup, &effectiveGroup, &savedGroup) == 0 &&
              realGroup == user.gid && effectiveGroup == user.gid && savedGroup == user.gid;
  long count = syscall(SYS_getgroups, groupsRead.size(), groupsRead.data());
  same = same && count == static_cast<long>(user.groups.size());
  for (long i = 0; same && i < count; ++i) same = groupsRead[i] == user.groups[i];
  if (same && user.uid != 0 && syscall(SYS_setresuid, 0, 0, 0) == 0) same = false;
  if (!same) ReportStartFailure(reportFd, kStepCheck, EPERM);

  if (user.home.empty() || chdir(user.home.c_str()) != 0) {
    if (chdir("/") != 0) ReportStartFailure(reportFd, kStepCheck, errno);
  }
  execve(argv[0], argv, envp);
  ReportStartFailure(reportFd, kStepExec, errno);
}

Status FailureStatus(const StartFailure& failure, const std::string& program,
                     const UserLogin& user) {
  switch (failure.step) {
    case kStepExec:
      return StatusFromErrno(failure.error, "starting " + program);
    case kStartStepFork:
      return StatusFromErrno(failure.error, "forking to start " + program);
    default:
      return Status::Error(win32::kAccessDenied,
                           "the credentials of " + user.name + " could not be set (step " +
                               std::to_string(failure.step) + ", errno " +
                               std::to_string(failure.error) + ")");
  }
}

Status StartByFork(const UserLogin& user, const std::string& program) {
  const std::string runtime = "/run/user/" + std::to_string(user.uid);
  ExecList arguments;
  arguments.Add(program);
  ExecList environment;
  environment.Add("HOME=" + user.home);
  environment.Add("USER=" + user.name);
  environment.Add("LOGNAME=" + user.name);
  environment.Add("PATH=/usr/local/bin:/usr/bin:/bin");
  environment.Add("XDG_RUNTIME_DIR=" + runtime);
  environment.Add("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus");
  char* const* argv = arguments.Pointers();
  char* const* envp = environment.Pointers();
  std::vector<gid_t> groupsRead(user.groups.size() + 1);

  Result<DetachedStart> started = ForkDetached(program, [&](int reportFd) {
    BecomeUserAndRun(user, argv, envp, groupsRead, reportFd);
  });
  if (!started.ok()) return started.status();
  if (started->failure) return FailureStatus(*started->failure, program, user);
  return Status::Ok();
}

// Runs systemd-run (as ourselves) and waits for it, at most the patience;
// a systemd-run that does not end by then is killed. Reaped either way.
Status StartInServiceManager(const UserLogin& user, const std::string& program) {
  if (user.name.empty() || user.name.front() == '-' ||
      user.name.find_first_of("@/ \t\n") != std::string::npos) {
    return Status::Error(win32::kInvalidParameter, "user name unfit for the service manager");
  }
  if (access(kSystemdRun, X_OK) != 0) return StatusFromErrno(errno, kSystemdRun);

  ExecList arguments;
  for (std::string argument :
       {std::string(kSystemdRun), std::string("--user"), "--machine=" + user.name + "@.host",
        std::string("--collect"), std::string("--quiet"), std::string("--no-ask-password"),
        std::string("--"), program}) {
    arguments.Add(std::move(argument));
  }
  ExecList environment;
  environment.Add("PATH=/usr/bin:/bin");
  char* const* argv = arguments.Pointers();
  char* const* envp = environment.Pointers();

  pid_t child = fork();
  if (child < 0) return StatusFromErrno(errno, "forking to start systemd-run");
  if (child == 0) {
    ResetChildState(true);
    execve(argv[0], argv, envp);
    _exit(127);
  }

  const auto deadline = std::chrono::steady_clock::now() + kServiceManagerPatience;
  int status = 0;
  for (;;) {
    pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) break;
    if (ended < 0 && errno != EINTR) return StatusFromErrno(errno, "waiting for systemd-run");
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(child, SIGKILL);
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      return Status::Error(win32::kNotSupported, "systemd-run did not end in time");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Status::Ok();
  return Status::Error(win32::kNotSupported,
                       "systemd-run could not start " + program + " for " + user.name +
                           " (status " + std::to_string(status) + ")");
}

}  // namespace

Status StartProgramAsUser(const UserLogin& user, const std::string& program,
                          UserStartWay way) {
  if (program.empty() || program.front() != '/') {
    return Status::Error(win32::kInvalidParameter, "not an absolute program path: " + program);
  }
  if (way == UserStartWay::kFork) return StartByFork(user, program);
  Status started = StartInServiceManager(user, program);
  if (started.ok() || way == UserStartWay::kServiceManager) return started;
  return StartByFork(user, program);
}

}  // namespace zov::platform

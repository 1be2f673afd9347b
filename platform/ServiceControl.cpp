// ServiceControl: systemd's manager over sd-bus, and a double fork for
// daemons started directly.
#include "platform/ServiceControl.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/Errors.h"

// The process environment, copied into the daemon's environment by SpawnDaemon.
extern char** environ;

namespace zov::platform {

namespace {

// systemd's manager object on the system bus: service name, object path and interface of every
// call below.
constexpr const char kManagerService[] = "org.freedesktop.systemd1";
constexpr const char kManagerPath[] = "/org/freedesktop/systemd1";
constexpr const char kManagerInterface[] = "org.freedesktop.systemd1.Manager";

// Owns one system-bus connection and flushes and closes it when it leaves scope, including on
// early returns.
struct Bus {
  sd_bus* bus = nullptr;
  ~Bus() { sd_bus_flush_close_unref(bus); }
};

// sd-bus returns negative errno values; the error's own message is preferred, with strerror as the
// fallback, and the errno is mapped to a Win32 code.
Status BusFailure(int negativeErrno, const sd_bus_error& error, const std::string& what) {
  std::string message = what + ": " + (error.message != nullptr ? error.message : std::strerror(-negativeErrno));
  return Status::Error(Win32FromErrno(-negativeErrno), message);
}

// Opens a fresh system-bus connection for each call and sends the unit name with mode "replace";
// the reply is not read, only whether the call failed.
Status ChangeUnit(const char* method, const std::string& unit) {
  Bus bus;
  int rc = sd_bus_open_system(&bus.bus);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  if (rc < 0) return BusFailure(rc, error, "system bus");
  sd_bus_message* reply = nullptr;
  rc = sd_bus_call_method(bus.bus, kManagerService, kManagerPath, kManagerInterface, method, &error, &reply, "ss",
                          unit.c_str(), "replace");
  // The error and reply are freed on both paths before returning.
  Status result = rc < 0 ? BusFailure(rc, error, std::string(method) + " " + unit) : Status::Ok();
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return result;
}

}  // namespace

// A negative result from sd_booted counts as not booted by systemd.
bool SystemdIsInit() { return sd_booted() > 0; }

// Two calls: GetUnit turns the name into an object path, then that unit's ActiveState property is
// read.
Result<std::string> SystemdUnitState(const std::string& unit) {
  Bus bus;
  int rc = sd_bus_open_system(&bus.bus);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  if (rc < 0) return BusFailure(rc, error, "system bus");
  sd_bus_message* reply = nullptr;
  rc = sd_bus_call_method(bus.bus, kManagerService, kManagerPath, kManagerInterface, "GetUnit", &error, &reply, "s",
                          unit.c_str());
  if (rc < 0) {
    sd_bus_error_free(&error);
    // Any GetUnit failure, such as a unit that is not loaded, is reported as "inactive" rather
    // than as an error.
    return std::string("inactive");  // not loaded: not running
  }
  const char* path = nullptr;
  rc = sd_bus_message_read(reply, "o", &path);
  // The path string belongs to the reply, so it is copied before the reply is released.
  std::string unitPath = rc >= 0 && path != nullptr ? path : "";
  sd_bus_message_unref(reply);
  if (unitPath.empty()) return std::string("inactive");
  char* state = nullptr;
  rc = sd_bus_get_property_string(bus.bus, kManagerService, unitPath.c_str(), "org.freedesktop.systemd1.Unit",
                                  "ActiveState", &error, &state);
  if (rc < 0) {
    Status failure = BusFailure(rc, error, "ActiveState of " + unit);
    sd_bus_error_free(&error);
    return failure;
  }
  // sd-bus allocates the property string, so it is copied and then released with free.
  std::string text = state;
  free(state);
  return text;
}

Result<bool> SystemdUnitActive(const std::string& unit) {
  Result<std::string> state = SystemdUnitState(unit);
  if (!state.ok()) return state.status();
  // Only these three states count as running; "failed", "deactivating" and the rest give false.
  return *state == "active" || *state == "activating" || *state == "reloading";
}

Status StartSystemdUnit(const std::string& unit) { return ChangeUnit("StartUnit", unit); }
Status StopSystemdUnit(const std::string& unit) { return ChangeUnit("StopUnit", unit); }

// Double fork: a middle process starts a new session, forks the daemon, sends its pid through a
// pipe and exits, so the daemon is not the caller's child.
Status SpawnDaemon(const std::string& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, ProcessId* daemonPid) {
  // Checks up front that the program exists and is executable, so the common failure returns an
  // errno-based status.
  if (access(program.c_str(), X_OK) != 0) return StatusFromErrno(errno, "program " + program);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // Built before the fork: the child may only make async-signal-safe calls.
  std::vector<char*> envp;
  // An inherited entry is dropped when an added one has the same "NAME=" prefix, so with
  // {"LANG=C"} the inherited LANG is replaced and everything else passes through.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const bool replaced = std::any_of(environment.begin(), environment.end(), [&](const std::string& added) {
      return text.substr(0, text.find('=') + 1) == std::string_view(added).substr(0, added.find('=') + 1);
    });
    if (!replaced) envp.push_back(*entry);
  }
  for (const std::string& added : environment) envp.push_back(const_cast<char*>(added.c_str()));
  envp.push_back(nullptr);
  // The middle process tells the daemon's id through a pipe.
  int told[2];
  // O_CLOEXEC keeps the pipe out of the daemon once it runs execve.
  if (pipe2(told, O_CLOEXEC) != 0) return StatusFromErrno(errno, "pipe");
  pid_t child = fork();
  if (child < 0) {
    close(told[0]);
    close(told[1]);
    return StatusFromErrno(errno, "fork");
  }
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    close(told[0]);
    // The middle process becomes a session leader so that the daemon it forks is cut off from the
    // caller's session and terminal.
    if (setsid() < 0) _exit(127);
    pid_t daemon = fork();
    if (daemon != 0) {
      // Only a forked daemon's pid is written; exit 126 or 127 makes the parent report failure.
      if (daemon > 0 && write(told[1], &daemon, sizeof daemon) != sizeof daemon) _exit(126);
      _exit(daemon < 0 ? 127 : 0);
    }
    sigset_t none;
    sigemptyset(&none);
    // The signal mask inherited from the caller is cleared so the daemon starts with no signals
    // blocked.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      // Standard input and output go to /dev/null; standard error is kept.
      dup2(null, 0);
      dup2(null, 1);
      if (null > 2) close(null);
    }
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The parent closes its write end so that the read below sees end of file if the middle process
  // exits without writing.
  close(told[1]);
  pid_t daemon = 0;
  // Retries only on EINTR; if nothing is written, `daemon` stays 0.
  while (read(told[0], &daemon, sizeof daemon) < 0 && errno == EINTR) {
  }
  close(told[0]);
  if (daemonPid != nullptr) *daemonPid = daemon;
  int status = 0;
  // Reaps the middle process, which exits right after the fork, so this wait is short.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A middle process that was signalled or exited non-zero means the daemon was not started.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Status::Error(win32::kNotEnoughMemory, "cannot start " + program);
  }
  return Status::Ok();
}

// Sends the state, e.g. "READY=1" or "ERRNO=5", to the socket named in the environment without
// unsetting that variable.
void NotifyStarter(const std::string& state) {
  // A lost report changes nothing the daemon does; its starter's time-out
  // covers it.
  (void)sd_notify(0, state.c_str());
}

// The path, with its NUL, must fit inside sun_path; a path of sizeof sun_path characters or more
// is refused before any socket is made.
Result<ReadinessSocket> ReadinessSocket::Create(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    return Status::Error(win32::kFilenameExcedRange, "socket path too long: " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket) return StatusFromErrno(errno, "socket");
  const int on = 1;
  // SO_PASSCRED makes each datagram carry its sender's credentials, which WaitForReady checks
  // before trusting a report.
  if (setsockopt(socket.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
    return StatusFromErrno(errno, "SO_PASSCRED");
  }
  struct stat existing {};
  // An existing socket file at the path is removed so bind can succeed; any other kind of file is
  // left alone and refused.
  if (lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) return Status::Error(win32::kAlreadyExists, path + " is not a socket");
    unlink(path.c_str());
  }
  if (bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return StatusFromErrno(errno, "bind " + path);
  }
  chmod(path.c_str(), 0600);  // root's daemons only
  return ReadinessSocket(std::move(socket), path);
}

// The moved-from object's path is cleared so its destructor does not unlink the socket file now
// owned by the new object.
ReadinessSocket::ReadinessSocket(ReadinessSocket&& other) noexcept
    : socket_(std::move(other.socket_)), path_(std::move(other.path_)) {
  other.path_.clear();
}

ReadinessSocket::~ReadinessSocket() {
  // Removes the socket file only when this object still holds the socket and a path.
  if (socket_ && !path_.empty()) unlink(path_.c_str());
}

// Returns on the first READY=1 or ERRNO= line from a root sender, otherwise on the deadline or
// when keepWaiting turns false, both reported as a time-out.
Status ReadinessSocket::WaitForReady(std::chrono::milliseconds limit, const std::function<bool()>& keepWaiting) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (keepWaiting()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // Short waits, so a starter that stops is not held.
    pollfd watched{socket_.get(), POLLIN, 0};
    // Each poll waits at most 200 ms, so a one-second limit means about five waits, with
    // keepWaiting checked between each.
    const int ready = poll(&watched, 1, static_cast<int>(std::min<int64_t>(left.count(), 200)));
    if (ready < 0 && errno != EINTR) return StatusFromErrno(errno, "poll");
    if (ready <= 0) continue;
    char text[4096];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    // One byte is left unused in the buffer; longer datagrams are cut to 4095 bytes.
    iovec part{text, sizeof text - 1};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // Non-blocking, since poll may report readiness that another reader or a signal has consumed.
    const ssize_t got = recvmsg(socket_.get(), &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (got < 0) continue;
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    ucred sender{};
    // Datagrams without credentials are skipped, like those with a first control message of
    // another kind.
    if (header == nullptr || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_CREDENTIALS) continue;
    std::memcpy(&sender, CMSG_DATA(header), sizeof sender);
    if (sender.uid != 0) continue;  // only root's daemons are heard
    const std::string report(text, static_cast<size_t>(got));
    // A datagram may carry several newline-separated assignments; e.g. "STATUS=x\nREADY=1" skips
    // the first and succeeds on the second.
    for (size_t at = 0; at < report.size();) {
      size_t end = report.find('\n', at);
      if (end == std::string::npos) end = report.size();
      const std::string line = report.substr(at, end - at);
      at = end + 1;
      if (line == "READY=1") return Status::Ok();
      if (line.rfind("ERRNO=", 0) == 0) {
        // ERRNO=2 gives a status built from errno 2; a zero, negative or non-numeric value gives
        // error code 1.
        const int error = std::atoi(line.c_str() + 6);
        return error > 0 ? StatusFromErrno(error, "the daemon could not start")
                         : Status::Error(1, "the daemon could not start");
      }
    }
  }
  return Status::Error(win32::kServiceRequestTimeout, "the daemon did not report that it is ready");
}

// False for a pid of 0 or less, for a missing or unreadable /proc entry, and for a zombie.
bool ProcessExists(pid_t pid) {
  if (pid <= 0) return false;
  // /proc/<pid>/stat's third field is the state; "Z" is a zombie.
  FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (stat == nullptr) return false;
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, stat) != nullptr;
  std::fclose(stat);
  if (!read) return false;
  // The last ')' is used because the command name in parentheses may itself contain ')'; in "7 (a)
  // b) Z 1" the state read is 'Z'.
  const char* close = std::strrchr(line, ')');
  // A line with no ')' or ending right after it counts as a live process.
  return close == nullptr || close[1] == '\0' || close[2] != 'Z';
}

// Reads the whole /proc cmdline in 4096-byte chunks, then splits it at NULs.
Result<std::vector<std::string>> ProcessArguments(pid_t pid) {
  if (pid <= 0) return Status::Error(win32::kInvalidParameter, "no process");
  const std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
  // The "e" mode opens the file close-on-exec (a glibc extension).
  FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return StatusFromErrno(errno, path);
  // One argument after the other, each ended by a NUL.
  std::string text;
  char chunk[4096];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return Status::Error(win32::kIoDevice, "reading " + path);
  std::vector<std::string> arguments;
  // "prog\0-x\0" gives {"prog", "-x"}; the final NUL adds no empty argument because the loop stops
  // at the end of the text.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    arguments.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return arguments;
}

// Sends SIGTERM and returns at once; it neither waits for the process nor checks that it ended.
Status AskProcessToStop(pid_t pid) {
  if (pid <= 0) return Status::Error(win32::kInvalidParameter, "no process");
  if (kill(pid, SIGTERM) != 0) return StatusFromErrno(errno, "kill " + std::to_string(pid));
  return Status::Ok();
}

}  // namespace zov::platform

// ServiceControl: systemd's manager over sd-bus, and a double fork for
// daemons started directly.
#include "platform/ServiceControl.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Errors.h"

namespace zov::platform {

namespace {

constexpr const char kManagerService[] = "org.freedesktop.systemd1";
constexpr const char kManagerPath[] = "/org/freedesktop/systemd1";
constexpr const char kManagerInterface[] = "org.freedesktop.systemd1.Manager";

struct Bus {
  sd_bus* bus = nullptr;
  ~Bus() { sd_bus_flush_close_unref(bus); }
};

Status BusFailure(int negativeErrno, const sd_bus_error& error, const std::string& what) {
  std::string message = what + ": " + (error.message != nullptr ? error.message : std::strerror(-negativeErrno));
  return Status::Error(Win32FromErrno(-negativeErrno), message);
}

Status ChangeUnit(const char* method, const std::string& unit) {
  Bus bus;
  int rc = sd_bus_open_system(&bus.bus);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  if (rc < 0) return BusFailure(rc, error, "system bus");
  sd_bus_message* reply = nullptr;
  rc = sd_bus_call_method(bus.bus, kManagerService, kManagerPath, kManagerInterface, method, &error, &reply, "ss",
                          unit.c_str(), "replace");
  Status result = rc < 0 ? BusFailure(rc, error, std::string(method) + " " + unit) : Status::Ok();
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return result;
}

}  // namespace

bool SystemdIsInit() { return sd_booted() > 0; }

Result<bool> SystemdUnitActive(const std::string& unit) {
  Bus bus;
  int rc = sd_bus_open_system(&bus.bus);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  if (rc < 0) return BusFailure(rc, error, "system bus");
  sd_bus_message* reply = nullptr;
  rc = sd_bus_call_method(bus.bus, kManagerService, kManagerPath, kManagerInterface, "GetUnit", &error, &reply, "s",
                          unit.c_str());
  if (rc < 0) {
    sd_bus_error_free(&error);
    return false;  // not loaded: not running
  }
  const char* path = nullptr;
  rc = sd_bus_message_read(reply, "o", &path);
  std::string unitPath = rc >= 0 && path != nullptr ? path : "";
  sd_bus_message_unref(reply);
  if (unitPath.empty()) return false;
  char* state = nullptr;
  rc = sd_bus_get_property_string(bus.bus, kManagerService, unitPath.c_str(), "org.freedesktop.systemd1.Unit",
                                  "ActiveState", &error, &state);
  if (rc < 0) {
    Status failure = BusFailure(rc, error, "ActiveState of " + unit);
    sd_bus_error_free(&error);
    return failure;
  }
  const bool active = std::strcmp(state, "active") == 0 || std::strcmp(state, "activating") == 0 ||
                      std::strcmp(state, "reloading") == 0;
  free(state);
  return active;
}

Status StartSystemdUnit(const std::string& unit) { return ChangeUnit("StartUnit", unit); }
Status StopSystemdUnit(const std::string& unit) { return ChangeUnit("StopUnit", unit); }

Status SpawnDaemon(const std::string& program, const std::vector<std::string>& arguments) {
  if (access(program.c_str(), X_OK) != 0) return StatusFromErrno(errno, "program " + program);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child < 0) return StatusFromErrno(errno, "fork");
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    if (setsid() < 0) _exit(127);
    pid_t daemon = fork();
    if (daemon != 0) _exit(daemon < 0 ? 127 : 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (null > 2) close(null);
    }
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Status::Error(win32::kNotEnoughMemory, "cannot start " + program);
  }
  return Status::Ok();
}

bool ProcessExists(pid_t pid) {
  if (pid <= 0) return false;
  // /proc/<pid>/stat's third field is the state; "Z" is a zombie.
  FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (stat == nullptr) return false;
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, stat) != nullptr;
  std::fclose(stat);
  if (!read) return false;
  const char* close = std::strrchr(line, ')');
  return close == nullptr || close[1] == '\0' || close[2] != 'Z';
}

Status AskProcessToStop(pid_t pid) {
  if (pid <= 0) return Status::Error(win32::kInvalidParameter, "no process");
  if (kill(pid, SIGTERM) != 0) return StatusFromErrno(errno, "kill " + std::to_string(pid));
  return Status::Ok();
}

}  // namespace zov::platform

#include "platform/service/ServiceManager.h"

#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

extern char** environ;

namespace zov::platform {

bool StartedByServiceManager() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  const char* invocation = std::getenv("INVOCATION_ID");
  return (socket && *socket) || (invocation && *invocation);
}

void NotifyServiceManager(std::string_view state) {
  // A lost status report changes nothing the service does, so its result is
  // not acted on; systemd's own time-outs cover a manager that went away.
  (void)sd_notify(0, std::string(state).c_str());
}

bool ServiceManagerLink::Present() { return sd_booted() > 0; }

int ServiceManagerLink::Systemctl(const std::vector<std::string>& arguments) {
  const char* program = access("/usr/bin/systemctl", X_OK) == 0 ? "/usr/bin/systemctl" : "/bin/systemctl";
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawn(&child, program, nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zov::platform

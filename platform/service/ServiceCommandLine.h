// ServiceCommandLine: the switches a service program takes, read from its
// command line. A switch starts with '-' or '/' and its word is read without
// regard to case: one action (install, uninstall or remove, start, stop,
// pause, continue, help or ?, console), the modifiers silent and auto, and
// the values T: (start type), SCL: (command line of the installed service),
// SN: (service name), SDN: (display name), SD: (description), U: (account)
// and P: (password). A value keeps its text as given after the ':'.
//
// Parsing only reads; whether a value is acceptable (a password never is) is
// decided where the action runs. Thread-safe: a function of its arguments.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zov::platform {

struct ServiceCommandLineInfo {
  enum class Action {
    kRunAsService,  // no action switch: run under the service manager
    kInstall,
    kUninstall,
    kStart,
    kStop,
    kPause,
    kContinue,
    kHelp,
    kConsole,       // run in this console until Ctrl+C
  };

  Action action = Action::kRunAsService;
  bool silent = false;     // no messages on the console
  bool autoStart = false;  // install for automatic start
  std::optional<std::string> startType;      // T:
  std::optional<std::string> commandLine;    // SCL:
  std::optional<std::string> serviceName;    // SN:
  std::optional<std::string> displayName;    // SDN:
  std::optional<std::string> description;    // SD:
  std::optional<std::string> userName;       // U:
  std::optional<std::string> password;       // P:
  // Why the command line was not understood (an unknown switch, a second
  // action, a word that is not a switch); empty when it was.
  std::string error;
};

// Reads `arguments` (without the program name).
ServiceCommandLineInfo ParseServiceCommandLine(const std::vector<std::string>& arguments);

}  // namespace zov::platform

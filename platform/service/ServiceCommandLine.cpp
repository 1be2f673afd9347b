/*
 * Reads the argument words into a ServiceCommandLineInfo in one pass and stops at the first
 * problem, leaving its text in `error` with the fields read so far still set. A word with a colon
 * is a value switch whose lower-cased prefix picks the optional to fill, and a repeated value
 * replaces the earlier one. Any other word is a modifier or an action, looked up in a fixed table.
 */
#include "platform/service/ServiceCommandLine.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/Text.h"

namespace zov::platform {
namespace {

using Action = ServiceCommandLineInfo::Action;

std::string Lower(std::string_view text) { return AsciiLower(text); }

std::optional<Action> ActionOfWord(const std::string& word) {
  static const std::pair<const char*, Action> kActions[] = {
      {"install", Action::kInstall}, {"uninstall", Action::kUninstall},
      {"remove", Action::kUninstall}, {"start", Action::kStart},
      {"stop", Action::kStop},       {"pause", Action::kPause},
      {"continue", Action::kContinue}, {"help", Action::kHelp},
      {"?", Action::kHelp},          {"console", Action::kConsole},
  };
  for (const auto& [name, action] : kActions) {
    // An exact match on the already lower-cased word; "uninstall" and "remove" give the same
    // action.
    if (word == name) return action;
  }
  return std::nullopt;
}

// The value switches: "T:" and the rest, matched on their lower-case prefix.
std::optional<std::string>* ValueSlot(ServiceCommandLineInfo& info, const std::string& prefix) {
  if (prefix == "t") return &info.startType;
  if (prefix == "scl") return &info.commandLine;
  if (prefix == "sn") return &info.serviceName;
  if (prefix == "sdn") return &info.displayName;
  if (prefix == "sd") return &info.description;
  if (prefix == "u") return &info.userName;
  if (prefix == "p") return &info.password;
  return nullptr;
}

}  // namespace

ServiceCommandLineInfo ParseServiceCommandLine(const std::vector<std::string>& arguments) {
  ServiceCommandLineInfo info;
  bool actionSeen = false;
  for (const std::string& argument : arguments) {
    // A lone "-" or "/" and any word without a leading switch character stop the parse.
    if (argument.size() < 2 || (argument[0] != '-' && argument[0] != '/')) {
      info.error = "\"" + argument + "\" is not a switch";
      return info;
    }
    std::string_view body = std::string_view(argument).substr(1);
    size_t colon = body.find(':');
    if (colon != std::string_view::npos) {
      // Only the prefix is lower-cased. The value keeps its case and text after the first colon,
      // later colons included, and may be empty: "/SN:" sets serviceName to "".
      std::optional<std::string>* slot = ValueSlot(info, Lower(body.substr(0, colon)));
      if (slot == nullptr) {
        info.error = "unknown switch \"" + argument + "\"";
        return info;
      }
      *slot = std::string(body.substr(colon + 1));
      continue;
    }
    std::string word = Lower(body);
    if (word == "silent") {
      info.silent = true;
    } else if (word == "auto") {
      info.autoStart = true;
    } else if (std::optional<Action> action = ActionOfWord(word)) {
      // A repeat of the same action is accepted, so "-remove -uninstall" is one uninstall, while
      // "-start -stop" is refused.
      if (actionSeen && *action != info.action) {
        info.error = "more than one action on the command line";
        return info;
      }
      actionSeen = true;
      info.action = *action;
    } else {
      info.error = "unknown switch \"" + argument + "\"";
      return info;
    }
  }
  return info;
}

}  // namespace zov::platform

// SystemdUnit: the unit files through which systemd runs the system's
// services, written into and removed from the unit folder
// (platform::SystemdUnitFolder(), under ZOV_ROOT in tests).
//
// Every value that goes into a unit file is checked first, since the names
// and texts can come from a command line: a unit name is a plain file name,
// no value holds a control character (a line break would add a directive of
// its own) or ends in a backslash (it would continue the line), and each
// argument of the command line is quoted by systemd's rules so that '%', '$',
// blanks and quotes stay literal. A refused value gives 87.
//
// Thread-safe: functions of their arguments and of the file system.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Status.h"

namespace zov::platform {

inline constexpr uint32_t kServiceExists = 1073;          // ERROR_SERVICE_EXISTS
inline constexpr uint32_t kServiceDoesNotExist = 1060;    // ERROR_SERVICE_DOES_NOT_EXIST

struct UnitDefinition {
  std::string name;                       // "ZOVFltSvc": the file is "ZOVFltSvc.service"
  std::string description;                // Description=
  std::string longDescription;            // a comment line at the top (systemd has no key for it)
  std::string type = "simple";            // Type=: "simple" or "notify"
  std::vector<std::string> execStart;     // the program (absolute) and its arguments
  std::vector<std::string> after;         // After=, units this one starts after
  std::vector<std::string> environment;   // Environment= entries "NAME=value"
  std::string restart = "no";             // Restart=
  uint32_t timeoutStopSec = 0;            // TimeoutStopSec=; 0 leaves systemd's default
  std::string wantedBy;                   // WantedBy= in [Install]; empty: no [Install] section
  // Further lines, written as they are ("Key=value" or "# comment"): in
  // [Unit] (start limits) and in [Service] (hardening).
  std::vector<std::string> unitLines;
  std::vector<std::string> serviceLines;
};

// Success when `name` can name a unit: 1 to 200 of [A-Za-z0-9_.:-], not
// starting with '.'; 87 otherwise.
Status CheckUnitName(std::string_view name);

// One argument of an Exec line, quoted where systemd would otherwise split,
// unescape or expand it.
std::string QuoteExecArgument(std::string_view argument);

// Splits a command-line text into its words: blanks separate, double quotes
// group, a backslash takes the next character literally. 87 for an open
// quote, a control character or no words.
Result<std::vector<std::string>> SplitCommandLine(std::string_view text);

// The text of the unit file, or 87 when a value is refused.
Result<std::string> RenderUnit(const UnitDefinition& unit);

// "<unit folder>/<name>.service".
std::string UnitFilePath(std::string_view name);
bool UnitFileExists(std::string_view name);

// Writes the unit file (mode 0644, the unit folder created when missing):
// the text goes to a new temporary file that is synced and then renamed into
// place without replacing anything, so a reader never sees half a unit and
// an existing unit gives kServiceExists.
Status WriteUnitFile(const UnitDefinition& unit);

// Removes the unit file: kServiceDoesNotExist when there is none.
Status RemoveUnitFile(std::string_view name);

}  // namespace zov::platform

// ServiceControl: starting and stopping the system's own daemons, through
// their systemd units where systemd runs the machine, otherwise by starting
// the program directly.
//
// Thread-safe: each call opens its own bus connection.
#pragma once

#include <string>
#include <vector>

#include "platform/Ids.h"
#include "platform/Status.h"

namespace zov::platform {

// True when systemd is the init system (it then owns the daemons' units).
bool SystemdIsInit();

// True when `unit` ("ZOVFlt.service") is active or activating.
Result<bool> SystemdUnitActive(const std::string& unit);

// Queues a start / stop job of `unit` ("replace" mode) and returns without
// waiting for it. 5 when refused, 2 when the unit is unknown.
Status StartSystemdUnit(const std::string& unit);
Status StopSystemdUnit(const std::string& unit);

// Starts `program` with `arguments` as a daemon: in a session of its own,
// standard input, output and error on /dev/null, not a child of this process (so it
// is never left a zombie here). 2 when the program does not exist, 5 when it
// is not executable.
Status SpawnDaemon(const std::string& program, const std::vector<std::string>& arguments);

// Asks process `pid` to stop (SIGTERM). 2 when it is gone.
Status AskProcessToStop(ProcessId pid);

// True while process `pid` exists (a zombie counts as gone).
bool ProcessExists(ProcessId pid);

}  // namespace zov::platform

// ServiceControl: starting and stopping the system's own daemons, through
// their systemd units where systemd runs the machine, otherwise by starting
// the program directly.
//
// Thread-safe: each call opens its own bus connection.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/Ids.h"
#include "platform/UniqueFd.h"
#include "platform/Status.h"

namespace zov::platform {

// True when systemd is the init system (it then owns the daemons' units).
bool SystemdIsInit();

// True when `unit` ("ZOVFlt.service") is active or activating.
Result<bool> SystemdUnitActive(const std::string& unit);

// The ActiveState of `unit` ("active", "activating", "failed", ...);
// "inactive" for a unit not loaded.
Result<std::string> SystemdUnitState(const std::string& unit);

// Queues a start / stop job of `unit` ("replace" mode) and returns without
// waiting for it. 5 when refused, 2 when the unit is unknown.
Status StartSystemdUnit(const std::string& unit);
Status StopSystemdUnit(const std::string& unit);

// Starts `program` with `arguments` as a daemon: in a session of its own,
// standard input and output on /dev/null, standard error the starter's (so
// what it says reaches the starter's terminal or journal), not a child of
// this process (so it
// is never left a zombie here), with this process's environment and the
// "NAME=value" entries of `environment` added. 2 when the program does not
// exist, 5 when it is not executable.
// `daemon`, when given, receives the daemon's process id.
Status SpawnDaemon(const std::string& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment = {}, ProcessId* daemon = nullptr);

// Sends `state` ("READY=1", "STATUS=...") to whoever started this process
// and listens on its notification socket (NOTIFY_SOCKET): systemd, or a
// process that started it with a ReadinessSocket. Nothing happens without
// one (a console run, tests).
void NotifyStarter(const std::string& state);

// A notification socket of the starter's own, for a daemon started
// directly: the daemon reports on it as it would to systemd, so its starter
// learns when it is ready instead of guessing.
class ReadinessSocket {
 public:
  // Binds a datagram socket at `path` (a stale socket there is replaced);
  // only root may send to it.
  static Result<ReadinessSocket> Create(const std::string& path);
  ReadinessSocket(ReadinessSocket&& other) noexcept;
  ReadinessSocket& operator=(ReadinessSocket&&) = delete;
  ~ReadinessSocket();

  // The environment entry that points a daemon at this socket.
  std::string EnvironmentEntry() const { return "NOTIFY_SOCKET=" + path_; }

  // Waits for a report from a root process: success on "READY=1"; the
  // reported error on "ERRNO=<n>" (the daemon could not start; 1 when n is
  // not a number); 1053 (time-out) after `limit` or as soon as
  // `keepWaiting` answers false.
  Status WaitForReady(std::chrono::milliseconds limit, const std::function<bool()>& keepWaiting);

 private:
  ReadinessSocket(UniqueFd socket, std::string path) : socket_(std::move(socket)), path_(std::move(path)) {}
  UniqueFd socket_;
  std::string path_;
};

// Asks process `pid` to stop (SIGTERM). 2 when it is gone.
Status AskProcessToStop(ProcessId pid);

// True while process `pid` exists (a zombie counts as gone).
bool ProcessExists(ProcessId pid);

// The arguments process `pid` was started with, its program first. 2 when
// it is gone.
Result<std::vector<std::string>> ProcessArguments(ProcessId pid);

}  // namespace zov::platform

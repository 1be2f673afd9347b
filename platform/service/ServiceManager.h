// ServiceManager: what a service program says to and asks of systemd, the
// Linux service manager: whether systemd started this process, status
// reports over the notification socket (sd_notify), and the unit commands
// (daemon-reload, enable, disable, start, stop) run through systemctl.
//
// Thread-safe: status reports may come from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zov::platform {

// True when the service manager started this process as a service: it gave
// it a notification socket (NOTIFY_SOCKET) or an invocation id.
bool StartedByServiceManager();

// Sends `state` ("READY=1\nSTATUS=Running", ...) to the service manager.
// Does nothing when there is no notification socket (a console run).
void NotifyServiceManager(std::string_view state);

// The link to systemd's unit commands. The framework holds one; tests give it
// a recording link, since systemd need not run where they do.
class ServiceManagerLink {
 public:
  virtual ~ServiceManagerLink() = default;
  // True when systemd runs this machine (it is process 1).
  virtual bool Present();
  // Runs "systemctl <arguments>" (no shell) and waits for it: its exit
  // status, or -1 when it could not be run.
  virtual int Systemctl(const std::vector<std::string>& arguments);
};

}  // namespace zov::platform

// CNTService: the service framework. A service program derives from it,
// names itself, and overrides ServiceMain and OnStop; the framework reads
// the command line and carries out its action:
//   no action switch  run under systemd (Type=notify), or refuse with 1063
//                     when systemd did not start the process;
//   -console          the same run in this console, stopped by Ctrl+C;
//   -install          write the unit file (Type=notify, automatic start
//                     unless T: says otherwise) and enable it;
//   -uninstall        stop, disable and remove it; -remove is the same;
//   -start, -stop     systemctl start and stop;
//   -pause, -continue refused (1052): services here cannot pause;
//   -help, -?         ShowHelp.
// SN:, SDN:, SD: and SCL: change the installed service's name, display name,
// description and command line where the program allows it. A password (P:)
// is refused: it would be readable by every user in the process list, and a
// service here runs as root, which needs none. U: may only name root.
//
// A run (service or console) takes the one-instance lock first, so a second
// engine on the machine is refused (1056), raises the open-file limit, and
// turns SIGTERM and SIGINT into OnStop calls on a thread of their own; the
// service manager's stop at shutdown is an ordinary stop. Status reports go
// to systemd; a pending state with a wait hint keeps extending systemd's
// time-out every half hint until the next state, so a long stop is not
// killed while it still makes progress.
//
// Threads: ProcessShellCommand and ServiceMain on the main thread; OnStop on
// the signal thread; ReportStatus and ReportEvent from either.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/service/ServiceCommandLine.h"
#include "platform/service/ServiceManager.h"
#include "platform/service/SystemdUnit.h"

namespace zov::platform {

inline constexpr uint32_t kServiceAcceptStop = 1;                  // SERVICE_ACCEPT_STOP
inline constexpr uint32_t kInvalidServiceControl = 1052;           // ERROR_INVALID_SERVICE_CONTROL
inline constexpr uint32_t kFailedServiceControllerConnect = 1063;  // ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
inline constexpr uint32_t kServiceInstalledEvent = 0x40000002;

enum class ServiceState { kStartPending, kRunning, kStopPending, kStopped };
enum class ServiceStartType : uint32_t { kAutoStart = 2, kDemandStart = 3, kDisabled = 4 };

// One entry of a program's message table.
struct EventMessage {
  uint32_t id = 0;
  std::string messageId;  // 32 hex digits
  std::string text;       // "%1" stands for the insertion string
};

// The exit code of a service program whose action ended with Win32 status
// `status`, within the codes that LSB and systemd give meaning to (a Win32
// status cut to 8 bits would read as some unrelated code):
//   0 success; 1 any other failure; 2 a switch or value not understood (87);
//   3 an action this system does not do (1052, pausing); 4 not privileged
//   (5); 5 the service is not installed (1060); 6 no service manager to
//   start or run it (1063).
int ServiceExitCode(uint32_t status);

class CNTService {
 public:
  CNTService(std::string serviceName, std::string displayName, uint32_t controlsAccepted,
             std::string description);
  virtual ~CNTService();
  CNTService(const CNTService&) = delete;
  CNTService& operator=(const CNTService&) = delete;

  // Reads the command line (without the program name) into `info`.
  void ParseCommandLine(const std::vector<std::string>& arguments, ServiceCommandLineInfo& info) const;

  // Carries out the action of `info`: 0, or the Win32 status of the failure
  // (a command line not understood shows the help and gives 87). The
  // program's exit code is ServiceExitCode of it.
  uint32_t ProcessShellCommand(const ServiceCommandLineInfo& info);

  // The service's work: runs on the main thread, returns when stopped.
  virtual void ServiceMain() = 0;
  virtual void OnStop() {}
  virtual void OnPause() {}
  virtual void OnContinue() {}
  virtual void OnUserDefinedRequest(uint32_t /*control*/) {}
  virtual uint32_t Install(const ServiceCommandLineInfo& info);
  virtual uint32_t Uninstall(const ServiceCommandLineInfo& info);
  virtual void ShowHelp();
  // The program's message table entry for `id`; the framework's own
  // install event has a default text.
  virtual EventMessage EventMessageFor(uint32_t id) const;

  // Tells systemd where the service stands (see above).
  void ReportStatus(ServiceState state, uint32_t checkpoint = 0, uint32_t waitHintMs = 0);
  // Writes event `id` with the display name as its insertion string.
  void ReportEvent(uint32_t id);

  void SetStartType(ServiceStartType type) { startType_ = type; }
  // The status text reported with RUNNING ("Running"); "" leaves the text
  // to the service itself, which reports its own (what it serves).
  void SetRunningStatusText(std::string text) { runningStatusText_ = std::move(text); }
  void AllowCommandLineChange(bool allow) { allowCommandLine_ = allow; }
  void AllowNameChange(bool allow) { allowName_ = allow; }
  void AllowDescriptionChange(bool allow) { allowDescription_ = allow; }
  void AllowDisplayNameChange(bool allow) { allowDisplayName_ = allow; }
  void SetServiceManagerLink(std::unique_ptr<ServiceManagerLink> link) { manager_ = std::move(link); }

  const std::string& ServiceName() const { return serviceName_; }
  const std::string& DisplayName() const { return displayName_; }
  uint32_t ControlsAccepted() const { return controlsAccepted_; }
  ServiceStartType StartType() const { return startType_; }
  bool ConsoleRun() const { return console_; }
  bool Silent() const { return silent_; }

 protected:
  // The unit this service installs as; a program may add to it.
  virtual UnitDefinition ServiceUnit() const;
  ServiceManagerLink& Manager() { return *manager_; }
  // Prints a line on standard output unless the silent switch was given.
  void Say(const std::string& line) const;
  // systemctl with `arguments`; a failure is said and gives false.
  bool RunSystemctl(const std::vector<std::string>& arguments);

 private:
  uint32_t Run(bool console);
  uint32_t ApplyOverrides(const ServiceCommandLineInfo& info);
  void StopHeartbeat();

  std::string serviceName_;
  std::string displayName_;
  uint32_t controlsAccepted_;
  std::string description_;
  std::vector<std::string> commandLine_;  // empty: this program, no arguments
  ServiceStartType startType_ = ServiceStartType::kDemandStart;
  bool allowCommandLine_ = false, allowName_ = false, allowDescription_ = false, allowDisplayName_ = false;
  bool console_ = false;
  bool silent_ = false;
  std::string runningStatusText_ = "Running";
  std::unique_ptr<ServiceManagerLink> manager_;

  // Extends systemd's time-out while a pending state lasts.
  std::mutex heartbeatLock_;
  std::condition_variable heartbeatWake_;
  bool heartbeatEnding_ = false;
  std::string heartbeatMessage_;  // empty: nothing pending
  std::chrono::milliseconds heartbeatInterval_{0};
  std::thread heartbeat_;
};

}  // namespace zov::platform

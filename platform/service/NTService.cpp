/*
 * Carries out a service program's command-line action. ProcessShellCommand refuses a parse error,
 * then has ApplyOverrides check and apply every switch value to the name, display name,
 * description, command line and start type, and only then dispatches to help, install, uninstall,
 * systemctl start or stop, or a run. A run holds the instance lock and a stop-signal watcher
 * around ServiceMain, while ReportStatus turns service states into systemd notifications and keeps
 * a heartbeat thread that repeats the time-out extension while a pending state lasts. Install and
 * Uninstall write or remove the unit built by ServiceUnit and tell systemd through the manager
 * link, and every result is a Win32 status that ServiceExitCode maps to an exit code.
 */
#include "platform/service/NTService.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

#include "platform/Places.h"
#include "platform/Text.h"
#include "platform/service/EventLog.h"
#include "platform/service/ServiceProcess.h"

namespace zov::platform {
namespace {

using Action = ServiceCommandLineInfo::Action;

std::string Lower(const std::string& text) { return AsciiLower(text); }

void SayError(const std::string& serviceName, const std::string& line) {
  std::fprintf(stderr, "%s: %s\n", serviceName.c_str(), line.c_str());
}

// The search resumes after the inserted text, so an insertion that itself contains "%1" is not
// expanded again; "%1 was installed." with insertion "Zov" gives "Zov was installed.".
std::string ReplaceInsertion(std::string text, const std::string& insertion) {
  for (size_t at = text.find("%1"); at != std::string::npos; at = text.find("%1", at + insertion.size())) {
    text.replace(at, 2, insertion);
  }
  return text;
}

}  // namespace

// Any status not listed, such as kIoDevice from a failed systemctl call, gives 1.
int ServiceExitCode(uint32_t status) {
  switch (status) {
    case win32::kSuccess: return 0;
    case win32::kInvalidParameter: return 2;
    case kInvalidServiceControl: return 3;
    case win32::kAccessDenied: return 4;
    case kServiceDoesNotExist: return 5;
    case kFailedServiceControllerConnect: return 6;
    default: return 1;
  }
}

CNTService::CNTService(std::string serviceName, std::string displayName, uint32_t controlsAccepted,
                       std::string description)
    : serviceName_(std::move(serviceName)),
      displayName_(std::move(displayName)),
      controlsAccepted_(controlsAccepted),
      description_(std::move(description)),
      manager_(std::make_unique<ServiceManagerLink>()) {}

CNTService::~CNTService() { StopHeartbeat(); }

void CNTService::ParseCommandLine(const std::vector<std::string>& arguments,
                                  ServiceCommandLineInfo& info) const {
  info = ParseServiceCommandLine(arguments);
}

uint32_t CNTService::ApplyOverrides(const ServiceCommandLineInfo& info) {
  // The silent switch is taken before any check, so it also holds when a later value is refused.
  silent_ = info.silent;
  if (info.password) {
    SayError(serviceName_,
             "a password is not taken on the command line (every user could read it); "
             "the service runs as root and needs none");
    return win32::kInvalidParameter;
  }
  // Accepted names are exactly "root" (case matters) or "localsystem" in any case; "Root" is
  // refused.
  if (info.userName && *info.userName != "root" && Lower(*info.userName) != "localsystem") {
    SayError(serviceName_, "the service runs as root; another account (\"" + *info.userName + "\") is refused");
    return win32::kInvalidParameter;
  }
  if (info.startType) {
    std::string type = Lower(*info.startType);
    if (type == "auto") startType_ = ServiceStartType::kAutoStart;
    else if (type == "demand") startType_ = ServiceStartType::kDemandStart;
    else if (type == "disabled") startType_ = ServiceStartType::kDisabled;
    else {
      SayError(serviceName_, "T: takes auto, demand or disabled");
      return win32::kInvalidParameter;
    }
  }
  // The auto modifier wins over T:, so "T:demand -auto" installs for automatic start.
  if (info.autoStart) startType_ = ServiceStartType::kAutoStart;
  // Each pair binds a reference to one of info's optionals; a value given for a switch whose Allow
  // flag is off refuses the whole command line before any field is changed.
  const std::pair<const std::optional<std::string>&, bool> refused[] = {
      {info.serviceName, !allowName_}, {info.displayName, !allowDisplayName_},
      {info.description, !allowDescription_}, {info.commandLine, !allowCommandLine_}};
  for (const auto& [value, notAllowed] : refused) {
    if (value && notAllowed) {
      SayError(serviceName_, "this program does not allow its name, description or command line to change");
      return win32::kInvalidParameter;
    }
  }
  if (info.serviceName) {
    // The name is checked before it is stored, so a refused name never replaces serviceName_.
    Status named = CheckUnitName(*info.serviceName);
    if (!named.ok()) {
      SayError(serviceName_, named.message());
      return named.code();
    }
    serviceName_ = *info.serviceName;
  }
  if (info.displayName) displayName_ = *info.displayName;
  if (info.description) description_ = *info.description;
  if (info.commandLine) {
    Result<std::vector<std::string>> words = SplitCommandLine(*info.commandLine);
    // The first word must start with '/', so a relative program path such as "bin/zov" is refused.
    if (!words.ok() || words->front().front() != '/') {
      SayError(serviceName_, "SCL: needs a command line that starts with an absolute program path");
      return win32::kInvalidParameter;
    }
    commandLine_ = *words;
  }
  // Every value that may reach a unit file is checked here, before any
  // action, so a refused text never leaves part of an installation behind.
  Result<std::string> unit = RenderUnit(ServiceUnit());
  if (!unit.ok()) {
    SayError(serviceName_, unit.status().message());
    return unit.status().code();
  }
  return win32::kSuccess;
}

uint32_t CNTService::ProcessShellCommand(const ServiceCommandLineInfo& info) {
  if (!info.error.empty()) {
    SayError(serviceName_, info.error);
    ShowHelp();
    return win32::kInvalidParameter;
  }
  uint32_t applied = ApplyOverrides(info);
  if (applied != win32::kSuccess) return applied;
  switch (info.action) {
    case Action::kHelp:
      ShowHelp();
      return win32::kSuccess;
    case Action::kInstall:
      return Install(info);
    case Action::kUninstall:
      return Uninstall(info);
    case Action::kStart:
    case Action::kStop:
      // The checks run in this order so that each failure has its own code: no systemd gives 1063,
      // no unit file 1060, no root 5.
      if (!Manager().Present()) {
        SayError(serviceName_, "systemd does not run this machine; use -console to run the service here");
        return kFailedServiceControllerConnect;
      }
      if (!UnitFileExists(serviceName_)) {
        SayError(serviceName_, "the service is not installed (-install installs it)");
        return kServiceDoesNotExist;
      }
      if (!IsEffectiveRoot()) {
        SayError(serviceName_, "starting or stopping the service needs root");
        return win32::kAccessDenied;
      }
      // systemctl has said why on its own error output.
      return RunSystemctl({info.action == Action::kStart ? "start" : "stop", serviceName_ + ".service"})
                 ? win32::kSuccess
                 : win32::kIoDevice;
    case Action::kPause:
    case Action::kContinue:
      SayError(serviceName_, "the service cannot pause");
      return kInvalidServiceControl;
    case Action::kConsole:
      return Run(true);
    case Action::kRunAsService:
      if (!StartedByServiceManager()) {
        SayError(serviceName_,
                 "the service manager did not start this program; use -console to run it here, -help for more");
        return kFailedServiceControllerConnect;
      }
      return Run(false);
  }
  // Reached only for an action value outside the enumerators handled above.
  return win32::kInvalidParameter;
}

// The lock lives in `lock` until Run returns, so it covers ServiceMain and the final stopped
// report.
uint32_t CNTService::Run(bool console) {
  console_ = console;
  Result<InstanceLock> lock = InstanceLock::Take(ServiceLockFile());
  if (!lock.ok()) {
    SayError(serviceName_, lock.status().code() == win32::kServiceAlreadyRunning
                               ? "another engine runs on this machine already"
                               : lock.status().message());
    return lock.status().code();
  }
  RaiseOpenFileLimit();
  // Signals are blocked before the watcher thread is created; the thread inherits the mask, and
  // its sigtimedwait is then what takes SIGTERM and SIGINT.
  BlockStopSignals();
  {
    // The watcher's destructor joins its thread at the end of this block, so no OnStop call is
    // still running when Stopped is reported.
    StopSignalWatcher watcher([this] { OnStop(); });
    ServiceMain();
  }
  ReportStatus(ServiceState::kStopped);
  return win32::kSuccess;
}

// The checkpoint is ignored. A 30000 ms wait hint gives "EXTEND_TIMEOUT_USEC=30000000" and a
// heartbeat every 15000 ms; half a hint below 100 ms, e.g. a hint of 150, is raised to a 100 ms
// interval.
void CNTService::ReportStatus(ServiceState state, uint32_t /*checkpoint*/, uint32_t waitHintMs) {
  std::string message;
  std::string extend =
      waitHintMs > 0 ? "\nEXTEND_TIMEOUT_USEC=" + std::to_string(uint64_t{waitHintMs} * 1000) : std::string();
  switch (state) {
    case ServiceState::kStartPending: message = "STATUS=Starting" + extend; break;
    case ServiceState::kRunning:
      message = runningStatusText_.empty() ? "READY=1" : "READY=1\nSTATUS=" + runningStatusText_;
      break;
    case ServiceState::kStopPending: message = "STOPPING=1\nSTATUS=Stopping" + extend; break;
    case ServiceState::kStopped: message = "STATUS=Stopped"; break;
  }
  NotifyServiceManager(message);

  bool pending = (state == ServiceState::kStartPending || state == ServiceState::kStopPending) && waitHintMs > 0;
  // The notification above is sent on every run, but the heartbeat is kept only when systemd
  // started the process.
  if (!StartedByServiceManager()) return;
  std::lock_guard<std::mutex> hold(heartbeatLock_);
  // substr(1) drops the newline that joins the extension to the status line; a state that is not
  // pending clears the message, which sends the thread back to waiting.
  heartbeatMessage_ = pending ? extend.substr(1) : std::string();
  heartbeatInterval_ = std::chrono::milliseconds(std::max<uint32_t>(waitHintMs / 2, 100));
  heartbeatWake_.notify_all();
  // The thread starts once, at the first pending report; later reports only change the message and
  // interval and wake it.
  if (pending && !heartbeat_.joinable()) {
    heartbeat_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(heartbeatLock_);
      while (!heartbeatEnding_) {
        // With nothing pending the thread waits without a time limit until a report or
        // StopHeartbeat wakes it.
        if (heartbeatMessage_.empty()) {
          heartbeatWake_.wait(lock);
          continue;
        }
        // The extension is sent only when the wait timed out and a message is still pending. A
        // wake from ReportStatus does not cut the wait short, because the predicate watches only
        // heartbeatEnding_.
        if (!heartbeatWake_.wait_for(lock, heartbeatInterval_, [this] { return heartbeatEnding_; }) &&
            !heartbeatMessage_.empty()) {
          NotifyServiceManager(heartbeatMessage_);
        }
      }
    });
  }
}

void CNTService::StopHeartbeat() {
  {
    // The flag is set under the lock so that the thread cannot miss the notification between its
    // check and its wait; the flag is never cleared, so no later report restarts the heartbeat.
    std::lock_guard<std::mutex> hold(heartbeatLock_);
    heartbeatEnding_ = true;
    heartbeatWake_.notify_all();
  }
  if (heartbeat_.joinable()) heartbeat_.join();
}

EventMessage CNTService::EventMessageFor(uint32_t id) const {
  if (id == kServiceInstalledEvent) return {id, "5a0f3c1e9b8d4e27a6c1f0d2b3e4a596", "%1 was installed."};
  char text[48];
  // "%%1" prints a literal "%1" for ReplaceInsertion to fill; id 0x40000001 gives "Event
  // 0x40000001 of %1.", which fits the 48-byte buffer.
  std::snprintf(text, sizeof text, "Event 0x%08x of %%1.", id);
  return {id, "5a0f3c1e9b8d4e27a6c1f0d2b3e4a500", text};
}

void CNTService::ReportEvent(uint32_t id) {
  EventMessage message = EventMessageFor(id);
  // The display name is both the insertion and the event source, the service name is the
  // identifier, the level stays information, and the message is echoed unless the silent switch
  // was given.
  WriteServiceEvent({id, message.messageId, ReplaceInsertion(message.text, displayName_), displayName_, serviceName_},
                    !silent_);
}

UnitDefinition CNTService::ServiceUnit() const {
  UnitDefinition unit;
  unit.name = serviceName_;
  unit.description = displayName_;
  unit.longDescription = description_;
  unit.type = "notify";
  // Without SCL:, the unit starts this program's own path with no arguments.
  unit.execStart = commandLine_.empty() ? std::vector<std::string>{CurrentProgramPath()} : commandLine_;
  unit.after = {"local-fs.target", "network.target"};
  // Libraries that consult the locale see UTF-8; systemd starts services in
  // the C locale otherwise.
  unit.environment = {"LANG=C.UTF-8"};
  unit.restart = "no";
  // A stop waits for running calls and worker passes; the heartbeat extends
  // this while the stop makes progress.
  unit.timeoutStopSec = 300;
  unit.wantedBy = "multi-user.target";
  return unit;
}

void CNTService::Say(const std::string& line) const {
  if (!silent_) std::printf("%s\n", line.c_str());
}

bool CNTService::RunSystemctl(const std::vector<std::string>& arguments) {
  // A failure prints the whole command and its status, e.g. "systemctl enable zov.service" failed
  // (1); -1 means systemctl could not be run at all.
  int status = Manager().Systemctl(arguments);
  if (status == 0) return true;
  std::string command = "systemctl";
  for (const std::string& argument : arguments) command += " " + argument;
  SayError(serviceName_, "\"" + command + "\" failed (" + std::to_string(status) + ")");
  return false;
}

uint32_t CNTService::Install(const ServiceCommandLineInfo& /*info*/) {
  if (!IsEffectiveRoot()) {
    SayError(serviceName_, "installing a service needs root");
    return win32::kAccessDenied;
  }
  // The unit file is written even when systemd does not run the machine; only the systemctl steps
  // below depend on it.
  Status written = WriteUnitFile(ServiceUnit());
  if (!written.ok()) {
    SayError(serviceName_, written.message());
    return written.code();
  }
  if (Manager().Present()) {
    // The reload comes first so that systemd has read the new unit before it is enabled; a demand
    // or disabled start type is never enabled here.
    if (!RunSystemctl({"daemon-reload"})) return win32::kIoDevice;
    if (startType_ == ServiceStartType::kAutoStart && !RunSystemctl({"enable", serviceName_ + ".service"})) {
      return win32::kIoDevice;
    }
  } else {
    Say("systemd does not run this machine: the unit takes effect where it does; use -console to run the service now.");
  }
  // The install event and the success line come only after every earlier step succeeded.
  ReportEvent(kServiceInstalledEvent);
  Say(displayName_ + " installed (" + UnitFilePath(serviceName_) + ").");
  return win32::kSuccess;
}

uint32_t CNTService::Uninstall(const ServiceCommandLineInfo& /*info*/) {
  if (!IsEffectiveRoot()) {
    SayError(serviceName_, "removing a service needs root");
    return win32::kAccessDenied;
  }
  if (!UnitFileExists(serviceName_)) {
    SayError(serviceName_, "the service is not installed");
    return kServiceDoesNotExist;
  }
  const std::string unit = serviceName_ + ".service";
  if (Manager().Present()) {
    // A unit that is not running or not enabled is fine here.
    (void)Manager().Systemctl({"stop", unit});
    (void)Manager().Systemctl({"disable", unit});
  }
  // Removing the file is the only step whose failure fails the uninstall; the reload after it lets
  // systemd drop the unit.
  Status removed = RemoveUnitFile(serviceName_);
  if (!removed.ok()) {
    SayError(serviceName_, removed.message());
    return removed.code();
  }
  if (Manager().Present()) (void)Manager().Systemctl({"daemon-reload"});
  Say(displayName_ + " removed.");
  return win32::kSuccess;
}

void CNTService::ShowHelp() {
  std::printf("%s: -install | -uninstall | -start | -stop | -console | -help\n", serviceName_.c_str());
}

}  // namespace zov::platform

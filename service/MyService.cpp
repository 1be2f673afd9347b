#include "service/MyService.h"

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Places.h"
#include "support/SLVProcess.h"

namespace zov {
namespace {

constexpr const char* kServiceDescription =
    "Zovrine - This service watches for files that will be deleted or overwritten and saves them so they can "
    "be restored. For more information visit www.zovrine.com.";

// A crash restarts the unit after a pause; one that keeps failing at start
// is given up after five tries in ten minutes, and systemd says so.
void AddRestartLimits(platform::UnitDefinition& unit, int restartSeconds) {
  unit.restart = "on-failure";
  unit.unitLines = {"StartLimitIntervalSec=600", "StartLimitBurst=5"};
  unit.serviceLines.push_back("RestartSec=" + std::to_string(restartSeconds));
}

// The hardening that leaves both programs whole, and why the rest is left
// out (said in the unit, where an administrator reads it). `families` are
// the socket families the program uses.
void AddHardening(platform::UnitDefinition& unit, const std::string& families) {
  const char* const lines[] = {
      "NoNewPrivileges=yes",
      "LockPersonality=yes",
      "RestrictRealtime=yes",
      "RestrictNamespaces=yes",
      "MemoryDenyWriteExecute=yes",
      "SystemCallArchitectures=native",
      "CapabilityBoundingSet=~CAP_SYS_BOOT CAP_SYS_TIME CAP_WAKE_ALARM CAP_SYS_MODULE CAP_MAC_ADMIN "
      "CAP_MAC_OVERRIDE CAP_SYSLOG CAP_SYS_PACCT CAP_SYS_TTY_CONFIG CAP_BLOCK_SUSPEND CAP_AUDIT_CONTROL "
      "CAP_NET_ADMIN CAP_NET_RAW",
      "# Left out, since each would break the keeping:",
      "# ProtectSystem=, ProtectHome=, PrivateTmp=, ReadOnlyPaths=, ProtectKernelTunables=,",
      "#   ProtectControlGroups= and every option that gives the unit a mount namespace of its",
      "#   own: the filter host's mounts over the covered folders and their raw views must be",
      "#   seen by every process, and covered folders may lie anywhere.",
      "# PrivateDevices=, DeviceAllow=, ProtectClock=: the host serves /dev/fuse, and the volume",
      "#   list reads the labels of block devices.",
      "# User=, DynamicUser=, dropping more capabilities: both programs act for every user",
      "#   (owners, access checks, acting as the caller) and read other users' /proc entries.",
      "# SystemCallFilter=: the host serves through io_uring and mounts; a filter lacking one",
      "#   call would stop the keeping.",
      "# RestrictSUIDSGID=: a kept or restored set-id file keeps its mode.",
      "# UMask=: folders made for users take the modes the programs give them.",
  };
  unit.serviceLines.push_back("RestrictAddressFamilies=" + families);
  unit.serviceLines.insert(unit.serviceLines.end(), std::begin(lines), std::end(lines));
}

}  // namespace

void StopEvent::Set() {
  std::lock_guard<std::mutex> hold(lock_);
  isSet_ = true;
  set_.notify_all();
}

void StopEvent::Wait() {
  std::unique_lock<std::mutex> hold(lock_);
  set_.wait(hold, [this] { return isSet_; });
}

bool StopEvent::IsSet() {
  std::lock_guard<std::mutex> hold(lock_);
  return isSet_;
}

CMyService::CMyService()
    : CNTService(kServiceName, kServiceDisplayName, platform::kServiceAcceptStop, kServiceDescription) {
  SetStartType(platform::ServiceStartType::kAutoStart);
  // The engine's status line says which volumes it protects (and which
  // not); a plain "Running" sent after the engine started would hide it.
  SetRunningStatusText("");
}

void CMyService::ServiceMain() {
  ReportStatus(platform::ServiceState::kStartPending, 1, 2000);
  BeginSLVProcess();
  ReportStatus(platform::ServiceState::kRunning);
  ReportEvent(kServiceRunningEvent);
  stopEvent_.Wait();
  ReportStatus(platform::ServiceState::kStopPending, 1, 5000);
  EndSLVProcess();
  ReportEvent(kServiceStoppedEvent);
}

void CMyService::OnStop() {
  stop_.exchange(1);
  stopEvent_.Set();
}

platform::UnitDefinition CMyService::ServiceUnit() const {
  platform::UnitDefinition unit = CNTService::ServiceUnit();
  // Ordered after the filter host, so at shutdown the engine stops first and
  // takes in what the host already kept; the engine starts the host itself.
  unit.after.push_back(std::string(kFilterHostUnitName) + ".service");
  // An engine that crashed keeps nothing until it runs again.
  AddRestartLimits(unit, 5);
  // Local clients, remote clients over TCP, and the volume list's netlink.
  AddHardening(unit, "AF_UNIX AF_INET AF_INET6 AF_NETLINK");
  return unit;
}

platform::UnitDefinition CMyService::FilterHostUnit() {
  platform::UnitDefinition unit;
  unit.name = kFilterHostUnitName;
  unit.description = "Salvora filter host";
  unit.longDescription = "Mounts the covered folders and keeps what is deleted or overwritten there.";
  // It reports when its folders are mounted and its port is open.
  unit.type = "notify";
  // Only the engine starts it: what changes as its mounts appear waits for
  // the engine's lists.
  unit.execStart = {platform::ProgramFolder() + "/ZOVFlt", "--await-engine"};
  unit.after = {"local-fs.target"};
  // Its mounts die with it; while it is down, deletes are not kept.
  AddRestartLimits(unit, 1);
  AddHardening(unit, "AF_UNIX AF_NETLINK");
  return unit;
}

uint32_t CMyService::Install(const platform::ServiceCommandLineInfo& info) {
  if (platform::UnitFileExists(kFilterHostUnitName)) {
    std::fprintf(stderr, "%s: %s exists already\n", kServiceName,
                 platform::UnitFilePath(kFilterHostUnitName).c_str());
    return platform::kServiceExists;
  }
  uint32_t installed = CNTService::Install(info);
  if (installed != win32::kSuccess) return installed;
  Status written = platform::WriteUnitFile(FilterHostUnit());
  if (!written.ok()) {
    std::fprintf(stderr, "%s: %s\n", kServiceName, written.message().c_str());
    return written.code();
  }
  if (Manager().Present() && !RunSystemctl({"daemon-reload"})) return win32::kIoDevice;
  return win32::kSuccess;
}

uint32_t CMyService::Uninstall(const platform::ServiceCommandLineInfo& info) {
  uint32_t removed = CNTService::Uninstall(info);
  if (removed != win32::kSuccess) return removed;
  if (!platform::UnitFileExists(kFilterHostUnitName)) return win32::kSuccess;
  if (Manager().Present()) (void)Manager().Systemctl({"stop", std::string(kFilterHostUnitName) + ".service"});
  Status gone = platform::RemoveUnitFile(kFilterHostUnitName);
  if (!gone.ok()) {
    std::fprintf(stderr, "%s: %s\n", kServiceName, gone.message().c_str());
    return gone.code();
  }
  if (Manager().Present()) (void)Manager().Systemctl({"daemon-reload"});
  return win32::kSuccess;
}

void CMyService::ShowHelp() {
  std::fputs(kServiceUsage, stdout);
  std::fflush(stdout);
}

platform::EventMessage CMyService::EventMessageFor(uint32_t id) const {
  switch (id) {
    case kServiceRunningEvent: return {id, "3c9e1b7a52d84f0e9a6b0c2d4e8f1a31", "%1 is running."};
    case kServiceStoppedEvent: return {id, "3c9e1b7a52d84f0e9a6b0c2d4e8f1a33", "%1 has stopped."};
    default: return CNTService::EventMessageFor(id);
  }
}

int ZOVFltSvcMain(int argc, char** argv) {
  // Arguments are taken as the bytes they are (UTF-8), never through the
  // locale, which is "C" for services.
  std::vector<std::string> arguments(argv + 1, argv + argc);
  CMyService service;
  service.AllowCommandLineChange(true);
  service.AllowNameChange(true);
  service.AllowDescriptionChange(true);
  service.AllowDisplayNameChange(true);
  platform::ServiceCommandLineInfo info;
  service.ParseCommandLine(arguments, info);
  const uint32_t status = service.ProcessShellCommand(info);
  const int exitCode = platform::ServiceExitCode(status);
  // Exit codes are few; the status says exactly what failed.
  if (status != win32::kSuccess) std::fprintf(stderr, "%s: ended with status %u\n", kServiceName, status);
  return exitCode;
}

}  // namespace zov

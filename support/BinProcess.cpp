#include "support/BinProcess.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "Common/BinFolderNames.h"
#include "BinStore/BinList.h"
#include "BinStore/BinSettings.h"
#include "BinStore/LongPathFiles.h"
#include "Common/SLVins.h"
#include "Utils/LogData.h"
#include "Utils/Logger.h"
#include "platform/Places.h"
#include "platform/PrivateFiles.h"
#include "platform/Text.h"
#include "platform/VolumeIdentity.h"
#include "support/BinMaintenance.h"
#include "support/ProcessFilters.h"
#include "support/ProcessIntermediateFiles.h"
#include "support/SLVProcess.h"

namespace zov {
namespace {

// The one engine of the process; guarded so that two callers of the entry
// points can never make or free it twice.
std::mutex gProcessLock;
std::unique_ptr<CBinProcess> gProcess;

}  // namespace

CBinProcess::CBinProcess() {
  Result<std::string> logPath = PrepareEngineLogPath();
  // Without a safe log folder the engine runs without a log file.
  StartLogger(logPath.ok() ? *logPath : std::string(), ReadLoggingLevel());
  if (!logPath.ok()) ZOV_LOG_ERROR("No log file: %s", logPath.status().ToString().c_str());
  // The machine-wide data folder (settings, kept volume ids, the filter
  // host's object-id floor) exists, root's own, before anything uses it.
  if (Status data = platform::CreatePrivateFolder(platform::DataFolder(), 0755); !data.ok()) {
    ZOV_LOG_ERROR("The data folder cannot be used: %s", data.ToString().c_str());
  }
  ZOV_LOG_INFO("%s", "Attaching to filter driver...");

  // The filter host: started (or found running) and connected. Without it
  // the engine still takes in what the temporary bins hold and serves RPC.
  // Starting it needs no privilege switched on: the engine runs as root.
  portClient_ = std::make_unique<CFilterPortClient>();
  const HResult loaded = portClient_->LoadDriver();
  if (HResultFailed(loaded) && loaded != kHResultServiceAlreadyRunning) {
    ZOV_LOG_ERROR("Error loading filter driver: 0x%08x", loaded.value());
  }
  const HResult connected = portClient_->Connect();
  if (HResultFailed(connected)) ZOV_LOG_ERROR("Error connecting to communication port: 0x%08x", connected.value());

  // Reading and restoring every user's files needs no privilege switched
  // on either: root holds those capabilities from the start.

  CheckVolumeGUIDs();

  if (!configurationWorker_) configurationWorker_ = StartProcessFiltersWorker(*portClient_);
  if (!intakeWorker_) intakeWorker_ = StartProcessAllDrivesWorker();
  if (!guardWorker_) {
    auto guard = std::make_unique<DisableWinRecycleBinWorker>();
    // A worker whose thread could not start is left out (logged), so the
    // stop never waits for it.
    if (guard->Start().ok()) guardWorker_ = std::move(guard);
  }
  if (!maintenanceWorker_) maintenanceWorker_ = StartBinMaintenanceWorker();

  // A failed start is logged by the server; the engine then runs without RPC.
  rpcServer_.AddEngineInterfaces();
  (void)rpcServer_.Start();
}

CBinProcess::~CBinProcess() {
  // Calls in progress finish before the workers and the logger go.
  rpcServer_.Stop();
  for (std::unique_ptr<EngineWorker>* worker : {&intakeWorker_, &configurationWorker_}) {
    if (*worker) (*worker)->Stop();
    worker->reset();
  }
  if (guardWorker_) guardWorker_->Stop();
  guardWorker_.reset();
  if (maintenanceWorker_) maintenanceWorker_->Stop();
  maintenanceWorker_.reset();
  // The host this engine started stops with it, and its mounts go: with no
  // engine it would keep nothing while still serving the folders. So does a
  // host found running that was started for an engine (one that an earlier
  // run left when it was killed); a host started by hand is left as it was
  // found.
  portClient_->Disconnect();
  if (portClient_->OwnsHost()) {
    const HResult unloaded = portClient_->UnloadDriver();
    if (HResultFailed(unloaded)) {
      ZOV_LOG_ERROR("Error unloading filter driver: 0x%08x", unloaded.value());
    } else {
      ZOV_LOG_INFO("%s", "Filter driver unloaded");
    }
  }
  portClient_.reset();
  StopLogger();
}

void CheckVolumeGUIDs() {
  CBinSettings settings;
  std::vector<std::string> oldNames;
  std::vector<std::string> newNames;
  // Every volume of the snapshot is checked: each is a present covered root,
  // the only kind of volume there is here (no removable or floppy drive to
  // leave out).
  SLVins bins(SLVins::Contents::kLocalVolumes);
  for (const auto& volume : bins.Volumes) {
    const std::string current = GetVolumeGuidName(volume->VolumePath);
    if (current.empty()) continue;
    // A volume with no stored name counts as unchanged (the read stores it).
    const std::string stored = settings.GetVolumeValue(volume->VolumePath, kVolumeGuidKey, current);
    if (platform::EqualIgnoringAsciiCase(stored, current)) continue;
    if (!platform::CanonicalVolumeGuidName(stored)) {
      // Not a volume name: nothing can be stored under it, so there is
      // nothing to rename; the current name replaces it.
      ZOV_LOG_ERROR("CheckVolumeGUIDs: stored name \"%s\" of %s is not a volume name", stored.c_str(),
                    current.c_str());
      (void)settings.SetVolumeValue(current, kVolumeGuidKey, current);
      continue;
    }
    ZOV_LOG_INFO("Volume %s is now %s", stored.c_str(), current.c_str());
    oldNames.push_back(stored);
    newNames.push_back(current);
  }
  if (oldNames.empty()) return;

  bool everyBinFollowed = true;
  for (const auto& volume : bins.Volumes) {
    // A volume without a bin has no catalogue and no folders to rename.
    if (!DirectoryExists(volume->VolumePath + kBinFolderName)) continue;
    CBinList bin(volume->GetGuidName());
    if (!bin.VolumeGUIDsChanged(oldNames, newNames).ok()) everyBinFollowed = false;  // logged by the bin
  }
  if (!everyBinFollowed) {
    ZOV_LOG_ERROR("%s", "CheckVolumeGUIDs: not every bin followed the new volume names; trying again at the next start");
    return;
  }
  for (const std::string& name : newNames) {
    // A failed write is logged; the next start repeats the rename, which
    // converges.
    (void)settings.SetVolumeValue(name, kVolumeGuidKey, name);
  }
}

}  // namespace zov

extern "C" void BeginSLVProcess() {
  std::lock_guard<std::mutex> hold(zov::gProcessLock);
  if (!zov::gProcess) zov::gProcess = std::make_unique<zov::CBinProcess>();
}

extern "C" void EndSLVProcess() {
  std::lock_guard<std::mutex> hold(zov::gProcessLock);
  zov::gProcess.reset();
}

extern "C" void LoadFilterDriver() {
  zov::CFilterPortClient port;
  (void)port.LoadDriver();  // the callers take no result
}

extern "C" void UnloadFilterDriver() {
  zov::CFilterPortClient port;
  (void)port.UnloadDriver();
}

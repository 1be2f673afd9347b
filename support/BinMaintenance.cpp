#include "support/BinMaintenance.h"

#include <chrono>
#include <cstdlib>
#include <string>

#include "Common/BinFolderNames.h"
#include "BinStore/BinList.h"
#include "BinStore/BinSettings.h"
#include "BinStore/LongPathFiles.h"
#include "Common/Volumes.h"

namespace zov {
namespace {

// The maintenance worker tests its run flag at least once a second while it
// sleeps between passes.
constexpr std::chrono::milliseconds kMaintenanceSleepStep{1000};

int64_t ReadSeconds(CBinSettings& settings, const char* key, const char* defaultValue) {
  return std::atoll(settings.GetGlobalValue(key, std::string(defaultValue)).c_str());
}

}  // namespace

void BinMaintenance(EngineWorker& worker) {
  CBinSettings settings;
  bool limitsDue = true;
  bool firstPass = true;
  int64_t maintenanceIntervalSeconds = 60;
  auto lastLimitsPass = std::chrono::steady_clock::now();

  while (worker.ShouldRun()) {
    CVolumes volumes;
    volumes.Enumerate();
    // Every volume of the snapshot is a present covered root, the only kind
    // of volume there is here, so none is left out for its drive type.
    for (const auto& volume : volumes.Volumes) {
      // A volume without a bin has nothing to maintain; none is created here.
      if (!DirectoryExists(volume->VolumePath + kBinFolderName)) continue;
      if (firstPass) {
        // A restore or reduction cut short (a crash, a kill) may have left
        // rows whose copies are gone: they are removed before anything else
        // reads them.
        CBinList bin(volume->VolumePath);
        (void)bin.RemoveRowsOfMissingCopies(worker.RunFlag());
        if (!worker.ShouldRun()) break;
      }
      {
        // Failures are logged by the bin; the next pass tries again.
        CBinList bin(volume->VolumePath);
        (void)bin.CompleteAsyncTask();
      }
      if (limitsDue) {
        if (!worker.ShouldRun()) break;
        CBinList bin(volume->VolumePath);
        bin.ReduceBin(worker.RunFlag());
      }
      if (!worker.ShouldRun()) break;
    }

    firstPass = false;
    const int64_t completeIntervalSeconds = ReadSeconds(settings, kBinCompleteAsyncIntervalKey, "5");
    if (limitsDue) {
      maintenanceIntervalSeconds = ReadSeconds(settings, kBinMaintenanceIntervalKey, "60");
      lastLimitsPass = std::chrono::steady_clock::now();
      limitsDue = false;
    }

    // An interval below one second still pauses one step, so a setting of 0
    // cannot make the worker spin.
    auto pause = PassPause(completeIntervalSeconds);
    while (pause.count() > 0 && worker.ShouldRun()) {
      auto step = std::min(pause, kMaintenanceSleepStep);
      if (!worker.SleepUnlessStopped(step)) break;
      pause -= step;
    }
    limitsDue = std::chrono::steady_clock::now() >
                lastLimitsPass + std::chrono::seconds(std::max<int64_t>(maintenanceIntervalSeconds, 0));
  }
}

std::unique_ptr<EngineWorker> StartBinMaintenanceWorker() {
  auto worker = std::make_unique<EngineWorker>("bin maintenance", BinMaintenance);
  if (!worker->Start().ok()) return nullptr;
  return worker;
}

}  // namespace zov

/*
 * Runs DesktopTrashGuard passes on an engine worker thread, pausing between passes for the
 * machine-wide interval.
 */
#include "support/DisableWinRecycleBinWorker.h"

#include "BinStore/BinSettings.h"

namespace zov {

DisableWinRecycleBinWorker::DisableWinRecycleBinWorker()
    : DisableWinRecycleBinWorker(std::make_unique<SystemGuardHost>()) {}

// The guard holds a reference to `*host_`, so the members' declaration order, host before guard,
// is what makes that reference valid here.
DisableWinRecycleBinWorker::DisableWinRecycleBinWorker(std::unique_ptr<GuardHost> host)
    : host_(std::move(host)),
      guard_(*host_),
      worker_("DisableWinRecycleBin",
              [this](EngineWorker& worker) { DisableWinRecycleBin(worker); }) {}

Status DisableWinRecycleBinWorker::Start() { return worker_.Start(); }

void DisableWinRecycleBinWorker::Stop() { worker_.Stop(); }

void DisableWinRecycleBinWorker::DisableWinRecycleBin(EngineWorker& worker) {
  while (worker.ShouldRun()) {
    guard_.RunPass();
    // The settings are read afresh after each pass, so a changed interval takes effect at the next
    // pause.
    CBinSettings settings;
    const int64_t interval = SettingToInt64(settings.GetGlobalValue(
        kDisableWinRecycleBinInterval_Sec, kDisableWinRecycleBinInterval_SecDefault));
    worker.SleepUnlessStopped(PassPause(interval));
  }
}

}  // namespace zov

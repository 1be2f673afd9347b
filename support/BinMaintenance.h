// The bin maintenance worker: every BinCompleteAsyncInterval_Sec seconds it
// carries out the folder tasks that clients queued (restore a folder, empty
// a folder) in every bin of the machine, and in its first pass and then
// every BinMaintenanceInterval_Sec seconds it keeps each bin within its
// size, age and version limits. Its first pass begins by removing, in every
// bin, the rows whose kept copies are gone (a restore or a reduction killed
// between moving or removing a copy and removing its row). Both bin operations take BinListLock, so
// they never run at the same time as the intake's reduction of a bin.
//
// Threads: the body runs on the worker's own thread; a stop (the run flag
// cleared) is seen within a second, and a reduction under way gives up at
// its next step.
#pragma once

#include <memory>

#include "support/WorkerThread.h"

namespace zov {

inline constexpr const char kBinCompleteAsyncIntervalKey[] = "BinCompleteAsyncInterval_Sec";
inline constexpr const char kBinMaintenanceIntervalKey[] = "BinMaintenanceInterval_Sec";

// The body: passes over the bins until the worker's run flag is cleared.
void BinMaintenance(EngineWorker& worker);

// A maintenance worker, running its body; null when its thread could not be
// started (logged), so the engine's stop never waits for it.
std::unique_ptr<EngineWorker> StartBinMaintenanceWorker();

}  // namespace zov

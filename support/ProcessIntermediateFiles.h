// The intake worker: takes the records and data files that the filter host
// leaves in each volume's "$ZOV.Recycle.Temp" into the bin and its catalogue.
//
// Every ProcessDrivesInterval_Sec (5 s; read when the worker starts; 0 leaves
// the worker idle) each present covered volume is processed: each record
// "ObjectInfo{id}.dat" is read and checked (support/IntermediateFile.h); its
// data file is skipped (removed with its record) when it is empty, when its
// name matches an excluded file type, or when it equals in size and bytes
// the newest kept version of exactly the same name in exactly the same
// folder; otherwise it is given the owner, group and mode its record names
// (version copies are made by the host as root), moved beneath the bin's
// storage folder without replacing anything, and its row queued. The pass
// pauses ProcessVolumeWaitInterval_Milli (100 ms) after every
// ProcessVolumeWorkInterval_Milli (2000 ms) of work. After a volume's
// records the limits of the bin that stores its files are applied.
//
// Nothing is lost at a crash: a record is removed only after its row is
// committed. A rerun that finds a record whose data file already lies in the
// bin adds the row when it is missing (or only removes the record), so an
// intake stopped at any point and run again converges. Rows are committed in
// batches of 1000 (and at the end of the pass); "removing" a record or a
// skipped data file moves it into the pass's finished folder, which is
// removed once the pass is over (support/IntermediateFileRemover.h).
//
// A large pass is shared among a few threads, each with its own catalogue
// connection and every so-many-th record. Their rows go to one writer at a
// time: each thread hands its rows on every 250, and whichever finds the
// writer free writes all that waits in one transaction, then moves those
// records out of the way itself while the others go on. Files move by a
// hard link and the removal of the old name: a rename between two folders
// would take the file system's one rename lock, for which the threads
// would queue.
//
// Record states: kept (moved, row written, record removed), skipped (data
// and record removed), deferred (left for the next pass: unreadable now, or
// a move that failed with 3, 32 or 112), set aside (record renamed to
// "<record>.<code>.err", data left: a refused record, or a move failing
// otherwise), dropped (record removed: its data file is gone).
//
// Threads: the body runs on its worker's thread; catalogues and settings are
// opened per volume and shared with other threads through SQLite's locks.
//
// The worker's loop and the sharing and pacing of a pass are in
// support/IntakeScheduling.cpp; what happens to each record is the
// VolumePass of support/VolumePass.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/Volumes.h"
#include "support/IntermediateFileRemover.h"
#include "support/WorkerThread.h"

namespace zov {

// The settings the intake reads when it starts.
struct IntakeIntervals {
  int64_t passSeconds = 5;
  std::chrono::milliseconds work{2000};
  std::chrono::milliseconds wait{100};
};
IntakeIntervals ReadIntakeIntervals();

// What one volume pass did (for logs, tests and the benchmark).
struct IntakeCounts {
  uint64_t kept = 0;
  uint64_t skipped = 0;
  uint64_t deferred = 0;
  uint64_t setAside = 0;
  uint64_t dropped = 0;
  uint64_t recovered = 0;  // rows added for data already in the bin
};

// One pass over one volume's records. `worker` (may be null) is asked
// whether to go on; `reduce` applies the bin limits afterwards. The finished
// folders (this pass's and any left by earlier ones) are handed to
// `remover`, or removed before the pass returns when it is null.
IntakeCounts ProcessVolume(const CVolumes::CVolume& volume, const IntakeIntervals& intervals,
                           EngineWorker* worker, bool reduce = true,
                           CIntermediateFileRemover* remover = nullptr);

// True when `fileName` matches one of `types` (wildcards "*" and "?", case
// ignored; "*.*" matches every name, also one without a dot).
bool MatchesExcludedType(std::string_view fileName, const std::vector<std::string>& types);

// The worker's body.
void ProcessAllDrives(EngineWorker& worker);

// Builds the worker and starts it; nullptr (logged) when it cannot start.
std::unique_ptr<EngineWorker> StartProcessAllDrivesWorker();

}  // namespace zov

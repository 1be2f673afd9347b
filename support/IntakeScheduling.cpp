// The intake worker's scheduling: the loop over the volumes, and how one
// volume's pass is paced and shared among a few threads. What happens to
// each record is in support/ProcessIntermediateFiles.cpp (VolumePass).
#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <set>
#include <system_error>
#include <thread>

#include "BinStore/BinSettings.h"
#include "Common/BinFolderNames.h"
#include "Utils/LogData.h"
#include "Utils/ReportedConditions.h"
#include "platform/SafePath.h"
#include "support/IntermediateFileRemover.h"
#include "support/ProcessIntermediateFiles.h"
#include "support/VolumePass.h"

namespace zov {

namespace {

constexpr auto kIdleStep = std::chrono::seconds(30);
// The catalogue's page cache during a volume pass.
constexpr int kPassPageCacheKiB = 64 * 1024;
// A pass takes a thread of its own for every so many records, up to a few.
constexpr size_t kRecordsPerPassThread = 1000;
// Six overlap the system calls best on an 8-core machine; no more than the
// machine has cores.
constexpr size_t kMaxPassThreads = 6;
// A thread of a shared pass hands its rows on every so many (fewer than the
// catalogue list's own batch, which it would write itself).
constexpr size_t kHandOnRows = 250;
static_assert(kHandOnRows < kFlushBatchSize);

// What a volume's temporary folder holds for the intake.
struct TempFolderListing {
  std::vector<std::string> records;
  std::vector<std::string> finishedFolders;  // left by passes that were stopped
};

Result<TempFolderListing> ListTempFolder(int tempFd) {
  Result<std::vector<platform::FolderEntry>> entries = platform::ReadFolder(tempFd);
  if (!entries.ok()) return entries.status();
  TempFolderListing listing;
  for (const platform::FolderEntry& entry : *entries) {
    if (!ObjectIdOfRecordName(entry.name).empty()) {
      listing.records.push_back(entry.name);
    } else if (entry.kind == platform::EntryKind::kFolder && IsFinishedFolderName(entry.name)) {
      listing.finishedFolders.push_back(entry.name);
    }
  }
  return listing;
}

// Removes the finished folders `names` of the temporary folder: on the
// remover's thread when there is one, else here and now.
void RemoveFinishedFolders(int tempFd, const std::vector<std::string>& names, CIntermediateFileRemover* remover,
                           const std::atomic<bool>& running) {
  for (const std::string& name : names) {
    if (remover != nullptr) {
      remover->Remove(tempFd, name);
    } else if (!RemoveFinishedFolder(tempFd, name, running)) {
      return;
    }
  }
}

// A large pass is shared among a few threads, each with its own connection
// and every so-many-th record: most of a record's cost is spent in system
// calls, which threads overlap. A small pass keeps to one.
size_t PassThreadCount(size_t recordCount) {
  const size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
  return std::clamp<size_t>(recordCount / kRecordsPerPassThread, 1, std::min(kMaxPassThreads, cores));
}

// Pauses `wait` after every `work` of a thread's records; the first pause
// comes before the first record, as if the last lay long ago.
class PassPacing {
 public:
  PassPacing(const IntakeIntervals& intervals, EngineWorker* worker)
      : intervals_(intervals),
        worker_(worker),
        lastPause_(std::chrono::steady_clock::now() - intervals.work - std::chrono::milliseconds(1)) {}

  void PauseWhenDue() {
    if (std::chrono::steady_clock::now() - lastPause_ <= intervals_.work) return;
    if (worker_ != nullptr) {
      worker_->SleepUnlessStopped(intervals_.wait);
    } else {
      std::this_thread::sleep_for(intervals_.wait);
    }
    lastPause_ = std::chrono::steady_clock::now();
  }

 private:
  const IntakeIntervals& intervals_;
  EngineWorker* worker_;
  std::chrono::steady_clock::time_point lastPause_;
};

// What the threads of one volume's pass share.
struct SharedPass {
  const CVolumes::CVolume& volume;
  const IntakeIntervals& intervals;
  EngineWorker* worker;
  int tempFd;
  int storageFd;
  const std::vector<std::string>& records;
  const std::vector<std::string>& stoppedFinishedFolders;
  const std::vector<std::string>& excludedTypes;
  size_t threadCount;
  SharedCommits commits;
};

// What one thread of a pass (a slice: records slice, slice + threadCount, …)
// did.
struct SliceResult {
  IntakeCounts counts;
  size_t processed = 0;
  std::string finishedFolder;  // "" when it finished nothing
};

SliceResult TakeInSlice(SharedPass& pass, size_t slice, CBinList& list) {
  SliceResult result;
  // One connection for the whole slice (each look-up would open its own).
  const bool opened = list.Open().ok();
  // The look-ups of a batch share one read of the catalogue (a row added or
  // removed meanwhile by another connection only costs a compare).
  list.ShareLookUps(true);
  // Every row touches the table and four indexes at places far apart.
  if (opened) list.SetPageCache(kPassPageCacheKiB / static_cast<int>(pass.threadCount));
  const size_t handOnRows = pass.threadCount > 1 ? kHandOnRows : std::numeric_limits<size_t>::max();
  VolumePass volumePass(list, pass.volume.VolumePath + kTempBinFolderName, pass.tempFd, pass.storageFd,
                     pass.excludedTypes, result.counts, pass.commits, handOnRows, pass.stoppedFinishedFolders);
  PassPacing pacing(pass.intervals, pass.worker);
  for (size_t i = slice; i < pass.records.size(); i += pass.threadCount) {
    pacing.PauseWhenDue();
    if (pass.worker != nullptr && !pass.worker->ShouldRun()) break;
    volumePass.ProcessCacheFile(pass.records[i]);
    ++result.processed;
  }
  volumePass.CommitAll();
  if (opened) list.Close();
  result.finishedFolder = volumePass.FinishedFolder();
  return result;
}

// Runs every slice: the first here through `catalogue`, each other on a
// thread of its own with its own connection, or here afterwards when no
// thread can be started. Rethrows the first slice's failure once all are
// done (no thread is left running).
std::vector<SliceResult> RunSlices(SharedPass& pass, CBinList& catalogue) {
  std::vector<SliceResult> results(pass.threadCount);
  std::vector<std::exception_ptr> failures(pass.threadCount);
  const auto runSlice = [&](size_t slice, CBinList* ownList) {
    try {
      if (ownList != nullptr) {
        results[slice] = TakeInSlice(pass, slice, *ownList);
      } else {
        CBinList list(pass.volume.VolumePath);
        results[slice] = TakeInSlice(pass, slice, list);
      }
    } catch (...) {
      failures[slice] = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  std::vector<size_t> notStarted;
  for (size_t slice = 1; slice < pass.threadCount; ++slice) {
    try {
      helpers.emplace_back(runSlice, slice, nullptr);
    } catch (const std::system_error&) {
      notStarted.push_back(slice);  // no thread to spare: taken in here afterwards
    }
  }
  runSlice(0, &catalogue);
  for (size_t slice : notStarted) runSlice(slice, nullptr);
  for (std::thread& helper : helpers) helper.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  return results;
}

// Applies the limits of the bin that stores the volume's files: its own, or
// that of the volume its files are stored on.
void ApplyBinLimits(CBinList& catalogue, const std::atomic<bool>& running) {
  if (!catalogue.GetAlternateFileVolume().empty()) {
    CBinList storing(catalogue.GetAlternateFileVolume());
    storing.ReduceBin(running);
  } else {
    catalogue.ReduceBin(running);
  }
}

// A record that waited and is no longer in the temporary folder (taken
// away by hand) waits no longer.
void EndWaitsOfRecordsGone(const std::string& tempPath, const std::vector<std::string>& records) {
  const std::set<std::string> present(records.begin(), records.end());
  for (const std::string& record : EngineConditions().EndAllExcept(Condition::kRecordDeferred, tempPath, present)) {
    ZOV_LOG_ERROR("No longer waiting: the record %s of %s (gone)", record.c_str(), tempPath.c_str());
  }
}

}  // namespace

IntakeIntervals ReadIntakeIntervals() {
  CBinSettings settings;
  IntakeIntervals intervals;
  intervals.passSeconds =
      SettingToInt64(settings.GetGlobalValue(kProcessDrivesInterval_Sec, kProcessDrivesInterval_SecDefault));
  intervals.work = std::chrono::milliseconds(std::max<int64_t>(
      0, SettingToInt64(settings.GetGlobalValue(kProcessVolumeWorkInterval_Milli, kProcessVolumeWorkInterval_MilliDefault))));
  intervals.wait = std::chrono::milliseconds(std::clamp<int64_t>(
      SettingToInt64(settings.GetGlobalValue(kProcessVolumeWaitInterval_Milli, kProcessVolumeWaitInterval_MilliDefault)),
      0, 60000));
  return intervals;
}

IntakeCounts ProcessVolume(const CVolumes::CVolume& volume, const IntakeIntervals& intervals, EngineWorker* worker,
                           bool reduce, CIntermediateFileRemover* remover) {
  IntakeCounts counts;
  ZOV_LOG_DETAIL("Processing Volume: %s", volume.VolumePath.c_str());
  CBinSettings settings;
  // Only a temporary folder that is root's own real folder is read: records
  // anyone else could have written are never trusted. A bin folder that is
  // not root's is logged once by the check, and the volume is reported not
  // protected (and why) by the driver configuration worker: nothing is
  // logged here at every pass.
  if (!settings.CheckBinFolders(volume.VolumePath).ok()) return counts;
  Result<platform::UniqueFd> root = platform::OpenRootFolder(volume.VolumePath);
  Result<platform::UniqueFd> temp = root.ok() ? platform::OpenSubFolder(root->get(), kTempBinFolderName)
                                              : Result<platform::UniqueFd>(root.status());
  if (!temp.ok()) return counts;
  Result<TempFolderListing> listing = ListTempFolder(temp->get());
  if (!listing.ok()) return counts;
  EndWaitsOfRecordsGone(volume.VolumePath + kTempBinFolderName, listing->records);
  std::vector<std::string>& finishedFolders = listing->finishedFolders;
  static const std::atomic<bool> kAlwaysRun{true};
  const std::atomic<bool>& running = worker != nullptr ? worker->RunFlag() : kAlwaysRun;
  if (listing->records.empty()) {
    RemoveFinishedFolders(temp->get(), finishedFolders, remover, running);
    return counts;
  }

  CBinList catalogue(volume.VolumePath);
  Result<platform::UniqueFd> storage = platform::CreateFolderTreePath(catalogue.GetStoragePath());
  if (!storage.ok()) {
    ZOV_LOG_ERROR("Error creating folder tree <0x%08x>: %s", storage.status().code(),
                  catalogue.GetStoragePath().c_str());
    return counts;
  }
  std::vector<std::string> excludedTypes;
  settings.GetExcludedFileTypes(volume.VolumePath, excludedTypes);

  const std::vector<std::string> stoppedFinishedFolders = finishedFolders;
  SharedPass pass{volume,        intervals, worker, temp->get(), storage->get(), listing->records, stoppedFinishedFolders,
                  excludedTypes, PassThreadCount(listing->records.size()), {}};
  size_t processed = 0;
  for (const SliceResult& slice : RunSlices(pass, catalogue)) {
    counts.kept += slice.counts.kept;
    counts.skipped += slice.counts.skipped;
    counts.deferred += slice.counts.deferred;
    counts.setAside += slice.counts.setAside;
    counts.dropped += slice.counts.dropped;
    counts.recovered += slice.counts.recovered;
    processed += slice.processed;
    if (!slice.finishedFolder.empty()) finishedFolders.push_back(slice.finishedFolder);
  }
  if (processed > 0 && reduce) ApplyBinLimits(catalogue, running);
  RemoveFinishedFolders(temp->get(), finishedFolders, remover, running);
  return counts;
}

void ProcessAllDrives(EngineWorker& worker) {
  ZOV_LOG_INFO("%s", "Entering ::ProcessAllDrives()...");
  const IntakeIntervals intervals = ReadIntakeIntervals();
  CIntermediateFileRemover remover;
  while (worker.ShouldRun()) {
    if (intervals.passSeconds == 0) {
      worker.SleepUnlessStopped(kIdleStep);
      continue;
    }
    CVolumes volumes;
    volumes.Enumerate();
    for (const auto& volume : volumes.Volumes) {
      if (!worker.ShouldRun()) break;
      ProcessVolume(*volume, intervals, &worker, true, &remover);
    }
    worker.SleepUnlessStopped(PassPause(intervals.passSeconds));
  }
  ZOV_LOG_INFO("%s", "Exiting ::ProcessAllDrives()...");
}

std::unique_ptr<EngineWorker> StartProcessAllDrivesWorker() {
  auto worker = std::make_unique<EngineWorker>("intake", [](EngineWorker& self) { ProcessAllDrives(self); });
  if (!worker->Start().ok()) return nullptr;
  return worker;
}

}  // namespace zov

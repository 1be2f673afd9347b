// The removal of the intake's finished files: records whose rows are
// committed, and the data files and records of skipped objects.
//
// The intake does not remove these one by one while it works: it moves each
// into a "finished" folder of the temporary bin (a rename, which costs the
// file system next to nothing) and removes the folder with its contents once
// the pass is over. Removing a small file frees its block, which on some
// file systems (a virtual disk with online discard and no journal, for
// instance) waits for the device for milliseconds; done inline, that alone
// would hold the intake to a few hundred records a second.
//
// A finished folder is "Finished-" followed by 16 hex digits, directly in
// "$ZOV.Recycle.Temp"; nothing in it is ever read again, so a folder left by
// a stopped or killed pass is removed by a later pass.
//
// CIntermediateFileRemover does the removal on a thread of its own, so the
// intake goes on with the next volume or pass meanwhile. The intake worker
// owns one for the life of its body; a stop ends it at the next file, and
// the folders left are removed after the next start.
//
// Threads: Remove and WaitUntilIdle may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/Status.h"
#include "platform/UniqueFd.h"

namespace zov {

// True for the name of a finished folder.
bool IsFinishedFolderName(std::string_view name);

// Creates a new finished folder in the open temporary folder and opens it;
// its name is returned in `name`.
Result<platform::UniqueFd> CreateFinishedFolder(int tempFolderFd, std::string& name);

// Removes every file of the finished folder `name` of the open temporary
// folder, then the folder itself. Stops early (false) once `running` is
// false; failures are logged and the rest is removed all the same.
bool RemoveFinishedFolder(int tempFolderFd, const std::string& name, const std::atomic<bool>& running);

class CIntermediateFileRemover {
 public:
  // Starts the removing thread.
  CIntermediateFileRemover();
  // Stops at the next file and ends the thread; queued folders stay.
  ~CIntermediateFileRemover();

  CIntermediateFileRemover(const CIntermediateFileRemover&) = delete;
  CIntermediateFileRemover& operator=(const CIntermediateFileRemover&) = delete;

  // Queues the finished folder `name` of the temporary folder `tempFolderFd`
  // (the descriptor is duplicated). A folder already queued is not queued
  // twice.
  void Remove(int tempFolderFd, const std::string& name);

  // Waits until every queued folder is removed.
  void WaitUntilIdle();

 private:
  void Run();

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::pair<platform::UniqueFd, std::string>> queue_;
  std::set<std::string> queuedNames_;  // queued or being removed
  std::atomic<bool> running_{true};
  std::thread thread_;
};

}  // namespace zov

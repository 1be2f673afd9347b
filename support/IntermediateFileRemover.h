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
// intake goes on with the next volume or pass meanwhile. It also moves the
// records of each committed batch into the finished folder, ahead of any
// removal, while the intake goes on with the next batch; a pass first waits
// until no such move is left, so it never sees a record twice. The intake
// worker owns one for the life of its body; a stop ends it at the next
// file, and what is left is done after the next start (a record whose row
// is committed but which is still in place is recognised then).
//
// Threads: Remove and WaitUntilIdle may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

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
// false or `giveWay` (when given) answers true; failures are logged and the
// rest is removed all the same.
bool RemoveFinishedFolder(int tempFolderFd, const std::string& name, const std::atomic<bool>& running,
                          const std::function<bool()>& giveWay = {});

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

  // Queues the move of `names` (files of the temporary folder
  // `tempFolderFd`) into the finished folder `finishedFolderFd` (both
  // descriptors are duplicated). Moves go before removals.
  void Finish(int tempFolderFd, int finishedFolderFd, std::vector<std::string> names);

  // Waits until every queued move is done.
  void WaitUntilFinished();

  // Waits until every queued move is done and every queued folder removed.
  void WaitUntilIdle();

 private:
  struct Moves {
    platform::UniqueFd tempFolder;
    platform::UniqueFd finishedFolder;
    std::vector<std::string> names;
  };
  void Run();
  // Moves each of `names` into the finished folder (removes it where that
  // fails); failures are logged.
  static void MoveAll(int tempFolderFd, int finishedFolderFd, const std::vector<std::string>& names);

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Moves> moves_;
  bool moving_ = false;
  std::deque<std::pair<platform::UniqueFd, std::string>> queue_;
  std::set<std::string> queuedNames_;  // queued or being removed
  std::atomic<bool> running_{true};
  std::thread thread_;
};

}  // namespace zov

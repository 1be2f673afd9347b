// ListsWait: at the start of a filter host that an engine started, the
// requests that may need keeping (opening an existing file to change it, a
// write, a delete, a rename, a truncation) are held until the engine has sent
// the three pattern lists (folders included, folders excluded, versioned
// types), so that nothing changed as the mounts appear passes unkept. The
// layer keeps them aside meanwhile (FilterOperations::HoldsChanges) and
// serves every other request. The wait has a bound: an engine that never
// sends its lists holds no request longer, and the host then says once that
// it keeps nothing until one does.
//
// A host started without an engine (by hand, in tests) never waits: nothing
// would come to end the wait.
//
// Thread-safe: Begin from the controlling thread before the volumes are
// mounted; the rest from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Common/FilterMessage.h"

namespace zov {

class ListsWait {
 public:
  // Requests wait from now until the lists are held, at most `bound`.
  void Begin(std::chrono::milliseconds bound);

  // Notes that the engine set the list of `command` (a list command; other
  // commands are ignored); the wait ends once all three lists are set.
  void ListSet(PortCommand command);

  // Waits at most `most` until the lists are held or the bound has passed
  // (ending the wait, said once); true once the wait has ended.
  bool WaitAtMost(std::chrono::milliseconds most);

  // Ends the wait when its bound has passed (said once), so a host with no
  // requests at that moment says it too; true once the wait has ended.
  bool Ended();

 private:
  void EndLocked(bool listsHeld);

  std::atomic<bool> ended_{true};
  std::mutex lock_;
  std::condition_variable endedSignal_;
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::milliseconds bound_{0};
  unsigned listsSet_ = 0;  // a bit per list
};

}  // namespace zov

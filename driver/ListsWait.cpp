// ListsWait: the lists seen so far, the bound, and the one line said when the
// bound passes.
#include "driver/ListsWait.h"

#include <algorithm>

#include "driver/DbgPrint.h"

namespace zov {

namespace {

// One bit per list, as ListBit gives it; the wait ends on the lists only when all three bits are
// set.
constexpr unsigned kAllLists = 0b111;

unsigned ListBit(PortCommand command) {
  switch (command) {
    case PortCommand::SetInclusionFilter: return 0b001;
    case PortCommand::SetExclusionFilter: return 0b010;
    case PortCommand::SetVersionedFileTypes: return 0b100;
    default: return 0;
  }
}

}  // namespace

void ListsWait::Begin(std::chrono::milliseconds bound) {
  std::lock_guard hold(lock_);
  bound_ = bound;
  // The deadline is fixed here, so WaitAtMost and Ended measure the bound from Begin and not from
  // their own calls.
  deadline_ = std::chrono::steady_clock::now() + bound;
  listsSet_ = 0;
  // A bound of zero or less ends the wait at once, and no message is printed.
  ended_.store(bound.count() <= 0);
}

void ListsWait::ListSet(PortCommand command) {
  std::lock_guard hold(lock_);
  listsSet_ |= ListBit(command);
  // Setting the same list twice only sets its bit again; a wait that ends here prints no message.
  if (!ended_.load() && listsSet_ == kAllLists) EndLocked(true);
}

bool ListsWait::WaitAtMost(std::chrono::milliseconds most) {
  if (ended_.load()) return true;
  std::unique_lock hold(lock_);
  // Example: with 2 s of the bound left and a `most` of 50 ms, the call waits at most 50 ms and,
  // if the lists are still missing, returns false without ending the wait.
  const auto until = std::min(deadline_, std::chrono::steady_clock::now() + most);
  if (!endedSignal_.wait_until(hold, until, [this] { return ended_.load(); }) &&
      std::chrono::steady_clock::now() >= deadline_) {
    EndLocked(false);
  }
  return ended_.load();
}

bool ListsWait::Ended() {
  if (ended_.load()) return true;
  std::lock_guard hold(lock_);
  if (!ended_.load() && std::chrono::steady_clock::now() >= deadline_) EndLocked(false);
  return ended_.load();
}

void ListsWait::EndLocked(bool listsHeld) {
  if (ended_.load()) return;
  ended_.store(true);
  endedSignal_.notify_all();
  if (!listsHeld) {
    DbgPrint("[ZOV]: no engine sent the folders to watch within %.1f s of the start; deletes and overwrites "
             "pass unkept until one does\n",
             static_cast<double>(bound_.count()) / 1000);
  }
}

}  // namespace zov

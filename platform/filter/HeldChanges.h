// HeldChanges: the requests of one volume that may change a file, kept while
// the filter holds changes back (FilterOperations::HoldsChanges: a host
// waiting for its engine's lists at the start).
//
// A kept request holds no thread: its handler hands over the work that
// serves it (bound to the request by RequestLoop::ForThisRequest) and
// returns, so the thread that took it - the front thread, a ring queue's
// thread, a worker - goes on serving the requests behind it. A lookup, a
// read or a listing thus never waits behind a held delete, in ring and in
// device mode; only a ring queue whose entries are all taken by held
// requests waits for the entry of its next one (the kernel gives a queue no
// more).
//
// Kept requests go to the workers in the order they came once the filter
// stops holding. Until the last of them is handed over, a later change is
// kept behind them, so none overtakes one that came before it. (The kernel
// already orders changes of one file among themselves: a write, a change of
// size, a delete and a rename each hold the file's lock while the host
// serves them.)
//
// One thread, started with the first kept request, waits for the filter to
// stop holding (that wait ends at the filter's own bound) and hands the
// requests over; it ends then.
//
// Threads: Holding and Keep from any handler; Count from any thread; Stop
// from the volume's controlling thread, before the loop is told to end (so
// that its workers serve what Stop hands over; after, it is served on the
// calling thread).
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/filter/FilterManager.h"
#include "platform/filter/RequestLoop.h"

namespace zov::platform::filter {

class HeldChanges {
 public:
  HeldChanges(FilterOperations& operations, RequestLoop& loop) : operations_(operations), loop_(loop) {}
  ~HeldChanges() { Stop(); }
  HeldChanges(const HeldChanges&) = delete;
  HeldChanges& operator=(const HeldChanges&) = delete;

  // True while a change must be offered to Keep: the filter holds changes,
  // or held ones are still being handed over (false while a kept request is
  // served). A few loads once both have ended.
  bool Holding() const;

  // From a handler: keeps the request being handled, which `serve` answers,
  // and returns true; false when the request is to be served now (the
  // filter stopped holding meanwhile, the request was kept before, or the
  // volume is being detached).
  bool Keep(std::function<void()> serve);

  // The requests kept now.
  size_t Count();

  // Keeps nothing more and hands over what it keeps, as when the filter
  // stops holding (the volume is being detached: nothing would end the
  // wait); waits for its thread.
  void Stop();

 private:
  void AwaitAndHandOver();

  FilterOperations& operations_;
  RequestLoop& loop_;
  std::mutex lock_;
  std::deque<std::function<void()>> kept_;  // guarded by lock_
  bool stopped_ = false;                    // guarded by lock_
  std::thread waiter_;                      // started under lock_
  std::atomic<bool> handingOver_{false};    // set under lock_ from the first kept request until all are handed over
  std::atomic<bool> stopping_{false};
};

}  // namespace zov::platform::filter

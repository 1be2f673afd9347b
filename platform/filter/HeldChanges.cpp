// HeldChanges: the kept requests, and the thread that hands them over.
#include "platform/filter/HeldChanges.h"

#include <chrono>
#include <system_error>

#include "platform/filter/HostTrace.h"

namespace zov::platform::filter {

namespace {

// How long the waiting thread waits at a time before it looks whether the
// volume is being detached.
constexpr std::chrono::milliseconds kStopCheck{100};

// Set while a kept request is being served: it is never kept again.
thread_local bool tlsServingKept = false;

class ServingKept {
 public:
  ServingKept() : saved_(tlsServingKept) { tlsServingKept = true; }
  ~ServingKept() { tlsServingKept = saved_; }
  ServingKept(const ServingKept&) = delete;
  ServingKept& operator=(const ServingKept&) = delete;

 private:
  bool saved_;
};

}  // namespace

bool HeldChanges::Holding() const {
  return !tlsServingKept && (handingOver_.load(std::memory_order_acquire) || operations_.HoldsChanges());
}

bool HeldChanges::Keep(std::function<void()> serve) {
  if (tlsServingKept) return false;
  std::lock_guard hold(lock_);
  if (stopped_ || (!handingOver_.load() && !operations_.HoldsChanges())) return false;
  if (!waiter_.joinable()) {
    try {
      waiter_ = std::thread([this] { AwaitAndHandOver(); });
    } catch (const std::system_error& error) {
      // Nothing would hand the request over: it is served now, unheld.
      HostTrace("ZOVFlt: a change cannot be held (%s); it is served at once\n", error.what());
      return false;
    }
  }
  kept_.push_back(loop_.ForThisRequest([serve = std::move(serve)] {
    ServingKept serving;
    serve();
  }));
  handingOver_.store(true, std::memory_order_release);
  return true;
}

size_t HeldChanges::Count() {
  std::lock_guard hold(lock_);
  return kept_.size();
}

void HeldChanges::Stop() {
  {
    std::lock_guard hold(lock_);
    stopped_ = true;
  }
  stopping_.store(true);
  // No request starts the thread any more.
  if (waiter_.joinable()) waiter_.join();
}

void HeldChanges::AwaitAndHandOver() {
  while (!stopping_.load() && !operations_.AwaitChanges(kStopCheck)) {
  }
  // Handed over outside the lock (a worker may take a task at once); changes
  // that come meanwhile are kept behind, for the next round.
  std::unique_lock hold(lock_);
  while (!kept_.empty()) {
    std::deque<std::function<void()>> inOrder;
    inOrder.swap(kept_);
    hold.unlock();
    for (auto& task : inOrder) loop_.HandOver(std::move(task));
    hold.lock();
  }
  handingOver_.store(false, std::memory_order_release);
}

}  // namespace zov::platform::filter

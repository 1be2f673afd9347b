// RequestLoop: serves one FUSE session with a front thread and workers.
//
// The front thread reads every request and answers the fast ones itself: no
// hand-off to another thread, and after each request it polls the device a
// short while before it sleeps, so that the next request of a caller working
// through many files is taken without the cost of waking a thread (on a
// virtual machine the largest part of a small request). Requests that can
// take long - a copy before an overwrite, a read from the disk, a sync - are
// handed by their handlers to the workers (Defer), so one user's copy never
// stalls the other users of the volume.
//
// When the kernel offers its request ring (see RequestRing) and the host
// asks for it, the ring's threads - one per CPU - take the front thread's
// part: each counts as a front thread, with its own idle work, and the front
// thread only reads what still comes through the device (INIT, FORGET,
// INTERRUPT), sleeping in poll between them.
//
// Threads: Run on the thread that becomes the front; Defer from handlers.
#pragma once

#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/filter/Passthrough.h"
#include "platform/filter/RequestRing.h"

namespace zov::platform::filter {

class RequestLoop {
 public:
  // How long the front thread polls the device for the next request before
  // it sleeps (while it serves every request).
  static constexpr std::chrono::microseconds kSpin{50};

  RequestLoop(fuse_session* session, unsigned workers) : session_(session), workerCount_(workers) {}
  ~RequestLoop();

  // Before Run: serve through the kernel's request ring when `device`'s INIT
  // reply asks for it (asked when this machine can make the rings).
  void OfferRing(KernelPassthrough& device) { ringDevice_ = &device; }

  // Serves until the session ends (unmounted, or fuse_session_exit); the
  // workers finish what was handed to them before it returns. False when the
  // device could not be put in polling mode (nothing was served).
  bool Run();

  // Runs `work` (which answers its request) on a worker.
  void Defer(std::function<void()> work);

  // From a handler: `work` (which answers the request being handled) bound
  // to that request - its ring entry, its timing - so that any thread may
  // hand it to a worker later (HandOver), with no thread waiting meanwhile.
  std::function<void()> ForThisRequest(std::function<void()> work);
  // From any thread: runs `task` (made by ForThisRequest) on a worker, after
  // what was handed over before it; on the calling thread when no workers
  // serve (the loop never ran, or has ended).
  void HandOver(std::function<void()> task);

  // From a handler on the front thread: runs `work` (short, answering
  // nothing) on the front thread once no request waits, so that it costs
  // the caller who waits for the next answer nothing.
  void WhenIdle(std::function<void()> work);

  // True on the front thread of any loop, and on the ring's threads.
  static bool OnFrontThread();

  // Requests served through the kernel's request ring so far.
  uint64_t RingRequests() const;

  // For the ring's threads: while one lives, the calling thread counts as a
  // front thread whose idle work goes to `idleWork`.
  class FrontScope {
   public:
    explicit FrontScope(std::vector<std::function<void()>>& idleWork);
    ~FrontScope();
    FrontScope(const FrontScope&) = delete;
    FrontScope& operator=(const FrontScope&) = delete;
  };
  // Handles one request held in `buffer` on a front thread (timed while
  // measuring).
  void Process(const fuse_buf& buffer);
  // Runs idle work gathered on a front thread.
  static void RunIdleWork(std::vector<std::function<void()>>& work);

  // Diagnostics: from now on, the wall and CPU time of each request's
  // handling on the front thread (or the ring's threads) and on the
  // workers, by operation.
  void MeasureRequests() { measuring_ = true; }
  // One line per operation seen: count and mean microseconds (wall, CPU)
  // on the front thread or the ring's threads ("front"), then on the
  // workers; then how often the front thread slept, and how many requests
  // came through the ring.
  std::string RequestTimes() const;

 private:
  struct Times {
    std::atomic<uint64_t> count{0};
    std::atomic<uint64_t> wallNs{0};
    std::atomic<uint64_t> cpuNs{0};
  };
  static constexpr size_t kOperations = 64;  // FUSE opcodes below this are told apart
  void Work();
  void Count(Times* table, uint32_t opcode, uint64_t wallNs, uint64_t cpuNs);

  fuse_session* session_;
  unsigned workerCount_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  bool workersServe_ = false;  // guarded by lock_: from the workers' start until they are told to end
  std::vector<std::thread> workers_;
  std::vector<std::function<void()>> idleWork_;  // the front thread's own
  KernelPassthrough* ringDevice_ = nullptr;
  std::unique_ptr<RequestRing> ring_;  // lives as long as the loop: workers may still answer into it
  std::atomic<bool> measuring_{false};
  Times front_[kOperations + 1];  // the last row: requests whose operation is not known
  Times deferred_[kOperations + 1];
  std::atomic<uint64_t> sleeps_{0};  // times the front thread stopped polling and slept
};

}  // namespace zov::platform::filter

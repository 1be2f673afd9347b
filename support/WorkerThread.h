// CWorkerThread and EngineWorker: the engine's long-running worker threads.
//
// CWorkerThread is an event-driven thread: it waits on a table of entries and
// calls the callback of an entry when the entry is signalled. Entry 0 is the
// thread's own stop signal; signals are auto-reset (a signal wakes the thread
// once, however often it was given). Stop asks the thread to end, waits for
// it and joins it; a thread is never killed, since a thread ended in the
// middle of a database or a lock would leave the process broken.
//
// EngineWorker is the record every engine worker (driver configuration,
// intake, guard, maintenance) is built on: a run flag, a CWorkerThread, a wake
// entry and a finished flag. Start runs the body once on the worker's thread;
// the body loops on its own, sleeping between passes with SleepUnlessStopped,
// until the run flag is cleared, and the worker sets the finished flag when
// the body returns (or ends by an exception after a stop was asked). A body
// that ends by an exception while it should run is run again: at once
// the first time, then after a pause that doubles from 1 s up to 60 s while
// the failures go on, so a body that fails at every start (a damaged
// database) cannot spin a CPU or flood the log.
//
// Threads: the run flag is written by the owner's thread (RequestStop) and
// read by the worker's; the finished flag the other way round; both are
// atomics. Start, RequestStop, Stop and the destructor belong to the owner's
// thread; the body and the sleeps run on the worker's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Status.h"

namespace zov {

class CWorkerThread {
 public:
  // Called on the worker's thread when its entry was signalled.
  using WorkerCallback = std::function<void()>;

  // Entry 0, the stop signal, is made here; the thread starts at Start.
  CWorkerThread();
  // Stop.
  virtual ~CWorkerThread();

  CWorkerThread(const CWorkerThread&) = delete;
  CWorkerThread& operator=(const CWorkerThread&) = delete;

  // Adds an entry (before Start only) and returns its index (1, 2, ...).
  size_t AddEntry(WorkerCallback callback);

  // Starts the thread; 8 when it cannot be created. Once only.
  Status Start();

  // Signals entry `index`: the thread calls its callback once more.
  void Signal(size_t index);

  // Signals entry 0 and waits for the thread to end. When it has not ended
  // within `patience` (a callback still runs) that is logged and the wait
  // goes on: the thread is joined, never killed or left behind. True when the
  // thread is gone or was never started.
  bool Stop(std::chrono::milliseconds patience = std::chrono::milliseconds(500));

  // True between Start and Stop.
  bool Started() const { return thread_.joinable(); }

  // True when no entry is signalled and no callback runs: nothing more
  // happens on the thread until the next Signal (tests and diagnostics).
  bool Idle() const;

 private:
  void ThreadProc();

  mutable std::mutex lock_;
  std::condition_variable signalled_;
  std::vector<WorkerCallback> callbacks_;  // entry 0 has none
  std::vector<bool> pending_;
  bool calling_ = false;  // a callback runs
  bool ended_ = false;
  std::thread thread_;
};

// The pause after a pass of a worker whose interval setting reads `seconds`:
// that many seconds, but at least one sleep step, so an interval of 0, a
// negative one or a text that is not a number (read as 0) never makes the
// worker spin. Long intervals are capped at a day.
std::chrono::milliseconds PassPause(int64_t seconds);

class EngineWorker {
 public:
  using Body = std::function<void(EngineWorker&)>;

  // The first pause after a failed run of the body, and the longest.
  static constexpr std::chrono::milliseconds kFirstBackOff{1000};
  static constexpr std::chrono::milliseconds kLongestBackOff{60000};

  // `name` appears in log lines about the worker.
  EngineWorker(std::string name, Body body);
  // Stop.
  ~EngineWorker();

  EngineWorker(const EngineWorker&) = delete;
  EngineWorker& operator=(const EngineWorker&) = delete;

  // Sets the run flag, clears the finished flag, starts the thread and runs
  // the body once. Fails (logged) when the thread cannot be made; the worker
  // then counts as finished, so a stop never waits for it.
  Status Start();

  // Clears the run flag and wakes a sleeping body at once.
  void RequestStop();

  // RequestStop, then waits (polling every 200 ms) for the finished flag and
  // ends the thread. Returns at once for a worker never started.
  void Stop();

  // The run flag, e.g. for CBinList::ReduceBin to give up early.
  const std::atomic<bool>& RunFlag() const { return run_; }
  bool ShouldRun() const { return run_.load(std::memory_order_acquire); }
  bool Finished() const { return finished_.load(std::memory_order_acquire); }
  const std::string& Name() const { return name_; }

  // Sleeps `duration` on the worker's thread, ending at once when the run
  // flag is cleared. True when the whole time passed with the flag set.
  bool SleepUnlessStopped(std::chrono::milliseconds duration);

  // How many times the body has been started (tests and diagnostics).
  uint64_t BodyRuns() const { return bodyRuns_.load(); }
  // True when the body neither runs nor is due to run again (tests and
  // diagnostics).
  bool Idle() const { return thread_.Idle(); }

 private:
  void RunBody();

  std::string name_;
  Body body_;
  std::atomic<bool> run_{false};
  std::atomic<bool> finished_{true};
  std::atomic<uint64_t> bodyRuns_{0};
  int consecutiveFailures_ = 0;  // worker's thread only
  std::mutex sleepLock_;
  std::condition_variable sleepWake_;
  CWorkerThread thread_;
  size_t wakeEntry_ = 0;
};

}  // namespace zov

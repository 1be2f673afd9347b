// CWorkerThread and EngineWorker: the signal table, the thread procedure, and
// the run/finished protocol with the back-off after failures.
#include "support/WorkerThread.h"

#include <algorithm>
#include <exception>

#include "Utils/LogData.h"

namespace zov {

namespace {

// The shortest pause PassPause returns, used for any interval below one second, so a worker with a
// zero or negative interval still sleeps between passes.
constexpr std::chrono::milliseconds kSleepStep{500};
// How often Stop rechecks the finished flag while the body winds down after RequestStop.
constexpr std::chrono::milliseconds kFinishedPoll{200};
// One day in seconds; capping here also keeps the multiplication by 1000 in PassPause far from
// int64 overflow.
constexpr int64_t kLongestPassPauseSeconds = 24 * 60 * 60;

}  // namespace

// Entry 0 gets an empty callback: ThreadProc breaks on it before any callback is looked up, so it
// is never called. pending_ runs in step with callbacks_, one flag per index.
CWorkerThread::CWorkerThread() {
  callbacks_.emplace_back();  // entry 0: stop
  pending_.push_back(false);
}

CWorkerThread::~CWorkerThread() { Stop(); }

// The index returned is the size minus one, so the first entry added is 1, and EngineWorker's wake
// entry is that one.
size_t CWorkerThread::AddEntry(WorkerCallback callback) {
  std::lock_guard<std::mutex> guard(lock_);
  callbacks_.push_back(std::move(callback));
  pending_.push_back(false);
  return callbacks_.size() - 1;
}

// A std::thread that cannot be created throws std::system_error; that is turned into a
// kNotEnoughMemory status so the caller gets a status, not an exception.
Status CWorkerThread::Start() {
  if (thread_.joinable()) return Status::Error(win32::kInvalidParameter, "worker thread already started");
  try {
    thread_ = std::thread([this] { ThreadProc(); });
  } catch (const std::system_error& error) {
    return Status::Error(win32::kNotEnoughMemory, std::string("cannot start a worker thread: ") + error.what());
  }
  return Status::Ok();
}

// An index past the table is ignored. Since the flag is a bool, several Signals before the thread
// wakes give one call; the notify comes after the lock is released so the woken thread does not
// block on it at once.
void CWorkerThread::Signal(size_t index) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (index >= pending_.size()) return;
    pending_[index] = true;
  }
  signalled_.notify_one();
}

// The thread holds lock_ at all times except while a callback runs. The flag is cleared before the
// call, so a Signal during the callback (RunBody signalling its own entry) causes one more call on
// the next turn.
void CWorkerThread::ThreadProc() {
  std::unique_lock<std::mutex> guard(lock_);
  while (true) {
    signalled_.wait(guard, [this] { return std::find(pending_.begin(), pending_.end(), true) != pending_.end(); });
    if (pending_[0]) break;  // the stop entry comes first
    // The lowest signalled index is served first; after the check above it is never 0.
    const size_t index = static_cast<size_t>(std::find(pending_.begin(), pending_.end(), true) - pending_.begin());
    pending_[index] = false;
    WorkerCallback& callback = callbacks_[index];
    // calling_ lets Idle report busy while a callback runs even though no flag is set any more.
    calling_ = true;
    guard.unlock();
    if (callback) callback();
    guard.lock();
    calling_ = false;
  }
  pending_[0] = false;
  ended_ = true;
  guard.unlock();
  signalled_.notify_all();
}

// Reads both calling_ and the flags under one lock, so a callback that just cleared its flag still
// counts as work.
bool CWorkerThread::Idle() const {
  std::lock_guard<std::mutex> guard(lock_);
  return !calling_ && std::find(pending_.begin(), pending_.end(), true) == pending_.end();
}

// Returns at once for a thread never started. A timeout of wait_for only logs; join then waits
// however long the callback takes, so the result is always true.
bool CWorkerThread::Stop(std::chrono::milliseconds patience) {
  if (!thread_.joinable()) return true;
  std::unique_lock<std::mutex> guard(lock_);
  pending_[0] = true;
  signalled_.notify_all();
  if (!signalled_.wait_for(guard, patience, [this] { return ended_; })) {
    ZOV_LOG_ERROR("Worker thread did not end within %lld ms; waiting for it", static_cast<long long>(patience.count()));
  }
  guard.unlock();
  thread_.join();
  return true;
}

// Examples: 30 gives 30000 ms; 0 or -5 gives 500 ms; 100000 is capped to 86400 s, giving 86400000
// ms.
std::chrono::milliseconds PassPause(int64_t seconds) {
  if (seconds < 1) return kSleepStep;
  return std::chrono::milliseconds(std::min(seconds, kLongestPassPauseSeconds) * 1000);
}

// Registers RunBody as the first added entry; Start and RunBody signal it to run the body.
EngineWorker::EngineWorker(std::string name, Body body) : name_(std::move(name)), body_(std::move(body)) {
  wakeEntry_ = thread_.AddEntry([this] { RunBody(); });
}

EngineWorker::~EngineWorker() { Stop(); }

// The flags are set before the thread exists, so the body's first ShouldRun already sees true. On
// failure they are put back so Stop's wait for Finished ends at once.
Status EngineWorker::Start() {
  run_.store(true, std::memory_order_release);
  finished_.store(false, std::memory_order_release);
  Status started = thread_.Start();
  if (!started.ok()) {
    ZOV_LOG_ERROR("Cannot start the %s worker: %s", name_.c_str(), started.ToString().c_str());
    run_.store(false, std::memory_order_release);
    finished_.store(true, std::memory_order_release);
    return started;
  }
  thread_.Signal(wakeEntry_);
  return Status::Ok();
}

// The flag is cleared under sleepLock_ so a body between its predicate check and its wait in
// SleepUnlessStopped cannot miss this wake-up.
void EngineWorker::RequestStop() {
  {
    std::lock_guard<std::mutex> guard(sleepLock_);
    run_.store(false, std::memory_order_release);
  }
  sleepWake_.notify_all();
}

void EngineWorker::Stop() {
  RequestStop();
  // The body sets finished_ itself when it returns; Stop polls for it and only then stops the
  // CWorkerThread, so the thread is never asked to end in the middle of the body.
  if (!thread_.Started()) return;
  while (!Finished()) std::this_thread::sleep_for(kFinishedPoll);
  thread_.Stop();
}

// wait_for with a predicate returns the predicate's value, true when a stop was asked, so the
// result is negated: false means a stop cut the sleep short.
bool EngineWorker::SleepUnlessStopped(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> guard(sleepLock_);
  return !sleepWake_.wait_for(guard, duration, [this] { return !ShouldRun(); });
}

// A normal return ends the worker for good; only an exception leads to the rerun decision below.
void EngineWorker::RunBody() {
  bodyRuns_.fetch_add(1);
  const auto started = std::chrono::steady_clock::now();
  try {
    body_(*this);
    consecutiveFailures_ = 0;
    finished_.store(true, std::memory_order_release);
    return;
  } catch (const std::exception& error) {
    ZOV_LOG_ERROR("The %s worker failed and starts again: %s", name_.c_str(), error.what());
  } catch (...) {
    ZOV_LOG_ERROR("The %s worker failed and starts again", name_.c_str());
  }
  // Stopped meanwhile: a rerun would only find the run flag clear and return.
  if (!ShouldRun()) {
    finished_.store(true, std::memory_order_release);
    return;
  }
  // A body that ran a good while before failing starts a new series.
  if (std::chrono::steady_clock::now() - started > kLongestBackOff) consecutiveFailures_ = 0;
  // Example: the first failure reruns at once; the second waits 1000 ms, the third 2000, the
  // seventh 32000; from the eighth, 64000 is capped to 60000 ms. Doublings stop at 6, so the shift
  // stays small.
  ++consecutiveFailures_;
  if (consecutiveFailures_ > 1) {
    const int doublings = std::min(consecutiveFailures_ - 2, 6);
    // A stop during the pause ends the worker instead of rerunning the body.
    if (!SleepUnlessStopped(std::min(kFirstBackOff * (1 << doublings), kLongestBackOff))) {
      finished_.store(true, std::memory_order_release);
      return;
    }
  }
  // Runs on the worker's thread inside the callback; because ThreadProc cleared this entry's flag
  // before the call, the signal sets it again and RunBody runs on the next turn of the loop.
  thread_.Signal(wakeEntry_);
}

}  // namespace zov

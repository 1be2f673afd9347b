#include "platform/filter/RequestLoop.h"
#include "platform/filter/HostTrace.h"

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace zov::platform::filter {

namespace {

thread_local bool tlsFront = false;
thread_local uint32_t tlsOpcode = 0;  // of the request being handled on the front thread
// The idle work of the front thread (or ring thread) this is.
thread_local std::vector<std::function<void()>>* tlsIdleWork = nullptr;

uint64_t Nanoseconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

const char* OperationName(uint32_t opcode) {
  switch (opcode) {
    case FUSE_LOOKUP: return "LOOKUP";
    case FUSE_FORGET: return "FORGET";
    case FUSE_GETATTR: return "GETATTR";
    case FUSE_SETATTR: return "SETATTR";
    case FUSE_UNLINK: return "UNLINK";
    case FUSE_RENAME: return "RENAME";
    case FUSE_RENAME2: return "RENAME2";
    case FUSE_OPEN: return "OPEN";
    case FUSE_READ: return "READ";
    case FUSE_WRITE: return "WRITE";
    case FUSE_RELEASE: return "RELEASE";
    case FUSE_FSYNC: return "FSYNC";
    case FUSE_GETXATTR: return "GETXATTR";
    case FUSE_FLUSH: return "FLUSH";
    case FUSE_INIT: return "INIT";
    case FUSE_OPENDIR: return "OPENDIR";
    case FUSE_READDIR: return "READDIR";
    case FUSE_RELEASEDIR: return "RELEASEDIR";
    case FUSE_CREATE: return "CREATE";
    case FUSE_BATCH_FORGET: return "BATCH_FORGET";
    case FUSE_MKDIR: return "MKDIR";
    default: return nullptr;
  }
}

// How long the front thread sleeps at most before it looks whether the
// session was told to end.
constexpr int kSleepMilliseconds = 500;
// While the ring serves: how often the front thread looks for forgets, and
// for how long after the last one before it sleeps until woken.
constexpr std::chrono::milliseconds kForgetTick{1};
constexpr std::chrono::milliseconds kForgetWindow{100};
// Idle work held at most: beyond, it runs at once even while requests wait.
constexpr size_t kMostIdleWork = 64;

}  // namespace

bool RequestLoop::OnFrontThread() { return tlsFront; }

RequestLoop::FrontScope::FrontScope(std::vector<std::function<void()>>& idleWork) {
  tlsFront = true;
  tlsIdleWork = &idleWork;
}

RequestLoop::FrontScope::~FrontScope() {
  tlsFront = false;
  tlsIdleWork = nullptr;
}

RequestLoop::~RequestLoop() = default;

uint64_t RequestLoop::RingRequests() const { return ring_ ? ring_->Requests() : 0; }

bool RequestLoop::Run() {
  const int fd = fuse_session_fd(session_);
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  FrontScope front(idleWork_);
  // Started here: they take this thread's credentials and capabilities.
  {
    std::lock_guard lock(lock_);
    workersServe_ = workerCount_ > 0;
  }
  for (unsigned i = 0; i < workerCount_; ++i) workers_.emplace_back([this] { Work(); });
  // INIT asks for the ring only when a connection that asked can be told to
  // drop it again (see RequestRing).
  if (ringDevice_ != nullptr) {
    ring_ = RequestRing::Prepare(fd, *this);
    if (ring_) ringDevice_->AskForRing();
  }
  bool ringStarted = false;
  bool ringServes = false;

  fuse_buf buffer{};
  auto lastRequest = std::chrono::steady_clock::now();
  while (!fuse_session_exited(session_)) {
    const int received = fuse_session_receive_buf(session_, &buffer);
    if (received == -EAGAIN) {
      if (!idleWork_.empty()) {
        RunIdleWork(idleWork_);
        continue;
      }
      const auto sinceLast = std::chrono::steady_clock::now() - lastRequest;
      if (ringServes && sinceLast < kForgetWindow) {
        // What comes here now is mostly forgets, which nobody waits for:
        // gathered on a timer while they come, each would otherwise cost
        // its sender the wake-up of this thread on another CPU.
        std::this_thread::sleep_for(kForgetTick);
        continue;
      }
      if (!ringServes && sinceLast < kSpin) continue;
      if (measuring_) sleeps_.fetch_add(1, std::memory_order_relaxed);
      pollfd device{fd, POLLIN, 0};
      poll(&device, 1, kSleepMilliseconds);
      lastRequest = std::chrono::steady_clock::now();  // one more spin after a wake-up
      continue;
    }
    if (received == -EINTR) continue;
    if (received <= 0) break;  // unmounted (ENODEV) or the device failed
    Process(buffer);
    lastRequest = std::chrono::steady_clock::now();
    // Once INIT asked for the ring, the kernel holds every caller until each
    // queue has its entries: the ring starts at once, or is dropped again.
    if (ring_ && !ringStarted && ringDevice_->RingPayloadBytes() > 0) {
      ringStarted = true;
      ringServes = ring_->Start(ringDevice_->RingPayloadBytes());
      if (!ringServes) {
        HostTrace("ZOVFlt: the kernel's request ring could not be set up: requests go through the device\n");
      }
    }
  }
  std::free(buffer.mem);
  if (ring_) ring_->Stop();
  RunIdleWork(idleWork_);
  // The session ends as fuse_session_loop ends it.
  fuse_session_exit(session_);
  {
    std::lock_guard lock(lock_);
    stopping_ = true;
    workersServe_ = false;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
  workers_.clear();
  return true;
}

void RequestLoop::Process(const fuse_buf& buffer) {
  if (measuring_) {
    tlsOpcode = (buffer.flags & FUSE_BUF_IS_FD) == 0 && buffer.mem != nullptr && buffer.size >= 8
                    ? static_cast<const fuse_in_header*>(buffer.mem)->opcode
                    : kOperations;
    const uint64_t wall = Nanoseconds(CLOCK_MONOTONIC), cpu = Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
    fuse_session_process_buf(session_, &buffer);
    Count(front_, tlsOpcode, Nanoseconds(CLOCK_MONOTONIC) - wall, Nanoseconds(CLOCK_THREAD_CPUTIME_ID) - cpu);
  } else {
    fuse_session_process_buf(session_, &buffer);
  }
}

void RequestLoop::Defer(std::function<void()> work) { HandOver(ForThisRequest(std::move(work))); }

std::function<void()> RequestLoop::ForThisRequest(std::function<void()> work) {
  if (measuring_) {
    work = [this, opcode = tlsOpcode, inner = std::move(work)] {
      const uint64_t wall = Nanoseconds(CLOCK_MONOTONIC), cpu = Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
      inner();
      Count(deferred_, opcode, Nanoseconds(CLOCK_MONOTONIC) - wall, Nanoseconds(CLOCK_THREAD_CPUTIME_ID) - cpu);
    };
  }
  // A request taken from the ring is answered into its entry, from whichever
  // thread answers it.
  if (RequestRing::Entry* entry = RequestRing::CurrentEntry()) {
    work = [entry, inner = std::move(work)] {
      RequestRing::AnsweringFor answering(entry);
      inner();
    };
  }
  return work;
}

void RequestLoop::HandOver(std::function<void()> task) {
  {
    std::lock_guard lock(lock_);
    if (workersServe_) {
      queue_.push_back(std::move(task));
      task = nullptr;
    }
  }
  if (task) return task();
  wake_.notify_one();
}

void RequestLoop::WhenIdle(std::function<void()> work) {
  if (tlsIdleWork == nullptr) return work();
  tlsIdleWork->push_back(std::move(work));
  if (tlsIdleWork->size() >= kMostIdleWork) RunIdleWork(*tlsIdleWork);
}

void RequestLoop::RunIdleWork(std::vector<std::function<void()>>& idleWork) {
  // Work may add more: what it adds runs at the next idle moment.
  std::vector<std::function<void()>> work;
  work.swap(idleWork);
  for (auto& item : work) item();
  work.clear();
  if (idleWork.empty()) idleWork.swap(work);  // keeps the capacity
}

void RequestLoop::Work() {
  std::unique_lock lock(lock_);
  while (true) {
    wake_.wait(lock, [&] { return !queue_.empty() || stopping_; });
    if (queue_.empty()) return;
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    work();
    lock.lock();
  }
}

}  // namespace zov::platform::filter

namespace zov::platform::filter {

void RequestLoop::Count(Times* table, uint32_t opcode, uint64_t wallNs, uint64_t cpuNs) {
  Times& row = table[opcode < kOperations ? opcode : kOperations];
  row.count.fetch_add(1, std::memory_order_relaxed);
  row.wallNs.fetch_add(wallNs, std::memory_order_relaxed);
  row.cpuNs.fetch_add(cpuNs, std::memory_order_relaxed);
}

std::string RequestLoop::RequestTimes() const {
  std::string out;
  auto rows = [&](const Times* table, const char* where) {
    for (size_t opcode = 0; opcode <= kOperations; ++opcode) {
      const uint64_t count = table[opcode].count.load();
      if (count == 0) continue;
      const char* name = opcode < kOperations ? OperationName(static_cast<uint32_t>(opcode)) : "(other)";
      char line[160];
      std::snprintf(line, sizeof line, "%-8s %-12s %8llu requests, %7.1f us wall, %7.1f us CPU each\n", where,
                    name != nullptr ? name : std::to_string(opcode).c_str(), static_cast<unsigned long long>(count),
                    static_cast<double>(table[opcode].wallNs.load()) / 1000.0 / static_cast<double>(count),
                    static_cast<double>(table[opcode].cpuNs.load()) / 1000.0 / static_cast<double>(count));
      out += line;
    }
  };
  rows(front_, "front");
  rows(deferred_, "worker");
  out += "front thread slept " + std::to_string(sleeps_.load()) + " times between requests\n";
  if (ring_) out += std::to_string(ring_->Requests()) + " requests through the kernel's request ring\n";
  return out;
}

}  // namespace zov::platform::filter

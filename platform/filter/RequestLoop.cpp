#include "platform/filter/RequestLoop.h"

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
// Idle work held at most: beyond, it runs at once even while requests wait.
constexpr size_t kMostIdleWork = 64;

}  // namespace

bool RequestLoop::OnFrontThread() { return tlsFront; }

bool RequestLoop::Run() {
  const int fd = fuse_session_fd(session_);
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  tlsFront = true;
  // Started here: they take this thread's credentials and capabilities.
  for (unsigned i = 0; i < workerCount_; ++i) workers_.emplace_back([this] { Work(); });

  fuse_buf buffer{};
  auto lastRequest = std::chrono::steady_clock::now();
  while (!fuse_session_exited(session_)) {
    const int received = fuse_session_receive_buf(session_, &buffer);
    if (received == -EAGAIN) {
      if (!idleWork_.empty()) {
        RunIdleWork();
        continue;
      }
      if (std::chrono::steady_clock::now() - lastRequest < kSpin) continue;
      if (measuring_) sleeps_.fetch_add(1, std::memory_order_relaxed);
      pollfd device{fd, POLLIN, 0};
      poll(&device, 1, kSleepMilliseconds);
      lastRequest = std::chrono::steady_clock::now();  // one more spin after a wake-up
      continue;
    }
    if (received == -EINTR) continue;
    if (received <= 0) break;  // unmounted (ENODEV) or the device failed
    if (measuring_) {
      tlsOpcode = (buffer.flags & FUSE_BUF_IS_FD) == 0 && buffer.mem != nullptr && received >= 8
                      ? static_cast<const fuse_in_header*>(buffer.mem)->opcode
                      : kOperations;
      const uint64_t wall = Nanoseconds(CLOCK_MONOTONIC), cpu = Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
      fuse_session_process_buf(session_, &buffer);
      Count(front_, tlsOpcode, Nanoseconds(CLOCK_MONOTONIC) - wall, Nanoseconds(CLOCK_THREAD_CPUTIME_ID) - cpu);
    } else {
      fuse_session_process_buf(session_, &buffer);
    }
    lastRequest = std::chrono::steady_clock::now();
  }
  std::free(buffer.mem);
  RunIdleWork();
  // The session ends as fuse_session_loop ends it.
  fuse_session_exit(session_);
  {
    std::lock_guard lock(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
  workers_.clear();
  tlsFront = false;
  return true;
}

void RequestLoop::Defer(std::function<void()> work) {
  if (measuring_) {
    work = [this, opcode = tlsOpcode, inner = std::move(work)] {
      const uint64_t wall = Nanoseconds(CLOCK_MONOTONIC), cpu = Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
      inner();
      Count(deferred_, opcode, Nanoseconds(CLOCK_MONOTONIC) - wall, Nanoseconds(CLOCK_THREAD_CPUTIME_ID) - cpu);
    };
  }
  {
    std::lock_guard lock(lock_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void RequestLoop::WhenIdle(std::function<void()> work) {
  idleWork_.push_back(std::move(work));
  if (idleWork_.size() >= kMostIdleWork) RunIdleWork();
}

void RequestLoop::RunIdleWork() {
  // Work may add more: what it adds runs at the next idle moment.
  std::vector<std::function<void()>> work;
  work.swap(idleWork_);
  for (auto& item : work) item();
  work.clear();
  if (idleWork_.empty()) idleWork_.swap(work);  // keeps the capacity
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
  return out;
}

}  // namespace zov::platform::filter

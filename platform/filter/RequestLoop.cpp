#include "platform/filter/RequestLoop.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <cstdlib>

namespace zov::platform::filter {

namespace {

thread_local bool tlsFront = false;

// How long the front thread sleeps at most before it looks whether the
// session was told to end.
constexpr int kSleepMilliseconds = 500;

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
      if (std::chrono::steady_clock::now() - lastRequest < kSpin) continue;
      pollfd device{fd, POLLIN, 0};
      poll(&device, 1, kSleepMilliseconds);
      lastRequest = std::chrono::steady_clock::now();  // one more spin after a wake-up
      continue;
    }
    if (received == -EINTR) continue;
    if (received <= 0) break;  // unmounted (ENODEV) or the device failed
    fuse_session_process_buf(session_, &buffer);
    lastRequest = std::chrono::steady_clock::now();
  }
  std::free(buffer.mem);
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
  {
    std::lock_guard lock(lock_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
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

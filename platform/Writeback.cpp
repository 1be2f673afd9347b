#include "platform/Writeback.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace zov::platform {

WritebackStarter::~WritebackStarter() {
  if (!starter_.joinable()) return;
  {
    std::lock_guard guard(lock_);
    ending_ = true;
  }
  wake_.notify_one();
  starter_.join();
}

void WritebackStarter::Written(uint64_t bytes) {
  sinceStart_ += bytes;
  if (sinceStart_ < kStepBytes || unusable_ || path_ == nullptr) return;
  sinceStart_ = 0;
  if (!starter_.joinable()) {
    // Writeback belongs to the file, not to a descriptor: any descriptor of
    // it starts the same writes.
    fd_.reset(open(path_, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd_) {
      unusable_ = true;
      return;
    }
    starter_ = std::thread([this] { Start(); });
  }
  {
    std::lock_guard guard(lock_);
    startAsked_ = true;
  }
  wake_.notify_one();
}

void WritebackStarter::Start() {
  std::unique_lock guard(lock_);
  for (;;) {
    wake_.wait(guard, [this] { return startAsked_ || ending_; });
    if (ending_) return;
    startAsked_ = false;
    guard.unlock();
    // Offset 0 and length 0: the whole file, whatever it has grown to.
    sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    guard.lock();
  }
}

LargeFileRelease::LargeFileRelease(const char* path) {
  // The name is looked at first: most logs removed are small (every last
  // connection's close removes one), and those cost no open and close.
  struct stat info;
  if (path == nullptr || lstat(path, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<uint64_t>(info.st_size) < kLargeBytes) {
    return;
  }
  // A file put in its place meanwhile is only held a moment longer.
  fd_.reset(open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
}

LargeFileRelease::~LargeFileRelease() {
  if (!fd_) return;
  // The thread owns the descriptor; nothing waits for it (the process's
  // exit closes it too).
  std::thread([fd = std::move(fd_)]() mutable { fd.reset(); }).detach();
}

}  // namespace zov::platform

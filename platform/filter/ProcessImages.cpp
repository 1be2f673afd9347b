#include "platform/filter/ProcessImages.h"

#include <iterator>

namespace zov::platform::filter {

Result<std::string> ProcessImages::Of(int32_t pid, uint32_t uid) {
  const auto now = std::chrono::steady_clock::now();
  // Looked at before the path is read: an exec in between leaves an entry
  // that names the earlier file, found stale at the next use.
  Result<ExecutableFile> file = ProcessExecutable(pid);
  if (!file.ok()) return file.status();
  {
    std::lock_guard lock(lock_);
    auto it = entries_.find(pid);
    if (it != entries_.end() && it->second.uid == uid && it->second.file == *file &&
        now - it->second.readAt < kLifetime) {
      return it->second.image;
    }
  }
  Result<std::string> image = ProcessImagePath(pid);
  if (!image.ok()) return image;  // nothing read: never kept
  std::lock_guard lock(lock_);
  if (entries_.size() >= kMostThreads) {
    for (auto it = entries_.begin(); it != entries_.end();) {
      it = now - it->second.readAt >= kLifetime ? entries_.erase(it) : std::next(it);
    }
    if (entries_.size() >= kMostThreads) entries_.clear();
  }
  entries_[pid] = Entry{uid, now, *file, *image};
  return image;
}

}  // namespace zov::platform::filter

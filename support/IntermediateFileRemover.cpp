// Finished folders of the temporary bin: their names, creation and removal,
// and the thread that removes them apart from the intake.
#include "support/IntermediateFileRemover.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>

#include "Utils/LogData.h"
#include "platform/FileInfo.h"
#include "platform/SafePath.h"

namespace zov {

namespace {

// Names, makes and empties the finished folders of the temporary bin, and removes them on a worker
// thread of their own. A finished folder is "Finished-" plus 16 lower-case hex digits.
// CreateFinishedFolder makes one, RemoveFinishedFolder empties and deletes one, and
// CIntermediateFileRemover queues such removals for its thread. The queue, its set of names and
// running_ are shared under lock_, and changed_ wakes both the worker and WaitUntilIdle.
constexpr std::string_view kFinishedPrefix = "Finished-";
constexpr size_t kFinishedDigits = 16;

}  // namespace

bool IsFinishedFolderName(std::string_view name) {
  // The name is exactly 25 characters long; upper-case hex, as in "Finished-00000000000000AB", is
  // refused.
  if (name.size() != kFinishedPrefix.size() + kFinishedDigits || name.substr(0, kFinishedPrefix.size()) != kFinishedPrefix) {
    return false;
  }
  for (char c : name.substr(kFinishedPrefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Result<platform::UniqueFd> CreateFinishedFolder(int tempFolderFd, std::string& name) {
  // Named after the time, so that names do not repeat from pass to pass; a
  // name taken all the same is passed over.
  uint64_t stamp = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  Status made;
  // Up to 16 names are tried, each one nanosecond later. Any failure other than an existing name
  // ends the tries, and after 16 taken names the last already-exists status is returned.
  for (int attempt = 0; attempt < 16; ++attempt, ++stamp) {
    char text[32];
    std::snprintf(text, sizeof text, "%016" PRIx64, stamp);
    name = std::string(kFinishedPrefix) + text;
    // The Location takes over the descriptor it is given, so each try gets a copy and tempFolderFd
    // stays open.
    Result<platform::UniqueFd> parent = platform::DuplicateFd(tempFolderFd);
    if (!parent.ok()) return parent.status();
    made = platform::MakeFolder(platform::Location{std::move(*parent), name}, 0700);
    if (made.ok()) return platform::OpenSubFolder(tempFolderFd, name);
    if (made.code() != win32::kAlreadyExists) break;
  }
  return made;
}

// Answers false only when running turns false while entries are being removed. Every other failure
// is logged (a missing folder or entry is not) and still answers true, so the remover drops the
// name.
bool RemoveFinishedFolder(int tempFolderFd, const std::string& name, const std::atomic<bool>& running) {
  Result<platform::UniqueFd> folder = platform::OpenSubFolder(tempFolderFd, name);
  if (!folder.ok()) {
    if (folder.status().code() != win32::kFileNotFound) {
      ZOV_LOG_ERROR("Deleting file failed: 0x%08x: %s", folder.status().code(), name.c_str());
    }
    return true;
  }
  Result<std::vector<platform::FolderEntry>> entries = platform::ReadFolder(folder->get());
  if (!entries.ok()) {
    ZOV_LOG_ERROR("Deleting file failed: 0x%08x: %s", entries.status().code(), name.c_str());
    return true;
  }
  for (const platform::FolderEntry& entry : *entries) {
    if (!running.load(std::memory_order_relaxed)) return false;
    Status removed = platform::RemoveFileIn(folder->get(), entry.name);
    if (!removed.ok() && removed.code() != win32::kFileNotFound) {
      ZOV_LOG_ERROR("Deleting file failed: 0x%08x: %s/%s", removed.code(), name.c_str(), entry.name.c_str());
    }
  }
  Result<platform::UniqueFd> parent = platform::DuplicateFd(tempFolderFd);
  Status removed = parent.ok() ? platform::RemoveFolder(platform::Location{std::move(*parent), name}) : parent.status();
  if (!removed.ok() && removed.code() != win32::kFileNotFound) {
    ZOV_LOG_ERROR("Deleting file failed: 0x%08x: %s", removed.code(), name.c_str());
  }
  return true;
}

CIntermediateFileRemover::CIntermediateFileRemover() : thread_([this] { Run(); }) {}

// The worker returns as soon as it sees running_ false, so folders still queued stay in place for
// a later pass to list.
CIntermediateFileRemover::~CIntermediateFileRemover() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    running_ = false;
  }
  changed_.notify_all();
  thread_.join();
}

void CIntermediateFileRemover::Remove(int tempFolderFd, const std::string& name) {
  // The queued entry carries its own copy of the descriptor, so the caller may close tempFolderFd
  // before the worker reaches it.
  Result<platform::UniqueFd> temp = platform::DuplicateFd(tempFolderFd);
  if (!temp.ok()) {
    // No descriptor to spare: removed here and now instead.
    RemoveFinishedFolder(tempFolderFd, name, running_);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!queuedNames_.insert(name).second) return;
    queue_.emplace_back(std::move(*temp), name);
  }
  changed_.notify_all();
}

void CIntermediateFileRemover::WaitUntilIdle() {
  std::unique_lock<std::mutex> guard(lock_);
  // Also released when the remover stops, because a removal cut short keeps its name queued.
  changed_.wait(guard, [this] { return queuedNames_.empty() || !running_; });
}

void CIntermediateFileRemover::Run() {
  std::unique_lock<std::mutex> guard(lock_);
  while (true) {
    changed_.wait(guard, [this] { return !queue_.empty() || !running_; });
    if (!running_) return;
    std::pair<platform::UniqueFd, std::string> next = std::move(queue_.front());
    queue_.pop_front();
    // The lock is not held during a removal, so Remove and WaitUntilIdle can proceed meanwhile.
    guard.unlock();
    const bool done = RemoveFinishedFolder(next.first.get(), next.second, running_);
    guard.lock();
    if (done) queuedNames_.erase(next.second);
    changed_.notify_all();
  }
}

}  // namespace zov

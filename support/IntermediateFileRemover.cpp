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

constexpr std::string_view kFinishedPrefix = "Finished-";
constexpr size_t kFinishedDigits = 16;

}  // namespace

bool IsFinishedFolderName(std::string_view name) {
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
  for (int attempt = 0; attempt < 16; ++attempt, ++stamp) {
    char text[32];
    std::snprintf(text, sizeof text, "%016" PRIx64, stamp);
    name = std::string(kFinishedPrefix) + text;
    Result<platform::UniqueFd> parent = platform::DuplicateFd(tempFolderFd);
    if (!parent.ok()) return parent.status();
    made = platform::MakeFolder(platform::Location{std::move(*parent), name}, 0700);
    if (made.ok()) return platform::OpenSubFolder(tempFolderFd, name);
    if (made.code() != win32::kAlreadyExists) break;
  }
  return made;
}

bool RemoveFinishedFolder(int tempFolderFd, const std::string& name, const std::atomic<bool>& running,
                          const std::function<bool()>& giveWay) {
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
    if (!running.load(std::memory_order_relaxed) || (giveWay && giveWay())) return false;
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

CIntermediateFileRemover::~CIntermediateFileRemover() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    running_ = false;
  }
  changed_.notify_all();
  thread_.join();
}

void CIntermediateFileRemover::Remove(int tempFolderFd, const std::string& name) {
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

void CIntermediateFileRemover::Finish(int tempFolderFd, int finishedFolderFd, std::vector<std::string> names) {
  Result<platform::UniqueFd> temp = platform::DuplicateFd(tempFolderFd);
  Result<platform::UniqueFd> finished = platform::DuplicateFd(finishedFolderFd);
  if (!temp.ok() || !finished.ok()) {
    // No descriptor to spare: done here and now instead.
    MoveAll(tempFolderFd, finishedFolderFd, names);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    moves_.push_back(Moves{std::move(*temp), std::move(*finished), std::move(names)});
  }
  changed_.notify_all();
}

void CIntermediateFileRemover::MoveAll(int tempFolderFd, int finishedFolderFd, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    Status done = platform::MoveByLinkAt(tempFolderFd, name, finishedFolderFd, name);
    if (!done.ok() && done.code() != win32::kFileNotFound) done = platform::RemoveFileIn(tempFolderFd, name);
    if (!done.ok() && done.code() != win32::kFileNotFound) {
      ZOV_LOG_ERROR("Deleting file failed: 0x%08x: %s", done.code(), name.c_str());
    }
  }
}

void CIntermediateFileRemover::WaitUntilFinished() {
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait(guard, [this] { return (moves_.empty() && !moving_) || !running_; });
}

void CIntermediateFileRemover::WaitUntilIdle() {
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait(guard, [this] { return (moves_.empty() && !moving_ && queuedNames_.empty()) || !running_; });
}

void CIntermediateFileRemover::Run() {
  std::unique_lock<std::mutex> guard(lock_);
  while (true) {
    changed_.wait(guard, [this] { return !moves_.empty() || !queue_.empty() || !running_; });
    if (!running_) return;
    if (!moves_.empty()) {
      // Moves first: a pass waits for them.
      Moves next = std::move(moves_.front());
      moves_.pop_front();
      moving_ = true;
      guard.unlock();
      MoveAll(next.tempFolder.get(), next.finishedFolder.get(), next.names);
      guard.lock();
      moving_ = false;
      changed_.notify_all();
      continue;
    }
    std::pair<platform::UniqueFd, std::string> next = std::move(queue_.front());
    queue_.pop_front();
    guard.unlock();
    const bool done = RemoveFinishedFolder(next.first.get(), next.second, running_, [this] {
      std::lock_guard<std::mutex> peek(lock_);
      return !moves_.empty();
    });
    guard.lock();
    if (done) {
      queuedNames_.erase(next.second);
    } else if (running_) {
      // Interrupted for moves: taken up again after them.
      queue_.push_front(std::move(next));
    }
    changed_.notify_all();
  }
}

}  // namespace zov

// BinListLock: the one process-wide lock that keeps bin reductions and
// folder-task completion apart. A reduction holds it for its whole run and
// task completion for all of its tasks, so that no task restores or deletes
// a copy while a reduction is choosing copies to give up, and two reductions
// never measure and free the same file system at once.
//
// A plain std::mutex: never take it twice on one thread (a reduction never
// completes tasks and task completion never reduces). Any thread may take
// it; hold it through std::lock_guard or std::unique_lock.
#pragma once

#include <mutex>
#include <shared_mutex>

namespace zov {

// The lock, created on first use and alive until the process ends.
inline std::mutex& BinListLock() {
  static std::mutex lock;
  return lock;
}

// Keeps the removal of empty bin folders away from a folder the intake has
// just made for a kept file and not yet moved the file into: the intake
// holds it shared from making the folders to the move, the removal holds it
// alone for each folder it removes. Never held while waiting for
// BinListLock.
inline std::shared_mutex& BinFolderTreeLock() {
  static std::shared_mutex lock;
  return lock;
}

}  // namespace zov

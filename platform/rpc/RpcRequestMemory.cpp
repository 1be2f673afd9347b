/*
 * Keeps a total and per-caller byte count under one mutex; CallMemory sums one call's takes and
 * gives them all back in Release or its destructor.
 */
#include "platform/rpc/RpcRequestMemory.h"

namespace zov::platform::rpc {

bool RequestMemoryBudget::Take(const std::string& caller, size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t& mine = usedBy_[caller];
  // Subtracting from the bound cannot overflow: with total 100 and 90 used, 20 bytes is refused
  // since 20 > 10.
  if (bytes > total_ - used_ || bytes > perCaller_ - mine) {
    // operator[] above made the entry; a caller holding nothing has it removed, so refusals leave
    // no entries.
    if (mine == 0) usedBy_.erase(caller);
    return false;
  }
  used_ += bytes;
  mine += bytes;
  return true;
}

void RequestMemoryBudget::Give(const std::string& caller, size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto mine = usedBy_.find(caller);
  if (mine == usedBy_.end()) return;
  mine->second -= bytes;
  used_ -= bytes;
  if (mine->second == 0) usedBy_.erase(mine);
}

size_t RequestMemoryBudget::inUse() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return used_;
}

bool CallMemory::Reserve(size_t bytes) {
  if (!budget_.Take(caller_, bytes)) return false;
  taken_ += bytes;
  return true;
}

void CallMemory::Release() {
  if (taken_ > 0) budget_.Give(caller_, taken_);
  taken_ = 0;
}

}  // namespace zov::platform::rpc

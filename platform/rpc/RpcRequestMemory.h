// RpcRequestMemory: how much memory the service's requests may take at once,
// over all callers and for one caller (a local account or a remote
// principal), so that no caller, and no number of callers, can make the
// service take memory without bound.
//
// A request frame is charged its announced length before any of it is read;
// a procedure charges what it will build from the request (an item list's
// names) before it builds it. Charges are held for the call and given back
// when it ends.
//
// Thread-safe.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zov::platform::rpc {

class RequestMemoryBudget {
 public:
  RequestMemoryBudget(size_t total, size_t perCaller) : total_(total), perCaller_(perCaller) {}
  RequestMemoryBudget(const RequestMemoryBudget&) = delete;
  RequestMemoryBudget& operator=(const RequestMemoryBudget&) = delete;

  // Takes `bytes` for `caller`; false (and nothing taken) when either bound
  // would be passed.
  bool Take(const std::string& caller, size_t bytes);
  // Gives back what Take took.
  void Give(const std::string& caller, size_t bytes);

  size_t inUse() const;

 private:
  const size_t total_;
  const size_t perCaller_;
  mutable std::mutex mutex_;
  size_t used_ = 0;
  std::map<std::string, size_t> usedBy_;
};

// What one call has taken from the budget, given back when it ends.
class CallMemory {
 public:
  CallMemory(RequestMemoryBudget& budget, std::string caller)
      : budget_(budget), caller_(std::move(caller)) {}
  ~CallMemory() { Release(); }
  CallMemory(const CallMemory&) = delete;
  CallMemory& operator=(const CallMemory&) = delete;

  // Takes `bytes` more for this call; false when the budget has no room.
  bool Reserve(size_t bytes);
  // Gives back everything taken so far.
  void Release();

 private:
  RequestMemoryBudget& budget_;
  std::string caller_;
  size_t taken_ = 0;
};

}  // namespace zov::platform::rpc

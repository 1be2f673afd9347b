// Cancelling client calls from another thread.
//
// A CallCancel is shared by the thread that makes calls and the thread that
// may end them (a window closing while a server does not answer). While a
// call connects, sends or waits for its reply, its socket is registered
// here; Cancel shuts every registered socket down, which ends a blocked
// connect, send or receive at once, and refuses every later call. A call
// that was cancelled returns 1818.
//
// Any thread. The sockets stay open until their owners close them: a
// socket is unregistered (under the lock) before its owner may close it, so
// Cancel never touches a closed or reused descriptor.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace zov::platform::rpc {

inline constexpr uint32_t kStatusCallCancelled = 1818;  // RPC_S_CALL_CANCELLED

class CallCancel {
 public:
  CallCancel() = default;
  CallCancel(const CallCancel&) = delete;
  CallCancel& operator=(const CallCancel&) = delete;

  // Ends the calls in flight and refuses later ones.
  void Cancel();
  bool cancelled() const;

  // Registers a socket that may block; false (nothing registered) once
  // cancelled.
  bool Register(int fd);
  void Unregister(int fd);

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::vector<int> sockets_;
};

// Keeps a socket registered for one blocking step. A null cancel does
// nothing; `active()` is false when the call was already cancelled.
class CancelRegistration {
 public:
  CancelRegistration(CallCancel* cancel, int fd)
      : cancel_(cancel), fd_(fd), active_(cancel == nullptr || cancel->Register(fd)) {}
  ~CancelRegistration() {
    if (cancel_ != nullptr && active_) cancel_->Unregister(fd_);
  }
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;

  bool active() const { return active_; }

 private:
  CallCancel* cancel_;
  int fd_;
  bool active_;
};

}  // namespace zov::platform::rpc

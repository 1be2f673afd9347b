#include "platform/rpc/RpcCallCancel.h"

#include <sys/socket.h>

#include <algorithm>

namespace zov::platform::rpc {

void CallCancel::Cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  // Shutting a socket down wakes a thread blocked on it in connect, poll,
  // send or recv; the descriptor itself stays its owner's to close.
  for (int fd : sockets_) shutdown(fd, SHUT_RDWR);
}

bool CallCancel::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool CallCancel::Register(int fd) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return false;
  sockets_.push_back(fd);
  return true;
}

void CallCancel::Unregister(int fd) {
  std::lock_guard lock(mutex_);
  const auto found = std::find(sockets_.begin(), sockets_.end(), fd);
  if (found != sockets_.end()) sockets_.erase(found);
}

}  // namespace zov::platform::rpc

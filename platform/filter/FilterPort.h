// FilterPort: the filter's communication port, a Unix stream socket that
// admits one client at a time and only a client whose peer credentials say
// uid 0. A client reads a 4-byte little-endian admission status right after
// connecting (0, access denied, or the connection count limit), then sends
// frames - a 4-byte little-endian length and the message bytes - and reads a
// 4-byte status for each. The port never sends a message of its own.
//
// Threads: one thread of its own accepts and serves; the callbacks run on it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/Status.h"
#include "platform/filter/FilterManager.h"

namespace zov::platform::filter {

class FilterPort {
 public:
  struct Callbacks {
    std::function<void()> connect;     // a client was admitted
    std::function<void()> disconnect;  // the client went away
    std::function<NtStatus(std::string_view message)> message;
  };

  // Frames longer than this are refused and the client is dropped.
  static constexpr uint32_t kMaxMessageLength = 16u << 20;

  // Creates the socket at `path` (root, 0600; a stale socket is replaced) and
  // starts serving.
  static Result<std::unique_ptr<FilterPort>> Create(const std::string& path, Callbacks callbacks);

  // Stops serving, drops the client (calling `disconnect`) and removes the socket.
  void Close();
  ~FilterPort();

 private:
  FilterPort() = default;
  void Serve();
  void ServeClientFrame();
  void DropClient();

  std::string path_;
  Callbacks callbacks_;
  int listenFd_ = -1;
  int clientFd_ = -1;
  int wakeFd_ = -1;
  std::thread thread_;
};

}  // namespace zov::platform::filter

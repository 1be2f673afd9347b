// RPC client runtime: one connection to the engine's RPC service and the
// calls made on it. Failures come back as the RPC statuses callers expect:
// 1722 when nothing answers, 1727 when the request could not be sent, 1726
// when the connection was lost after it was sent (the call may have run:
// never retried), 1783 for a malformed reply, 5 when authentication is
// refused.
//
// A connection belongs to one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/Status.h"
#include "platform/rpc/RpcChannel.h"
#include "platform/rpc/RpcMessage.h"

namespace zov::platform::rpc {

// The client's half of a remote handshake: authenticates the service,
// proves the caller's identity, and sets the channel's seal.
class RemoteHandshake {
 public:
  virtual ~RemoteHandshake() = default;
  virtual Status Establish(RpcChannel& channel) = 0;
};

class RpcClientConnection {
 public:
  // The local service at `socketPath`.
  static Result<std::unique_ptr<RpcClientConnection>> ConnectLocal(const std::string& socketPath);
  // A remote service at `host`:`port`, authenticated by `handshake`.
  static Result<std::unique_ptr<RpcClientConnection>> ConnectRemote(
      const std::string& host, uint16_t port, RemoteHandshake& handshake,
      std::chrono::milliseconds connectTimeout);

  // Calls `procedure` of `interface` with the in parameters `params`.
  // Returns the reply's status; when it is 0, `outs` holds the out
  // parameters (otherwise it is left empty).
  uint32_t Call(const InterfaceId& interface, uint32_t procedure,
                std::span<const uint8_t> params, std::vector<uint8_t>& outs);

  // True once a call found the connection broken.
  bool broken() const { return broken_; }

  RpcChannel& channel() { return *channel_; }

 private:
  explicit RpcClientConnection(std::unique_ptr<RpcChannel> channel)
      : channel_(std::move(channel)) {}

  std::unique_ptr<RpcChannel> channel_;
  bool broken_ = false;
};

}  // namespace zov::platform::rpc

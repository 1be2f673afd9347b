// RPC client runtime: one connection to the engine's RPC service and the
// calls made on it. Failures come back as the RPC statuses callers expect:
// 1722 when nothing answers, 1727 when the request could not be sent, 1726
// when the connection was lost after it was sent (the call may have run:
// never retried), 1783 for a malformed reply, 5 when authentication is
// refused, 1818 when a CallCancel ended the call.
//
// A connection belongs to one thread at a time; its CallCancel may be used
// from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/Status.h"
#include "platform/rpc/RpcCallCancel.h"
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
  // The local service at `socketPath`; a listener whose queue stays full
  // ends the connect after kLocalConnectTimeout (1722), `cancel` at once.
  static Result<std::unique_ptr<RpcClientConnection>> ConnectLocal(const std::string& socketPath,
                                                                   CallCancel* cancel = nullptr);
  // A remote service at `host`:`port`, authenticated by `handshake`, which
  // must end within `connectTimeout`.
  static Result<std::unique_ptr<RpcClientConnection>> ConnectRemote(
      const std::string& host, uint16_t port, RemoteHandshake& handshake,
      std::chrono::milliseconds connectTimeout, CallCancel* cancel = nullptr);

  // A reply (each of its reads) that takes longer than `timeout` ends the
  // call with 1726 and the connection with it; zero waits for ever.
  void SetCallTimeout(std::chrono::milliseconds timeout) { channel_->SetReceiveTimeout(timeout); }
  // The cancel that may end this connection's calls (null: none; not owned).
  void SetCancel(CallCancel* cancel) { cancel_ = cancel; }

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
  CallCancel* cancel_ = nullptr;
  bool broken_ = false;
};

}  // namespace zov::platform::rpc

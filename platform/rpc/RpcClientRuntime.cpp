/*
 * Both connect paths wrap a connected socket in an RpcChannel and attach the caller's CallCancel;
 * the remote path first runs the handshake, which leaves the channel sealed. Call writes one
 * request frame and reads one reply frame whose first four bytes are the status. It maps each
 * transport failure to a status and marks the connection broken, so later calls fail at once. A
 * cancel that has fired wins over every other outcome.
 */
#include "platform/rpc/RpcClientRuntime.h"

#include "platform/rpc/RpcSockets.h"

namespace zov::platform::rpc {

Result<std::unique_ptr<RpcClientConnection>> RpcClientConnection::ConnectLocal(
    const std::string& socketPath, CallCancel* cancel) {
  // Refused before any socket is made.
  if (cancel != nullptr && cancel->cancelled()) {
    return Status::Error(kStatusCallCancelled, "cancelled");
  }
  Result<UniqueFd> fd = rpc::ConnectLocal(socketPath, kLocalConnectTimeout, cancel);
  if (!fd.ok()) return fd.status();
  auto connection = std::unique_ptr<RpcClientConnection>(
      new RpcClientConnection(std::make_unique<RpcChannel>(std::move(fd).value())));
  connection->SetCancel(cancel);
  return connection;
}

Result<std::unique_ptr<RpcClientConnection>> RpcClientConnection::ConnectRemote(
    const std::string& host, uint16_t port, RemoteHandshake& handshake,
    std::chrono::milliseconds connectTimeout, CallCancel* cancel) {
  Result<UniqueFd> fd = ConnectTcp(host, port, connectTimeout, cancel);
  if (!fd.ok()) return fd.status();
  auto channel = std::make_unique<RpcChannel>(std::move(fd).value());
  // Each handshake receive is bounded by the connect time-out.
  channel->SetReceiveTimeout(connectTimeout);
  {
    CancelRegistration registered(cancel, channel->fd());
    if (!registered.active()) return Status::Error(kStatusCallCancelled, "cancelled");
    Status established = handshake.Establish(*channel);
    // A Cancel during the handshake shuts the socket down, so the handshake fails for that reason;
    // the cancel is reported instead.
    if (cancel != nullptr && cancel->cancelled()) {
      return Status::Error(kStatusCallCancelled, "cancelled");
    }
    if (!established.ok()) return established;
  }
  // The handshake's time-out stays until the owner sets the call time-out.
  auto connection =
      std::unique_ptr<RpcClientConnection>(new RpcClientConnection(std::move(channel)));
  connection->SetCancel(cancel);
  return connection;
}

uint32_t RpcClientConnection::Call(const InterfaceId& interface, uint32_t procedure,
                                   std::span<const uint8_t> params, std::vector<uint8_t>& outs) {
  outs.clear();
  if (cancel_ != nullptr && cancel_->cancelled()) return kStatusCallCancelled;
  if (broken_) return kStatusCallFailedDne;
  MessageWriter request;
  // Request: the interface's UUID bytes, its major and minor version, the procedure, then the
  // params unchanged.
  request.PutRaw(interface.uuid);
  request.PutU16(interface.major);
  request.PutU16(interface.minor);
  request.PutU32(procedure);
  request.PutRaw(params);
  // The socket is registered with the cancel while the call may block.
  CancelRegistration registered(cancel_, channel_->fd());
  if (!registered.active()) return kStatusCallCancelled;
  if (!channel_->SendFrame(request.bytes()).ok()) {
    // Once part of a frame may have gone out, the stream can no longer be used for calls.
    broken_ = true;
    return cancel_ != nullptr && cancel_->cancelled() ? kStatusCallCancelled
                                                      : kStatusCallFailedDne;
  }
  // The status apart from the out parameters, which are handed on as they
  // came.
  RpcChannel::Received reply = channel_->ReceiveFrame(kMaxReplyFrame, sizeof(uint32_t));
  if (!reply.ok) {
    broken_ = true;
    if (cancel_ != nullptr && cancel_->cancelled()) return kStatusCallCancelled;
    switch (reply.end) {
      case ReceiveEnd::kTooLarge:
        return kStatusBadStubData;
      case ReceiveEnd::kRefused:
        return kStatusAccessDenied;
      default:
        return kStatusCallFailed;
    }
  }
  if (reply.head.size() < sizeof(uint32_t)) {
    broken_ = true;
    return kStatusBadStubData;
  }
  // Reply status bytes 05 00 00 00 give 5, and outs stays empty; a non-zero status leaves the
  // connection usable.
  const uint32_t status = uint32_t{reply.head[0]} | (uint32_t{reply.head[1]} << 8) |
                          (uint32_t{reply.head[2]} << 16) | (uint32_t{reply.head[3]} << 24);
  if (status == 0) outs = std::move(reply.body);
  return status;
}

}  // namespace zov::platform::rpc

#include "platform/rpc/RpcClientRuntime.h"

#include "platform/rpc/RpcSockets.h"

namespace zov::platform::rpc {

Result<std::unique_ptr<RpcClientConnection>> RpcClientConnection::ConnectLocal(
    const std::string& socketPath) {
  Result<UniqueFd> fd = rpc::ConnectLocal(socketPath);
  if (!fd.ok()) return fd.status();
  return std::unique_ptr<RpcClientConnection>(
      new RpcClientConnection(std::make_unique<RpcChannel>(std::move(fd).value())));
}

Result<std::unique_ptr<RpcClientConnection>> RpcClientConnection::ConnectRemote(
    const std::string& host, uint16_t port, RemoteHandshake& handshake,
    std::chrono::milliseconds connectTimeout) {
  Result<UniqueFd> fd = ConnectTcp(host, port, connectTimeout);
  if (!fd.ok()) return fd.status();
  auto channel = std::make_unique<RpcChannel>(std::move(fd).value());
  channel->SetReceiveTimeout(connectTimeout);
  if (Status established = handshake.Establish(*channel); !established.ok()) return established;
  channel->SetReceiveTimeout(std::chrono::milliseconds(0));
  return std::unique_ptr<RpcClientConnection>(new RpcClientConnection(std::move(channel)));
}

uint32_t RpcClientConnection::Call(const InterfaceId& interface, uint32_t procedure,
                                   std::span<const uint8_t> params, std::vector<uint8_t>& outs) {
  outs.clear();
  if (broken_) return kStatusCallFailedDne;
  MessageWriter request;
  request.PutRaw(interface.uuid);
  request.PutU16(interface.major);
  request.PutU16(interface.minor);
  request.PutU32(procedure);
  request.PutRaw(params);
  if (!channel_->SendFrame(request.bytes()).ok()) {
    broken_ = true;
    return kStatusCallFailedDne;
  }
  // The status apart from the out parameters, which are handed on as they
  // came.
  RpcChannel::Received reply = channel_->ReceiveFrame(kMaxReplyFrame, sizeof(uint32_t));
  if (!reply.ok) {
    broken_ = true;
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
  const uint32_t status = uint32_t{reply.head[0]} | (uint32_t{reply.head[1]} << 8) |
                          (uint32_t{reply.head[2]} << 16) | (uint32_t{reply.head[3]} << 24);
  if (status == 0) outs = std::move(reply.body);
  return status;
}

}  // namespace zov::platform::rpc

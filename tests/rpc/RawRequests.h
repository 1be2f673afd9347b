// Requests written by hand, as a caller that is not our client might send
// them: a request's header, and the status its reply carries.
#pragma once

#include <cstdint>

#include "platform/rpc/InterfaceId.h"
#include "platform/rpc/RpcChannel.h"
#include "platform/rpc/RpcMessage.h"

namespace zov::testing_rpc {

// What StatusOf gives when the connection closed without a reply.
inline constexpr uint32_t kClosed = 0xC105ED;

// A request's header: interface, version and procedure.
inline platform::rpc::MessageWriter Header(const platform::rpc::InterfaceId& interface,
                                           uint32_t procedure) {
  platform::rpc::MessageWriter request;
  request.PutRaw(interface.uuid);
  request.PutU16(interface.major);
  request.PutU16(interface.minor);
  request.PutU32(procedure);
  return request;
}

// The status at the head of a reply's body (little-endian), or kClosed.
inline uint32_t StatusOf(const platform::rpc::RpcChannel::Received& reply) {
  if (!reply.ok || reply.body.size() < 4) return kClosed;
  return uint32_t{reply.body[0]} | (uint32_t{reply.body[1]} << 8) |
         (uint32_t{reply.body[2]} << 16) | (uint32_t{reply.body[3]} << 24);
}

}  // namespace zov::testing_rpc

// What a caller of the service does in the RPC tests: raw requests on a
// channel, and reading a kept file whole. Shared by the tests and by the
// helper program that makes such calls as another user (RpcUserMain.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/RpcInterfaces.h"
#include "client/calls/ClientCalls.h"
#include "platform/rpc/RpcChannel.h"
#include "platform/rpc/RpcMessage.h"
#include "platform/rpc/RpcSockets.h"

namespace zov::testing_rpc {

// The status a raw request gets when no reply came.
inline constexpr uint32_t kNoReply = 0xC105ED;

// A request's header: interface, version and procedure.
inline platform::rpc::MessageWriter Header(const platform::rpc::InterfaceId& interface, uint32_t procedure) {
  platform::rpc::MessageWriter request;
  request.PutRaw(interface.uuid);
  request.PutU16(interface.major);
  request.PutU16(interface.minor);
  request.PutU32(procedure);
  return request;
}

// The status that opens a reply's body.
inline uint32_t StatusOf(const platform::rpc::RpcChannel::Received& reply) {
  if (!reply.ok || reply.body.size() < 4) return kNoReply;
  return uint32_t{reply.body[0]} | (uint32_t{reply.body[1]} << 8) | (uint32_t{reply.body[2]} << 16) |
         (uint32_t{reply.body[3]} << 24);
}

// Sends a request with no arguments to procedure `procedure` of `interface`
// on the local socket `path`; the reply's status.
inline uint32_t CallLocal(const std::string& path, const platform::rpc::InterfaceId& interface, uint32_t procedure) {
  Result<platform::UniqueFd> fd = platform::rpc::ConnectLocal(path);
  if (!fd.ok()) return kNoReply;
  platform::rpc::RpcChannel channel(std::move(fd).value());
  if (!channel.SendFrame(Header(interface, procedure).bytes()).ok()) return kNoReply;
  return StatusOf(channel.ReceiveFrame(1 << 20));
}

// A call that any served connection answers at once: a procedure number
// the interface does not have (1745); kNoReply when the connection was not
// served.
inline uint32_t Probe(platform::rpc::RpcChannel& channel) {
  if (!channel.SendFrame(Header(kBinQueryInterface, 99).bytes()).ok()) return kNoReply;
  return StatusOf(channel.ReceiveFrame(1 << 20));
}

inline uint32_t ProbeLocal(const std::string& path) { return CallLocal(path, kBinQueryInterface, 99); }

// Reads the whole kept file `uniqueName` of /docs/ as the system's client
// does; the status of the first failing call, else 0. `reads` counts the
// read calls.
inline uint32_t FetchBinFile(const std::string& volume, const std::string& uniqueName, std::string& content,
                             int* reads = nullptr) {
  std::unique_ptr<CRpcBinding> binding = MakeFileTransferBinding("");
  BinFileHandle handle{};
  uint32_t low = 0, high = 0;
  if (uint32_t opened = RemoteOpenBinFile(*binding, volume, "/docs/", "x", uniqueName, handle, low, high);
      opened != 0) {
    return opened;
  }
  content.clear();
  std::vector<uint8_t> chunk;
  do {
    if (uint32_t read = RemoteReadBinFile(*binding, handle, binfiletransfer::kReadChunkSize, chunk); read != 0) {
      return read;
    }
    content.append(chunk.begin(), chunk.end());
    if (reads) ++*reads;
  } while (chunk.size() == static_cast<size_t>(binfiletransfer::kReadChunkSize));
  if (content.size() != (uint64_t{high} << 32 | low)) return 0xBAD;
  return RemoteCloseBinFile(*binding, handle);
}

}  // namespace zov::testing_rpc

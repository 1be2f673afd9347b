// What a caller of the service does in the RPC tests: raw requests on a
// local socket, and reading a kept file whole. Shared by the tests and by the
// helper program that makes such calls as another user (RpcUserMain.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/RpcInterfaces.h"
#include "client/calls/ClientCalls.h"
#include "platform/rpc/RpcChannel.h"
#include "platform/rpc/RpcSockets.h"
#include "tests/rpc/RawRequests.h"

namespace zov::testing_rpc {

// Sends a request with no arguments to procedure `procedure` of `interface`
// on the local socket `path`; the reply's status.
inline uint32_t CallLocal(const std::string& path, const platform::rpc::InterfaceId& interface, uint32_t procedure) {
  Result<platform::UniqueFd> fd = platform::rpc::ConnectLocal(path);
  if (!fd.ok()) return kClosed;
  platform::rpc::RpcChannel channel(std::move(fd).value());
  if (!channel.SendFrame(Header(interface, procedure).bytes()).ok()) return kClosed;
  return StatusOf(channel.ReceiveFrame(1 << 20));
}

// A call that any served connection answers at once: a procedure number
// the interface does not have (1745); kClosed when the connection was not
// served.
inline uint32_t Probe(platform::rpc::RpcChannel& channel) {
  if (!channel.SendFrame(Header(kBinQueryInterface, 99).bytes()).ok()) return kClosed;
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

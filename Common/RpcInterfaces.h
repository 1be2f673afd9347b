// The engine's three RPC interfaces, as both ends name them: their UUIDs,
// version 1.0, procedure numbers, and the layout of each procedure's
// parameters in our framing (see platform/rpc/RpcMessage.h for the
// encodings: text = u32 length + UTF-8, bytes = u32 length + bytes,
// long = i32, handle = 16 bytes).
//
// BinQuery (bin queries and settings):
//   0 RpcResolvePath       in text path                 -> long; out text volume, text path on volume
//   1 RpcGetBinItems       in text volume, folder, search -> out bytes item wire buffer
//   2 RpcGetBinListProperties in text volume, folder, search -> long; out bytes folder summary
//   3 RpcGetSubDirs        in text volume, folder, search -> out bytes sub-folder names
//                          (UTF-16LE, each name escaped and followed by "\n", then a NUL)
//   4 RpcGetBins           -> long; out bytes bins XML (UTF-16LE)
//   5 RpcSetSettings       in text volume, bytes settings XML (UTF-16LE) -> long
//   6 RpcGetSettings       in text volume -> long; out bytes settings XML (UTF-16LE)
// BinFileTransfer (reading a kept file):
//   0 RpcOpenBinFile       in text volume, folder, file name, unique name
//                          -> out handle, u32 size low, u32 size high
//   1 RpcReadBinFile       in handle, long count (0..524289) -> out bytes read (0 at the end)
//   2 RpcCloseBinFile      in handle -> out handle (null)
// BinRestore (restore and delete):
//   0 RpcRestoreItems      in text volume, base folder, destination, bytes items -> long
//   1 RpcRestoreFolder     in text volume, folder, search, destination
//   2 RpcEmptyBinFolder    in text volume, folder, extra text (criteria of the search emptied)
//   3 RpcDeleteItems       in text volume, bytes items -> long
//
// A procedure's `long` result, when nonzero, travels as the reply status
// alone, like a raised code; out parameters follow only a status of 0.
// RpcRestoreItems and RpcDeleteItems act on every item they may and answer
// 0 only when every item was done; otherwise the code of the first item
// that was not (5 when the service refused it), the others being done all
// the same. An item the caller may not list counts as one no longer kept.
#pragma once

#include <cstdint>

#include "platform/rpc/InterfaceId.h"

namespace zov {

inline constexpr platform::rpc::InterfaceId kBinQueryInterface =
    platform::rpc::MakeInterfaceId("cbce3eb3-0074-4d93-bbb4-4a48f4007db0", 1, 0);
inline constexpr platform::rpc::InterfaceId kBinFileTransferInterface =
    platform::rpc::MakeInterfaceId("cbce3eb4-0074-4d93-bbb4-4a48f4007db0", 1, 0);
inline constexpr platform::rpc::InterfaceId kBinRestoreInterface =
    platform::rpc::MakeInterfaceId("cbce3eb5-0074-4d93-bbb4-4a48f4007db0", 1, 0);

namespace binquery {
inline constexpr uint32_t kResolvePath = 0;
inline constexpr uint32_t kGetBinItems = 1;
inline constexpr uint32_t kGetBinListProperties = 2;
inline constexpr uint32_t kGetSubDirs = 3;
inline constexpr uint32_t kGetBins = 4;
inline constexpr uint32_t kSetSettings = 5;
inline constexpr uint32_t kGetSettings = 6;
inline constexpr uint32_t kProcedureCount = 7;
inline constexpr const char* kNames[kProcedureCount] = {
    "RpcResolvePath", "RpcGetBinItems", "RpcGetBinListProperties", "RpcGetSubDirs",
    "RpcGetBins",     "RpcSetSettings", "RpcGetSettings"};
}  // namespace binquery

namespace binfiletransfer {
inline constexpr uint32_t kOpenBinFile = 0;
inline constexpr uint32_t kReadBinFile = 1;
inline constexpr uint32_t kCloseBinFile = 2;
inline constexpr uint32_t kProcedureCount = 3;
inline constexpr const char* kNames[kProcedureCount] = {"RpcOpenBinFile", "RpcReadBinFile",
                                                        "RpcCloseBinFile"};
// The most one read returns, and what the system's client asks for.
inline constexpr int32_t kReadBufferSize = 524289;
inline constexpr int32_t kReadChunkSize = 524288;
}  // namespace binfiletransfer

namespace binrestore {
inline constexpr uint32_t kRestoreItems = 0;
inline constexpr uint32_t kRestoreFolder = 1;
inline constexpr uint32_t kEmptyBinFolder = 2;
inline constexpr uint32_t kDeleteItems = 3;
inline constexpr uint32_t kProcedureCount = 4;
inline constexpr const char* kNames[kProcedureCount] = {"RpcRestoreItems", "RpcRestoreFolder",
                                                        "RpcEmptyBinFolder", "RpcDeleteItems"};
}  // namespace binrestore

// The service's TCP port (the interfaces' endpoint "32801").
inline constexpr uint16_t kRpcTcpPort = 32801;

}  // namespace zov

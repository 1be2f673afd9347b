// The client calls: one function per operation of the engine's RPC service,
// shared by the desktop client and the file-manager extension. No user
// interface here.
//
// Host is the machine whose service is asked: empty means "localhost", the
// local service. Volume is a volume's GUID name (Volume{GUID}) on that
// machine; folder a folder path on it ("/docs/", "/" for the root); search a
// criteria text (empty for none).
//
// Every call returns a 32-bit status and never throws: the procedure's
// result, 0 for a procedure without one that completed, or the code of the
// failure (raised by the service, e.g. 5 access denied or 4312 no such
// volume, or the RPC status of the transport: 1722 when nothing answers,
// 1726 when the connection was lost, 1783 for a malformed answer). A call
// that fails leaves its out arguments unchanged (RemoteGetSettings may have
// loaded part of a malformed text).
//
// Each call but the file transfer makes one call on a binding of its own,
// so calls may run on several threads at once. Each takes an optional
// CallCancel through which another thread ends it (1818); a silent reply
// ends it after the binding's call time-out (1726). The file transfer keeps one
// binding (and its connection) for the open, the reads and the close.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Common/BinFolderSummary.h"
#include "Common/BinItemList.h"
#include "Common/SLVins.h"
#include "Common/SettingsXML.h"
#include "client/calls/RpcBinding.h"
#include "platform/rpc/RpcMessage.h"

namespace zov {

using CallCancel = platform::rpc::CallCancel;

// The path `path` of the host's machine as a volume and the path on it.
uint32_t RemoteResolvePath(std::string_view host, std::string_view path, std::string& volume,
                           std::string& pathOnVolume,
                   CallCancel* cancel = nullptr);

// The kept items of a folder (search empty) or of a search below it that
// the caller may read. The folder gets a "/" at its end and its front when
// missing. On 0 the list is cleared and refilled.
uint32_t RemoteGetBinItems(std::string_view host, std::string_view volume,
                           std::string_view folder, std::string_view search, CBinItemList& items,
                   CallCancel* cancel = nullptr);

// The summary of a folder or a search (folder as for RemoteGetBinItems).
uint32_t RemoteGetBinListProperties(std::string_view host, std::string_view volume,
                                    std::string_view folder, std::string_view search,
                                    BinFolderSummary& summary,
                   CallCancel* cancel = nullptr);

// The sub-folders of a folder that hold items, appended to `names` (the
// folder is sent unchanged; the array is not emptied first).
uint32_t RemoteGetSubDirs(std::string_view host, std::string_view volume,
                          std::string_view folder, std::string_view search,
                          std::vector<std::string>& names,
                   CallCancel* cancel = nullptr);

// The host's bins: on 0 the volumes `bins` held are removed and the bins XML
// read into it (a text that is not well formed leaves the records read
// before the fault; not reported).
uint32_t RemoteGetBins(std::string_view host, SLVins& bins,
                   CallCancel* cancel = nullptr);

// Sends a volume's settings (needs an administrator on the host).
uint32_t RemoteSetSettings(std::string_view host, std::string_view volume,
                           const CSettingsXML& settings,
                   CallCancel* cancel = nullptr);

// A volume's settings; on 0 the result is that of loading the text (13 for
// a text that is not well formed or holds no settings).
uint32_t RemoteGetSettings(std::string_view host, std::string_view volume, CSettingsXML& settings,
                   CallCancel* cancel = nullptr);

// Restores / deletes the listed items (identified by unique name). An empty
// list returns 0 without connecting.
uint32_t RemoteRestoreItems(std::string_view host, std::string_view volume,
                            std::string_view baseFolder, std::string_view destination,
                            const CBinItemList& items,
                   CallCancel* cancel = nullptr);
uint32_t RemoteDeleteItems(std::string_view host, std::string_view volume,
                           const CBinItemList& items,
                   CallCancel* cancel = nullptr);

// Queues the restore / the emptying of a folder (or of what `search` /
// `extra`, a criteria text, finds below it). 0 once queued.
uint32_t RemoteRestoreFolder(std::string_view host, std::string_view volume,
                             std::string_view folder, std::string_view search,
                             std::string_view destination,
                   CallCancel* cancel = nullptr);
uint32_t RemoteEmptyBinFolder(std::string_view host, std::string_view volume,
                              std::string_view folder, std::string_view extra,
                   CallCancel* cancel = nullptr);

// --- Reading a kept file (BinFileTransfer) ---
using BinFileHandle = platform::rpc::ContextHandle;

// The binding for the file transfer with `host` (kept for a whole transfer).
std::unique_ptr<CRpcBinding> MakeFileTransferBinding(std::string_view host);

// Opens a kept file; on 0 `handle` names it and `size` is its length (both
// halves 0xFFFFFFFF when the service could not tell).
uint32_t RemoteOpenBinFile(CRpcBinding& binding, std::string_view volume, std::string_view folder,
                           std::string_view fileName, std::string_view uniqueName,
                           BinFileHandle& handle, uint32_t& sizeLow, uint32_t& sizeHigh);

// Reads up to `count` bytes (at most 524289) into `data`; fewer at the end,
// none after it.
uint32_t RemoteReadBinFile(CRpcBinding& binding, const BinFileHandle& handle, int32_t count,
                           std::vector<uint8_t>& data);

// Closes the file; `handle` becomes null in any case.
uint32_t RemoteCloseBinFile(CRpcBinding& binding, BinFileHandle& handle);

// "/" at the end and at the front of a folder when missing ("" gives "/").
std::string NormalizeRemoteFolder(std::string_view folder);

}  // namespace zov

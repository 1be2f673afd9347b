// BinFileTransfer: reading one kept file as its caller, through a context
// handle of the caller's connection.
//
// Linux has no share modes: a copy that the reduction or a delete removes
// while a client reads it goes on being read from the open descriptor.
#include <memory>
#include <string>

#include "BinStore/BinList.h"
#include "Common/RpcInterfaces.h"
#include "platform/CallerOpen.h"
#include "platform/FileHandle.h"
#include "platform/SafePath.h"
#include "platform/Text.h"
#include "Utils/LogData.h"
#include "support/RpcProcedureSupport.h"
#include "support/RpcProcedures.h"

namespace zov {

namespace {

using platform::rpc::CallContext;
using platform::rpc::ContextHandle;
using platform::rpc::MessageReader;
using platform::rpc::MessageWriter;
using platform::rpc::RpcFault;

// The open stored copy behind a context handle; closed when the handle is
// closed or its connection ends.
struct KeptFile {
  platform::UniqueFd fd;
};

uint32_t OpenBinFile(CallContext& call, MessageReader& in, MessageWriter& out) {
  const std::string volumeName = in.ReadText();
  const std::string folder = in.ReadText();
  [[maybe_unused]] const std::string fileName = in.ReadText();
  const std::string uniqueName = in.ReadText();
  in.ExpectEnd();
  Result<CVolumes::CVolume> volume = rpcsupport::FindCoveredVolume(volumeName);
  if (!volume.ok()) throw RpcFault(volume.status().code());
  const std::string guidName = volume->GetGuidName();

  CBinItemList items;
  CBinList bin(guidName);
  bin.SetStopFlag(&call.stopping);
  const Status found = bin.GetItemsFromSearch(
      folder, "UniqueName:" + platform::EscapeSeparators(uniqueName, "|"), items, nullptr);
  if (!found.ok() || items.empty()) throw RpcFault(win32::kFileNotFound);
  const CBinListItem& item = items[0];
  // The stored descriptor decides first, as it does for the listing; an item
  // the caller may not list is answered as a missing one, so that the answer
  // never tells that it exists.
  if (!call.caller.privileged() && !call.caller.backup() && !bin.CanRead(call.caller, item)) {
    throw RpcFault(win32::kFileNotFound);
  }
  Result<std::string> path = item.GetBinFilePath(guidName);
  if (!path.ok()) {
    ZOV_LOG_ERROR("RpcOpenBinFile: refused stored path of %s - 0x%08x", uniqueName.c_str(),
                  path.status().code());
    throw RpcFault(win32::kFileNotFound);
  }
  Result<platform::Location> at = platform::ResolvePath(*path);
  if (!at.ok()) {
    ZOV_LOG_ERROR("RpcOpenBinFile: (%s) cannot be reached - 0x%08x", path->c_str(),
                  at.status().code());
    throw RpcFault(win32::kFileNotFound);
  }
  Result<platform::UniqueFd> fd = platform::OpenForReadingAs(*at, call.caller);
  if (!fd.ok()) {
    const uint32_t code = fd.status().code();
    // A link or a mount point where the copy should be is a damaged bin.
    throw RpcFault(code == win32::kCantResolveFilename || code == win32::kNotSameDevice
                       ? win32::kFileNotFound
                       : code);
  }
  uint32_t low = 0xFFFFFFFF, high = 0xFFFFFFFF;
  if (Result<uint64_t> length = platform::FileLength(fd->get()); length.ok()) {
    low = static_cast<uint32_t>(*length);
    high = static_cast<uint32_t>(*length >> 32);
  }
  auto file = std::make_shared<KeptFile>();
  file->fd = std::move(fd).value();
  Result<ContextHandle> handle = call.handles.Issue(call.interface, std::move(file));
  if (!handle.ok()) throw RpcFault(handle.status().code());
  out.PutHandle(*handle);
  out.PutU32(low);
  out.PutU32(high);
  return 0;
}

uint32_t ReadBinFile(CallContext& call, MessageReader& in, MessageWriter& out) {
  const ContextHandle handle = in.ReadHandle();
  const int32_t count = in.ReadI32();
  in.ExpectEnd();
  if (count < 0 || count > binfiletransfer::kReadBufferSize) {
    throw RpcFault(win32::kInvalidParameter);
  }
  auto file = std::static_pointer_cast<KeptFile>(call.handles.Find(handle, call.interface));
  if (!file) throw RpcFault(win32::kInvalidHandle);
  // The reply is built in place: length, then exactly the bytes read.
  std::vector<uint8_t>& bytes = out.bytes();
  const size_t lengthAt = bytes.size();
  out.PutU32(0);
  const size_t dataAt = bytes.size();
  bytes.resize(dataAt + static_cast<size_t>(count));
  size_t done = 0;
  // Fill the whole request unless the file ends: a short reply means the end.
  while (done < static_cast<size_t>(count)) {
    Result<size_t> got =
        platform::ReadFileData(file->fd.get(), bytes.data() + dataAt + done,
                               static_cast<size_t>(count) - done);
    if (!got.ok()) throw RpcFault(got.status().code());
    if (*got == 0) break;
    done += *got;
  }
  bytes.resize(dataAt + done);
  for (int i = 0; i < 4; ++i) bytes[lengthAt + i] = static_cast<uint8_t>(done >> (8 * i));
  return 0;
}

uint32_t CloseBinFile(CallContext& call, MessageReader& in, MessageWriter& out) {
  const ContextHandle handle = in.ReadHandle();
  in.ExpectEnd();
  if (!call.handles.Close(handle, call.interface)) throw RpcFault(win32::kInvalidHandle);
  out.PutHandle(ContextHandle{});
  return 0;
}

uint32_t Dispatch(CallContext& call, uint32_t procedure, MessageReader& in, MessageWriter& out) {
  switch (procedure) {
    case binfiletransfer::kOpenBinFile:
      return OpenBinFile(call, in, out);
    case binfiletransfer::kReadBinFile:
      return ReadBinFile(call, in, out);
    case binfiletransfer::kCloseBinFile:
      return CloseBinFile(call, in, out);
    default:
      return platform::rpc::kStatusProcedureOutOfRange;
  }
}

}  // namespace

RpcInterfaceSpec BinFileTransferInterfaceSpec() {
  return RpcInterfaceSpec{kBinFileTransferInterface, binfiletransfer::kProcedureCount, Dispatch};
}

}  // namespace zov

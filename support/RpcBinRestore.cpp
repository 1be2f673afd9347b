// BinRestore: the write side of the service (restore and delete of item
// lists, and the folder tasks).
#include <optional>
#include <string>
#include <utility>

#include "BinStore/BinList.h"
#include "Common/RpcInterfaces.h"
#include "support/RpcProcedureSupport.h"
#include "support/RpcProcedures.h"

namespace zov {

namespace {

using platform::rpc::CallContext;
using platform::rpc::MessageReader;
using platform::rpc::MessageWriter;
using platform::rpc::RpcFault;

// What one item read from a client's list takes in memory, its texts
// included, charged before the list is read.
constexpr size_t kItemMemory = 400;

// Reads a client's item wire buffer, once the call's request memory has room
// for its items (14 otherwise: a list of many small records would take many
// times its own size). A damaged buffer is refused whole (13) so that no item
// of a half-read request is acted on.
Result<CBinItemList> ReadItems(CallContext& call, std::span<const uint8_t> blob) {
  const size_t records = CBinItemList::CountBlobRecords(blob);
  if (records > SIZE_MAX / kItemMemory || !call.memory.Reserve(records * kItemMemory)) {
    return Status::Error(win32::kOutOfMemory, "item list too large for the request memory");
  }
  CBinItemList items;
  if (Status read = items.FromBlob(blob, DamagedBlob::kRejectAll); !read.ok()) {
    return Status::Error(win32::kInvalidData, "damaged item list");
  }
  return items;
}

// The start a restore and a delete of items share. Gives the answer to
// return at once - 13 for a damaged buffer, 0 for an empty list (whatever
// the volume), 4312 for an unknown volume - or nullopt with the items and
// the volume's GUID name filled in.
std::optional<uint32_t> ReadItemRequest(CallContext& call, const std::string& volumeName, std::span<const uint8_t> blob,
                                        CBinItemList& items, std::string& volumeGuidName) {
  Result<CBinItemList> read = ReadItems(call, blob);
  if (!read.ok()) return read.status().code();
  if (read->empty()) return 0;
  Result<CVolumes::CVolume> volume = rpcsupport::FindCoveredVolume(volumeName);
  if (!volume.ok()) return volume.status().code();
  items = std::move(*read);
  volumeGuidName = volume->GetGuidName();
  return std::nullopt;
}

uint32_t RestoreItems(CallContext& call, MessageReader& in) {
  const std::string volumeName = in.ReadText();
  const std::string baseFolder = in.ReadText();
  const std::string destination = in.ReadText();
  std::span<const uint8_t> blob = in.ReadBytesView(platform::rpc::kMaxRequestFrame);
  in.ExpectEnd();
  CBinItemList items;
  std::string volume;
  if (std::optional<uint32_t> answer = ReadItemRequest(call, volumeName, blob, items, volume)) return *answer;
  CBinList bin(volume);
  bin.SetStopFlag(&call.stopping);
  return bin.RestoreFiles(items, baseFolder, destination, &call.caller).code();
}

uint32_t DeleteItems(CallContext& call, MessageReader& in) {
  const std::string volumeName = in.ReadText();
  std::span<const uint8_t> blob = in.ReadBytesView(platform::rpc::kMaxRequestFrame);
  in.ExpectEnd();
  CBinItemList items;
  std::string volume;
  if (std::optional<uint32_t> answer = ReadItemRequest(call, volumeName, blob, items, volume)) return *answer;
  CBinList bin(volume);
  bin.SetStopFlag(&call.stopping);
  return bin.DeleteFiles(items, &call.caller).code();
}

// Raises the task's failure; success answers at once, before anything runs.
// A failure of the catalogue reaches the client as SQLite's own code, which
// the client shows as it stands.
void RaiseIfFailed(const Status& queued) {
  if (queued.ok()) return;
  throw RpcFault(queued.kind() == StatusKind::kSqlite ? static_cast<uint32_t>(queued.sqliteCode()) : queued.code());
}

uint32_t RestoreFolder(CallContext& call, MessageReader& in) {
  const std::string volumeName = in.ReadText();
  const std::string folder = in.ReadText();
  const std::string search = in.ReadText();
  const std::string destination = in.ReadText();
  in.ExpectEnd();
  CBinList bin(rpcsupport::VolumeOrRaise(volumeName));
  bin.SetStopFlag(&call.stopping);
  RaiseIfFailed(bin.RestoreFolder(folder, search, destination, &call.caller));
  return 0;
}

uint32_t EmptyBinFolder(CallContext& call, MessageReader& in) {
  const std::string volumeName = in.ReadText();
  const std::string folder = in.ReadText();
  const std::string extra = in.ReadText();
  in.ExpectEnd();
  CBinList bin(rpcsupport::VolumeOrRaise(volumeName));
  bin.SetStopFlag(&call.stopping);
  RaiseIfFailed(bin.EmptyBinFolder(folder, extra, &call.caller));
  return 0;
}

uint32_t Dispatch(CallContext& call, uint32_t procedure, MessageReader& in, MessageWriter&) {
  switch (procedure) {
    case binrestore::kRestoreItems:
      return RestoreItems(call, in);
    case binrestore::kRestoreFolder:
      return RestoreFolder(call, in);
    case binrestore::kEmptyBinFolder:
      return EmptyBinFolder(call, in);
    case binrestore::kDeleteItems:
      return DeleteItems(call, in);
    default:
      return platform::rpc::kStatusProcedureOutOfRange;
  }
}

}  // namespace

RpcInterfaceSpec BinRestoreInterfaceSpec() {
  return RpcInterfaceSpec{kBinRestoreInterface, binrestore::kProcedureCount, Dispatch};
}

}  // namespace zov

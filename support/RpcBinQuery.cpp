// BinQuery: the read side of the service (path mapping, listings, summary,
// sub-folders, the bins, and a volume's settings).
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "Common/BinFolderNames.h"
#include "BinStore/BinList.h"
#include "Common/RpcInterfaces.h"
#include "Common/SLVins.h"
#include "BinStore/SettingsExchange.h"
#include "Common/Utf16Bytes.h"
#include "platform/FileInfo.h"
#include "platform/LargeMemory.h"
#include "platform/SafePath.h"
#include "platform/Text.h"
#include "support/RpcProcedureSupport.h"
#include "support/RpcProcedures.h"
#include "support/SharePath.h"

namespace zov {

namespace {

using platform::rpc::CallContext;
using platform::rpc::MessageReader;
using platform::rpc::MessageWriter;
using platform::rpc::RpcFault;

// True when the volume's catalogue file exists (a regular file, reached
// without following a link).
bool CatalogueExists(const std::string& volume) {
  Result<platform::Location> at =
      platform::ResolvePath(BinFolderPath(volume) + "/" + std::string(kCatalogueFileName));
  if (!at.ok()) return false;
  Result<platform::FileInfo> info = platform::FileInfoAt(*at);
  return info.ok() && info->kind == platform::EntryKind::kFile;
}

uint32_t ResolvePath(MessageReader& in, MessageWriter& out) {
  const std::string path = in.ReadText();
  in.ExpectEnd();
  std::string volume, pathOnVolume;
  if (ResolveSharePath(path, volume, pathOnVolume) != 0) return win32::kNotFound;
  if (!CatalogueExists(volume)) return win32::kNotFound;
  out.PutText(volume);
  out.PutText(pathOnVolume);
  return 0;
}

// The volume, folder and search texts most procedures begin with.
struct FolderQuery {
  std::string volume;
  std::string folder;
  std::string search;
};

FolderQuery ReadFolderQuery(MessageReader& in) {
  FolderQuery query;
  query.volume = in.ReadText();
  query.folder = in.ReadText();
  query.search = in.ReadText();
  in.ExpectEnd();
  return query;
}

uint32_t GetBinItems(CallContext& call, MessageReader& in, MessageWriter& out) {
  const FolderQuery query = ReadFolderQuery(in);
  const std::string volume = rpcsupport::VolumeOrRaise(query.volume);
  // The list's buffer is written into the reply row by row, behind its
  // length (set once the buffer is complete): the listing is never held as
  // a list of items.
  out.PutU32(0);
  const size_t lengthAt = out.size() - sizeof(uint32_t);
  CBinItemBlobWriter blob(out.bytes());
  CBinList bin(volume);
  bin.SetStopFlag(&call.stopping);
  // A folder's reply is sized once, at its first item, for as many items of
  // that item's size (and a quarter more) as the folder has rows, so that a
  // long reply is not copied as it grows; room left unused is never
  // touched. A search's reply grows as it goes.
  int64_t expectedItems = 0;
  if (query.search.empty()) {
    Result<int64_t> rows = bin.CountFolderRows(query.folder);
    if (rows.ok()) expectedItems = *rows;
  }
  const CBinList::ItemVisitor add = [&](const CBinListItem& item) {
    if (expectedItems > 1) {
      const double perItem = 1.25 * static_cast<double>(sizeof(uint32_t) + item.RecordLength());
      const double wanted = static_cast<double>(out.size()) +
                            static_cast<double>(expectedItems) * perItem + sizeof(uint32_t);
      platform::ReserveBytes(out.bytes(), static_cast<size_t>(std::min(wanted, double{INT32_MAX})));
      expectedItems = 0;
    }
    blob.Add(item);
  };
  // A catalogue that cannot be opened or read is an error, never an empty
  // or a shortened listing (the bin logs the cause).
  const Status listed = query.search.empty()
                            ? bin.VisitItemsFromPath(query.folder, false, &call.caller, add)
                            : bin.VisitItemsFromSearch(query.folder, query.search, &call.caller, add);
  if (!listed.ok() && rpcsupport::BinFolderExists(volume)) {
    throw RpcFault(rpcsupport::CatalogueFailureStatus(listed));
  }
  Result<size_t> blobSize = blob.Finish();
  if (!blobSize.ok()) throw RpcFault(win32::kOutOfMemory);
  for (size_t i = 0; i < sizeof(uint32_t); ++i) {
    out.bytes()[lengthAt + i] = static_cast<uint8_t>(*blobSize >> (8 * i));
  }
  return 0;
}

uint32_t GetBinListProperties(CallContext& call, MessageReader& in, MessageWriter& out) {
  const FolderQuery query = ReadFolderQuery(in);
  const std::string volume = rpcsupport::VolumeOrRaise(query.volume);
  BinFolderSummary summary;
  CBinList bin(volume);
  bin.SetStopFlag(&call.stopping);
  const std::optional<std::string_view> criteria =
      query.search.empty() ? std::nullopt : std::optional<std::string_view>(query.search);
  if (!bin.GetBinListProperties(query.folder, criteria, summary, &call.caller).ok()) {
    return win32::kNotFound;
  }
  Result<WireBytes> blob = summary.ToBlob();
  if (!blob.ok()) throw RpcFault(win32::kOutOfMemory);
  out.PutBytes(*blob);
  return 0;
}

uint32_t GetSubDirs(CallContext& call, MessageReader& in, MessageWriter& out) {
  const FolderQuery query = ReadFolderQuery(in);
  const std::string volume = rpcsupport::VolumeOrRaise(query.volume);
  std::vector<std::string> names;
  {
    // Only folders holding something the caller may read are named: the
    // names, and which searches leave a folder in, would tell of others'
    // private files.
    CBinList bin(volume);
    bin.SetStopFlag(&call.stopping);
    const Status listed = bin.GetSubDirs(query.folder, query.search, names, &call.caller);
    if (!listed.ok() && rpcsupport::BinFolderExists(volume)) {
      throw RpcFault(rpcsupport::CatalogueFailureStatus(listed));
    }
  }
  // Each name followed by a newline; a newline inside a name is escaped.
  std::string text;
  for (const std::string& name : names) {
    text += platform::EscapeSeparators(name, "\n");
    text += '\n';
  }
  std::vector<uint8_t> bytes = Utf16Bytes(text);
  bytes.push_back(0);
  bytes.push_back(0);
  out.PutBytes(bytes);
  return 0;
}

uint32_t GetBins(MessageReader& in, MessageWriter& out) {
  in.ExpectEnd();
  SLVins bins(SLVins::Contents::kLocalVolumes);
  Result<std::string> xml = bins.ToXml();
  if (!xml.ok()) return win32::kOutOfMemory;
  out.PutBytes(Utf16Bytes(*xml));
  return 0;
}

uint32_t SetSettings(CallContext& call, MessageReader& in) {
  const std::string volumeName = in.ReadText();
  std::span<const uint8_t> xmlBytes = in.ReadBytesView(2 * platform::rpc::kMaxXmlBytes);
  in.ExpectEnd();
  // Settings decide what every user's deletions keep: administrators only.
  if (!call.caller.privileged()) return win32::kAccessDenied;
  Result<CVolumes::CVolume> volume = rpcsupport::FindCoveredVolume(volumeName);
  if (!volume.ok()) return volume.status().code();
  Result<std::string> xml = Utf8FromUtf16Bytes(xmlBytes);
  if (!xml.ok()) return xml.status().code();
  return SetVolumeSettingsXml(*volume, *xml).code();
}

uint32_t GetSettings(MessageReader& in, MessageWriter& out) {
  const std::string volumeName = in.ReadText();
  in.ExpectEnd();
  Result<CVolumes::CVolume> volume = rpcsupport::FindCoveredVolume(volumeName);
  if (!volume.ok()) return volume.status().code();
  Result<std::string> xml = GetVolumeSettingsXml(*volume);
  if (!xml.ok()) return xml.status().code() != 0 ? xml.status().code() : win32::kOutOfMemory;
  out.PutBytes(Utf16Bytes(*xml));
  return 0;
}

uint32_t Dispatch(CallContext& call, uint32_t procedure, MessageReader& in, MessageWriter& out) {
  switch (procedure) {
    case binquery::kResolvePath:
      return ResolvePath(in, out);
    case binquery::kGetBinItems:
      return GetBinItems(call, in, out);
    case binquery::kGetBinListProperties:
      return GetBinListProperties(call, in, out);
    case binquery::kGetSubDirs:
      return GetSubDirs(call, in, out);
    case binquery::kGetBins:
      return GetBins(in, out);
    case binquery::kSetSettings:
      return SetSettings(call, in);
    case binquery::kGetSettings:
      return GetSettings(in, out);
    default:
      return platform::rpc::kStatusProcedureOutOfRange;
  }
}

}  // namespace

RpcInterfaceSpec BinQueryInterfaceSpec() {
  return RpcInterfaceSpec{kBinQueryInterface, binquery::kProcedureCount, Dispatch};
}

}  // namespace zov

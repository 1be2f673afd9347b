/*
 * Client-side wrappers for the procedures of the bin query, bin restore and bin file transfer
 * interfaces. Each wrapper writes its parameters into a MessageWriter, makes the call, and reads
 * the answer back through a MessageReader, returning a status where 0 means success. Query and
 * restore calls each get a binding of their own through CallOnce. The file transfer calls share
 * one binding the caller keeps: it is made by MakeFileTransferBinding, used to open a file, read
 * it in pieces and close it. Guarded turns every exception into a status, so callers only ever see
 * numbers.
 */
#include "client/calls/ClientCalls.h"

#include <initializer_list>
#include <new>

#include "Common/RpcInterfaces.h"
#include "platform/Text.h"

namespace zov {

namespace {

using platform::rpc::MessageReader;
using platform::rpc::MessageWriter;
using platform::rpc::RpcFault;

// What a client accepts in one answer.
constexpr size_t kMaxAnswerBytes = platform::rpc::kMaxReplyFrame;

// Runs `body` and turns anything it throws into a status.
template <typename Body>
uint32_t Guarded(Body body) {
  // The body's return value is the status; each catch below maps one kind of exception to a
  // status, so nothing thrown leaves the wrappers.
  try {
    return body();
  } catch (const RpcFault& fault) {
    // A fault carries its own code, such as the bad-stub-data status that decoders and ExpectEnd
    // raise on a malformed answer.
    return fault.code();
  } catch (const std::bad_alloc&) {
    // Allocation failure, for example while copying a large answer, becomes a distinct
    // out-of-memory status rather than the generic failure.
    return platform::rpc::kStatusOutOfMemory;
  } catch (...) {
    return platform::rpc::kStatusCallFailed;
  }
}

// One call on a binding of its own. On status 0, `decode` reads the out
// parameters (it throws RpcFault(1783) on a malformed answer) and gives the
// call's status.
template <typename Decode>
uint32_t CallOnce(std::string_view host, const platform::rpc::InterfaceId& interface,
                  uint32_t procedure, const MessageWriter& params, CallCancel* cancel,
                  Decode decode) {
  return Guarded([&]() -> uint32_t {
    // The binding lives only for this call, so no connection state carries over from one call to
    // the next.
    CRpcBinding binding;
    binding.AddInterface(interface);
    binding.SetNetworkAddress(host);
    binding.SetCancel(cancel);
    std::vector<uint8_t> outs;
    const uint32_t status = binding.Call(interface, procedure, params, outs);
    // A failed call returns its status untouched, and the out bytes are never read.
    if (status != 0) return status;
    MessageReader reader(outs);
    const uint32_t decoded = decode(reader);
    // Checked again after the decoder so that any bytes it left unread make the answer malformed
    // rather than being ignored.
    reader.ExpectEnd();
    return decoded;
  });
}

// For procedures without out parameters: the decoder reads nothing, so any bytes in the answer
// fail the end check.
uint32_t CallOnce(std::string_view host, const platform::rpc::InterfaceId& interface,
                  uint32_t procedure, const MessageWriter& params, CallCancel* cancel) {
  return CallOnce(host, interface, procedure, params, cancel, [](MessageReader&) { return 0u; });
}

// Turns little-endian UTF-16 wire bytes into UTF-8. An odd byte count (half a code unit) or a
// failed conversion throws the bad-stub-data fault, which Guarded turns into that status.
std::string TextFromUtf16(std::span<const uint8_t> bytes) {
  if (bytes.size() % 2 != 0) throw RpcFault(platform::rpc::kStatusBadStubData);
  Result<std::u16string> utf16 = platform::LittleEndianBytesToUtf16(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!utf16.ok()) throw RpcFault(platform::rpc::kStatusBadStubData);
  Result<std::string> utf8 = platform::Utf16ToUtf8(*utf16);
  if (!utf8.ok()) throw RpcFault(platform::rpc::kStatusBadStubData);
  return *utf8;
}

// The reverse of TextFromUtf16, for texts sent as raw bytes rather than through PutText.
std::vector<uint8_t> Utf16Of(std::string_view utf8) {
  const std::string bytes = platform::Utf16ToLittleEndianBytes(platform::Utf8ToUtf16(utf8));
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The three texts of a folder query in wire order: volume, folder, search. Some callers append
// more texts after them, as RemoteRestoreFolder does with the destination.
MessageWriter FolderQuery(std::string_view volume, std::string_view folder,
                          std::string_view search) {
  MessageWriter params;
  params.PutText(volume);
  params.PutText(folder);
  params.PutText(search);
  return params;
}

}  // namespace

// Gives the folder a leading and a trailing slash: "a/b" becomes "/a/b/", "/x/" stays as it is,
// and "" becomes "/". The slash is appended before front() is read, so front() is never taken on
// an empty string.
std::string NormalizeRemoteFolder(std::string_view folder) {
  std::string normal(folder);
  if (normal.empty() || normal.back() != '/') normal.push_back('/');
  if (normal.front() != '/') normal.insert(normal.begin(), '/');
  return normal;
}

uint32_t RemoteResolvePath(std::string_view host, std::string_view path, std::string& volume,
                           std::string& pathOnVolume, CallCancel* cancel) {
  MessageWriter params;
  params.PutText(path);
  // The decoder reads into locals and assigns only after the end check, so a malformed answer
  // leaves volume and pathOnVolume unchanged.
  return CallOnce(host, kBinQueryInterface, binquery::kResolvePath, params, cancel,
                  [&](MessageReader& out) {
                    std::string readVolume = out.ReadText();
                    std::string readPath = out.ReadText();
                    out.ExpectEnd();
                    volume = std::move(readVolume);
                    pathOnVolume = std::move(readPath);
                    return 0u;
                  });
}

uint32_t RemoteGetBinItems(std::string_view host, std::string_view volume,
                           std::string_view folder, std::string_view search, CBinItemList& items, CallCancel* cancel) {
  // The folder is normalized before sending. The blob is capped at kMaxAnswerBytes, and a blob
  // that FromBlob refuses gives bad stub data with items unchanged.
  return CallOnce(host, kBinQueryInterface, binquery::kGetBinItems,
                  FolderQuery(volume, NormalizeRemoteFolder(folder), search), cancel,
                  [&](MessageReader& out) -> uint32_t {
                    std::span<const uint8_t> blob = out.ReadBytesView(kMaxAnswerBytes);
                    out.ExpectEnd();
                    CBinItemList read;
                    if (!read.FromBlob(blob, DamagedBlob::kRejectAll).ok()) {
                      return platform::rpc::kStatusBadStubData;
                    }
                    items = std::move(read);
                    return 0;
                  });
}

uint32_t RemoteGetBinListProperties(std::string_view host, std::string_view volume,
                                    std::string_view folder, std::string_view search,
                                    BinFolderSummary& summary, CallCancel* cancel) {
  // Same path as RemoteGetBinItems, but the blob is decoded into a BinFolderSummary.
  return CallOnce(host, kBinQueryInterface, binquery::kGetBinListProperties,
                  FolderQuery(volume, NormalizeRemoteFolder(folder), search), cancel,
                  [&](MessageReader& out) -> uint32_t {
                    std::span<const uint8_t> blob = out.ReadBytesView(kMaxAnswerBytes);
                    out.ExpectEnd();
                    BinFolderSummary read;
                    if (!read.FromBlob(blob).ok()) return platform::rpc::kStatusBadStubData;
                    summary = std::move(read);
                    return 0;
                  });
}

uint32_t RemoteGetSubDirs(std::string_view host, std::string_view volume,
                          std::string_view folder, std::string_view search,
                          std::vector<std::string>& names, CallCancel* cancel) {
  return CallOnce(host, kBinQueryInterface, binquery::kGetSubDirs,
                  FolderQuery(volume, folder, search), cancel, [&](MessageReader& out) -> uint32_t {
                    std::span<const uint8_t> bytes = out.ReadBytesView(kMaxAnswerBytes);
                    out.ExpectEnd();
                    // Names, each ended by a newline, then the NUL inside the count.
                    if (bytes.size() < 2 || bytes.size() % 2 != 0 ||
                        bytes[bytes.size() - 2] != 0 || bytes[bytes.size() - 1] != 0) {
                      return platform::rpc::kStatusBadStubData;
                    }
                    // The two trailing zero bytes are stripped before conversion. For example, the
                    // UTF-16 bytes of "a\nb\n" followed by a zero unit give "a\nb\n", which splits
                    // into "a", "b" and "".
                    const std::string text = TextFromUtf16(bytes.first(bytes.size() - 2));
                    std::vector<std::string> read;
                    for (const std::string& piece : platform::SplitAtSeparators(text, "\n")) {
                      // Empty pieces, such as the one after the final newline, are skipped.
                      if (!piece.empty()) read.push_back(platform::UnescapeSeparators(piece));
                    }
                    // Names are appended, so whatever the caller's vector held before stays in
                    // front.
                    names.insert(names.end(), read.begin(), read.end());
                    return 0;
                  });
}

uint32_t RemoteGetBins(std::string_view host, SLVins& bins, CallCancel* cancel) {
  return CallOnce(host, kBinQueryInterface, binquery::kGetBins, MessageWriter(), cancel,
                  [&](MessageReader& out) -> uint32_t {
                    // The byte cap is twice kMaxXmlBytes because the text arrives as UTF-16, two
                    // bytes per code unit.
                    const std::string xml =
                        TextFromUtf16(out.ReadBytesView(2 * platform::rpc::kMaxXmlBytes));
                    out.ExpectEnd();
                    // The old bins are removed only after the whole answer was read and checked.
                    // The status is 0 once the text decoded, because ReadXml's result is
                    // discarded.
                    bins.RemoveAll();
                    (void)bins.ReadXml(xml);
                    return 0;
                  });
}

uint32_t RemoteSetSettings(std::string_view host, std::string_view volume,
                           const CSettingsXML& settings, CallCancel* cancel) {
  return Guarded([&]() -> uint32_t {
    // The settings are serialized before any connection is made; a ToXml failure returns its own
    // code and no call happens.
    Result<std::string> xml = settings.ToXml();
    if (!xml.ok()) return xml.status().code();
    MessageWriter params;
    params.PutText(volume);
    params.PutBytes(Utf16Of(*xml));
    return CallOnce(host, kBinQueryInterface, binquery::kSetSettings, params, cancel);
  });
}

uint32_t RemoteGetSettings(std::string_view host, std::string_view volume,
                           CSettingsXML& settings, CallCancel* cancel) {
  MessageWriter params;
  params.PutText(volume);
  return CallOnce(host, kBinQueryInterface, binquery::kGetSettings, params, cancel,
                  [&](MessageReader& out) -> uint32_t {
                    const std::string xml =
                        TextFromUtf16(out.ReadBytesView(2 * platform::rpc::kMaxXmlBytes));
                    out.ExpectEnd();
                    // A text without any setting would "load" as reset
                    // values, which a settings dialog would then store.
                    const uint32_t loaded = settings.LoadFromXml(xml).code();
                    // A failed load returns its own code. Only a load that succeeds with no given
                    // values is turned into kInvalidData.
                    if (loaded == 0 && settings.GivenValues == 0) return win32::kInvalidData;
                    return loaded;
                  });
}

namespace {

// Sends an item list to a BinRestore procedure: the texts, then the list's
// wire buffer. An empty list is not sent.
uint32_t SendItemList(std::string_view host, uint32_t procedure,
                      std::initializer_list<std::string_view> texts, const CBinItemList& items,
                      CallCancel* cancel) {
  // An empty list never reaches the host and counts as success.
  if (items.empty()) return 0;
  return Guarded([&]() -> uint32_t {
    // A list that cannot be serialized returns that status without any call.
    Result<WireBytes> blob = items.ToBlob();
    if (!blob.ok()) return blob.status().code();
    MessageWriter params;
    // The texts go first, in the order given, and the blob comes last. For example, a restore
    // sends volume, base folder and destination, then the items.
    for (std::string_view text : texts) params.PutText(text);
    params.PutBytes(*blob);
    return CallOnce(host, kBinRestoreInterface, procedure, params, cancel);
  });
}

}  // namespace

uint32_t RemoteRestoreItems(std::string_view host, std::string_view volume,
                            std::string_view baseFolder, std::string_view destination,
                            const CBinItemList& items, CallCancel* cancel) {
  return SendItemList(host, binrestore::kRestoreItems, {volume, baseFolder, destination}, items,
                      cancel);
}

uint32_t RemoteDeleteItems(std::string_view host, std::string_view volume,
                           const CBinItemList& items, CallCancel* cancel) {
  return SendItemList(host, binrestore::kDeleteItems, {volume}, items, cancel);
}

uint32_t RemoteRestoreFolder(std::string_view host, std::string_view volume,
                             std::string_view folder, std::string_view search,
                             std::string_view destination, CallCancel* cancel) {
  // The destination follows the three folder-query texts.
  MessageWriter params = FolderQuery(volume, folder, search);
  params.PutText(destination);
  return CallOnce(host, kBinRestoreInterface, binrestore::kRestoreFolder, params, cancel);
}

uint32_t RemoteEmptyBinFolder(std::string_view host, std::string_view volume,
                              std::string_view folder, std::string_view extra, CallCancel* cancel) {
  // `extra` travels in the folder query's search slot.
  return CallOnce(host, kBinRestoreInterface, binrestore::kEmptyBinFolder,
                  FolderQuery(volume, folder, extra), cancel);
}

// Unlike CallOnce, this binding is not tied to a CallCancel. The caller owns it and must pass the
// same binding to open, read and close.
std::unique_ptr<CRpcBinding> MakeFileTransferBinding(std::string_view host) {
  auto binding = std::make_unique<CRpcBinding>();
  binding->AddInterface(kBinFileTransferInterface);
  binding->SetNetworkAddress(host);
  return binding;
}

// The handle and both size halves are assigned only after the whole answer was read. The size is
// sizeHigh * 2^32 + sizeLow, so high 1 and low 5 mean 4294967301 bytes.
uint32_t RemoteOpenBinFile(CRpcBinding& binding, std::string_view volume, std::string_view folder,
                           std::string_view fileName, std::string_view uniqueName,
                           BinFileHandle& handle, uint32_t& sizeLow, uint32_t& sizeHigh) {
  return Guarded([&]() -> uint32_t {
    MessageWriter params;
    params.PutText(volume);
    params.PutText(folder);
    params.PutText(fileName);
    params.PutText(uniqueName);
    std::vector<uint8_t> outs;
    const uint32_t status =
        binding.Call(kBinFileTransferInterface, binfiletransfer::kOpenBinFile, params, outs);
    if (status != 0) return status;
    MessageReader out(outs);
    const BinFileHandle opened = out.ReadHandle();
    const uint32_t low = out.ReadU32();
    const uint32_t high = out.ReadU32();
    out.ExpectEnd();
    handle = opened;
    sizeLow = low;
    sizeHigh = high;
    return 0;
  });
}

uint32_t RemoteReadBinFile(CRpcBinding& binding, const BinFileHandle& handle, int32_t count,
                           std::vector<uint8_t>& data) {
  return Guarded([&]() -> uint32_t {
    MessageWriter params;
    params.PutHandle(handle);
    params.PutI32(count);
    std::vector<uint8_t> outs;
    const uint32_t status =
        binding.Call(kBinFileTransferInterface, binfiletransfer::kReadBinFile, params, outs);
    if (status != 0) return status;
    MessageReader out(outs);
    // Never more than was asked for.
    const size_t most = count < 0 ? 0 : static_cast<size_t>(count);
    std::span<const uint8_t> bytes = out.ReadBytesView(most);
    out.ExpectEnd();
    // `data` is replaced, not appended to, and holds at most `count` bytes.
    data.assign(bytes.begin(), bytes.end());
    return 0;
  });
}

uint32_t RemoteCloseBinFile(CRpcBinding& binding, BinFileHandle& handle) {
  const uint32_t status = Guarded([&]() -> uint32_t {
    MessageWriter params;
    params.PutHandle(handle);
    std::vector<uint8_t> outs;
    return binding.Call(kBinFileTransferInterface, binfiletransfer::kCloseBinFile, params, outs);
  });
  // The handle is cleared whatever the status, even when the call threw, so a caller cannot close
  // the same handle twice.
  handle = BinFileHandle{};
  return status;
}

}  // namespace zov

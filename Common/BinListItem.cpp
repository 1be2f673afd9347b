/*
 * Builds, reads and checks one catalogue item's wire record, and turns an item into the path of
 * its kept copy. The record holds UniqueName, FileName and DeleteTime, then the signed 64-bit
 * FileSize, then the eight remaining texts. RecordLength, StoreRecord and FromBuffer must all keep
 * that order. GetBinFilePath checks every piece before it joins them into a path.
 */
#include "Common/BinListItem.h"
#include "Common/BinFolderNames.h"


#include "Common/StoredName.h"
#include "platform/Places.h"

namespace zov {
namespace {


Status InvalidName(std::string message) {
  return Status::Error(win32::kInvalidName, std::move(message));
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "Volume{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" with hex digits of either case.
bool IsVolumeGuidName(std::string_view name) {
  constexpr std::string_view kPrefix = "Volume{";
  constexpr std::string_view kGuidShape = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
  if (name.size() != kPrefix.size() + kGuidShape.size() + 1 || !name.starts_with(kPrefix) ||
      name.back() != '}') {
    return false;
  }
  // Walks the shape text: each '-' position must hold '-', and every other position must hold a
  // hex digit.
  for (size_t i = 0; i < kGuidShape.size(); ++i) {
    const char c = name[kPrefix.size() + i];
    if (kGuidShape[i] == '-' ? c != '-' : !IsHexDigit(c)) return false;
  }
  return true;
}

// One file or folder name: not empty, not "." or "..", no "/" and no NUL.
bool IsSingleName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// "/" alone, or "/" + names joined by "/" + "/".
bool IsFolderText(std::string_view folder) {
  if (folder.empty() || folder.front() != '/' || folder.back() != '/') return false;
  std::string_view inner = folder.substr(1);
  while (!inner.empty()) {
    // The final '/' leaves inner empty and ends the loop, as in "/a/". An empty name between
    // slashes, as in "//", fails IsSingleName.
    const size_t slash = inner.find('/');
    if (!IsSingleName(inner.substr(0, slash))) return false;
    inner.remove_prefix(slash + 1);
  }
  return true;
}

}  // namespace

CBinListItem::CBinListItem(std::string uniqueName, std::string fileName, std::string deleteTime,
                           int64_t fileSize, std::string parentFolder, std::string processName,
                           std::string userSid, std::string userName, std::string userDomain,
                           std::string userDisplay, std::string sddl, std::string volumeName)
    : UniqueName(std::move(uniqueName)),
      FileName(std::move(fileName)),
      DeleteTime(std::move(deleteTime)),
      FileSize(fileSize),
      ParentFolder(std::move(parentFolder)),
      ProcessName(std::move(processName)),
      UserSID(std::move(userSid)),
      UserName(std::move(userName)),
      UserDomain(std::move(userDomain)),
      UserDisplay(std::move(userDisplay)),
      SDDL(std::move(sddl)),
      VolumeName(std::move(volumeName)) {}

size_t CBinListItem::RecordLength() const {
  // Starts at 8 for FileSize, then adds the wire size of each of the eleven texts. With every text
  // empty this is 8 + 11 x 2 = 30, the shortest record a list accepts.
  size_t length = sizeof(int64_t);
  for (const std::string* text : {&UniqueName, &FileName, &DeleteTime, &ParentFolder,
                                  &ProcessName, &UserSID, &UserName, &UserDomain, &UserDisplay,
                                  &SDDL, &VolumeName}) {
    length += WireTextSize(*text);
  }
  return length;
}

WireBytes CBinListItem::ToBuffer() const {
  WireWriter writer(RecordLength());
  AppendRecord(writer);
  return writer.Take();
}

void CBinListItem::AppendRecord(WireWriter& writer) const {
  // Reserves exactly RecordLength bytes, so StoreRecord must write precisely that many bytes in
  // the same field order.
  StoreRecord(writer.Append(RecordLength()));
}

uint8_t* CBinListItem::StoreRecord(uint8_t* out) const {
  out = StoreText(out, UniqueName);
  out = StoreText(out, FileName);
  out = StoreText(out, DeleteTime);
  out = StoreI64(out, FileSize);
  for (const std::string* text : {&ParentFolder, &ProcessName, &UserSID, &UserName, &UserDomain,
                                  &UserDisplay, &SDDL, &VolumeName}) {
    out = StoreText(out, *text);
  }
  return out;
}

Status CBinListItem::FromBuffer(WireView record) {
  // Read into a fresh item so that a failure leaves this one unchanged.
  CBinListItem read;
  WireReader reader(record);
  for (std::string* text : {&read.UniqueName, &read.FileName, &read.DeleteTime}) {
    Result<std::string> value = reader.ReadText();
    if (!value) return value.status();
    *text = std::move(value).value();
  }
  Result<int64_t> size = reader.ReadI64();
  if (!size) return size.status();
  read.FileSize = *size;
  for (std::string* text : {&read.ParentFolder, &read.ProcessName, &read.UserSID, &read.UserName,
                            &read.UserDomain, &read.UserDisplay, &read.SDDL, &read.VolumeName}) {
    Result<std::string> value = reader.ReadText();
    if (!value) return value.status();
    *text = std::move(value).value();
  }
  // The record must be used up exactly, so a length that disagrees with the texts is reported
  // rather than skipped.
  if (reader.remaining() != 0) {
    return Status::Error(win32::kInvalidData, "item record has bytes after its last text");
  }
  *this = std::move(read);
  return Status::Ok();
}

Result<std::string> CBinListItem::GetBinFilePath(std::string_view volume) const {
  // Each part is checked before it becomes a path piece. Both volume names must have the
  // Volume{GUID} shape, and the folder must be slash-delimited plain names, so no part holds "..",
  // an empty segment or an extra "/".
  if (!IsVolumeGuidName(volume)) {
    return InvalidName("not a volume name: " + std::string(volume));
  }
  if (!VolumeName.empty() && !IsVolumeGuidName(VolumeName)) {
    return InvalidName("item's storing volume is not a volume name: " + VolumeName);
  }
  if (!IsFolderText(ParentFolder)) {
    return InvalidName("item's folder is not a plain folder path: " + ParentFolder);
  }
  // The stored name is built from FileName and UniqueName, and it must still be one plain name.
  const std::string storedName = MakeBoundedFileName(FileName, UniqueName);
  if (!IsSingleName(storedName)) {
    return InvalidName("item's stored name is not a file name: " + storedName);
  }
  // An empty VolumeName means the copy is on `volume` itself, in its Volume{local} folder.
  // Otherwise the copy is in VolumeName's bin, in a folder named after `volume`. Example: volume
  // V, VolumeName A, folder "/docs/" and stored name s give <raw A>/$ZOV.Recycle.Bin/V/docs/s.
  const bool storedOnOwnVolume = VolumeName.empty();
  std::string path = platform::RawViewPath(storedOnOwnVolume ? volume : VolumeName);
  path.append("/").append(kBinFolderName).append("/");
  path.append(storedOnOwnVolume ? std::string_view(kLocalStorageFolderName) : volume);
  return path.append(ParentFolder).append(storedName);
}

std::string CBinListItem::GetExtension() const {
  // The result keeps the dot: "a.tar.gz" gives ".gz", and a name with no dot gives an empty text.
  const size_t lastDot = FileName.rfind('.');
  return lastDot == std::string::npos ? std::string() : FileName.substr(lastDot);
}

std::string CBinListItem::GetDisplayUser() const {
  // Prefers the display name, then domain\name, then the bare SID.
  if (!UserDisplay.empty()) return UserDisplay;
  // An account name, not a path: the domain separator stays "\".
  if (!UserName.empty()) return UserDomain + "\\" + UserName;
  return UserSID;
}

std::string CBinListItem::GetProcessFileName() const {
  // Keeps only the part after the last '/', so "/bin/tool" gives "tool".
  const size_t lastSlash = ProcessName.rfind('/');
  return lastSlash == std::string::npos ? ProcessName : ProcessName.substr(lastSlash + 1);
}

}  // namespace zov

#include "support/RpcProcedureSupport.h"

#include <sqlite3.h>

#include "Common/BinFolderNames.h"
#include "Common/LongPathFiles.h"
#include "platform/Text.h"

namespace zov::rpcsupport {

Result<CVolumes::CVolume> FindCoveredVolume(std::string_view name) {
  CVolumes::CVolume volume;
  if (!volume.Load(name).ok()) {
    return Status::Error(win32::kObjectNotFound, "no covered volume of that name");
  }
  return volume;
}

uint32_t CatalogueFailureStatus(const Status& failure) {
  return (failure.code() & 0xff) == SQLITE_FULL ? win32::kDiskFull : win32::kIoDevice;
}

bool BinFolderExists(const std::string& volume) { return DirectoryExists(BinFolderPath(volume)); }

std::vector<uint8_t> Utf16Bytes(std::string_view utf8) {
  const std::string bytes = platform::Utf16ToLittleEndianBytes(platform::Utf8ToUtf16(utf8));
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

Result<std::string> Utf8FromUtf16Bytes(std::span<const uint8_t> bytes) {
  if (bytes.size() % 2 != 0) return Status::Error(win32::kInvalidData, "odd UTF-16 byte count");
  Result<std::u16string> text = platform::LittleEndianBytesToUtf16(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!text.ok()) return Status::Error(win32::kInvalidData, "unreadable UTF-16 text");
  Result<std::string> utf8 = platform::Utf16ToUtf8(*text);
  if (!utf8.ok()) return Status::Error(win32::kInvalidData, "unreadable UTF-16 text");
  return utf8;
}

}  // namespace zov::rpcsupport

// ObjectInfo: the record's byte form.
#include "driver/ObjectInfo.h"

#include "platform/Text.h"

namespace zov {

namespace {

// Each string becomes its UTF-16LE bytes followed by two zero bytes, which are its 16-bit
// terminator.
void AppendString(std::string& out, const std::string& utf8) {
  out += platform::Utf16ToLittleEndianBytes(platform::Utf8ToUtf16(utf8));
  out.append(2, '\0');
}

}  // namespace

std::string EncodeObjectInfo(const ObjectInfoRecord& record) {
  std::string out;
  const uint32_t sdLength = static_cast<uint32_t>(record.securityDescriptor.size());
  // The length goes out little-endian. A descriptor of 276 bytes (0x114) gives 14 01 00 00, and an
  // empty descriptor gives four zero bytes with nothing after them.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((sdLength >> (8 * i)) & 0xFF);
  out += record.securityDescriptor;
  AppendString(out, record.volumeName);
  AppendString(out, record.parentDir);
  AppendString(out, record.finalComponent);
  AppendString(out, record.objectId);
  AppendString(out, record.userSid);
  AppendString(out, record.processImage);
  return out;
}

// Example: the id "{000000005}" gives "ObjectInfo{000000005}.dat".
std::string ObjectInfoFileName(const std::string& objectId) { return "ObjectInfo" + objectId + ".dat"; }
std::string ObjectInfoTemporaryName(const std::string& objectId) { return "ObjectInfo" + objectId + ".tmp"; }
std::string ObjectInfoPendingName(const std::string& objectId) { return "ObjectInfo" + objectId + ".pending"; }

}  // namespace zov

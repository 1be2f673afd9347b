// ObjectInfo: the record's byte form.
#include "Common/ObjectInfoRecord.h"

#include <algorithm>
#include <utility>

#include "platform/Text.h"

namespace zov {

namespace {

// A string as UTF-16LE units and its terminating null unit. Most names are
// ASCII, whose units are the bytes themselves followed by a zero byte: they
// are written straight in, without the two conversions' strings.
void AppendString(std::string& out, const std::string& utf8) {
  // Only bytes below 0x80 count as ASCII, since any multibyte UTF-8 sequence sets the top bit.
  const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return (c & 0x80) == 0; });
  if (!ascii) {
    out += platform::Utf16ToLittleEndianBytes(platform::Utf8ToUtf16(utf8));
    out.append(2, '\0');
    return;
  }
  const size_t at = out.size();
  // The resize fills with zero, so each high byte and the two-byte terminator are already in
  // place: "ab" becomes 'a',0,'b',0,0,0.
  out.resize(at + 2 * utf8.size() + 2, '\0');
  for (size_t i = 0; i < utf8.size(); ++i) out[at + 2 * i] = utf8[i];
}

// Integers are little-endian, whatever the machine.
template <typename Integer>
void AppendLittleEndian(std::string& out, Integer value) {
  // Shifting works on the value rather than its memory, so the byte order is the same on any
  // machine.
  for (size_t i = 0; i < sizeof(Integer); ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The integer in the first sizeof(Integer) bytes of `bytes`.
template <typename Integer>
Integer ReadLittleEndian(std::string_view bytes) {
  Integer value = 0;
  for (size_t i = 0; i < sizeof(Integer); ++i) {
    // The byte is widened from unsigned char, so 0xFF adds 255 rather than a sign-extended
    // negative value.
    value |= static_cast<Integer>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  }
  return value;
}

}  // namespace

std::string EncodeObjectInfo(const ObjectInfoRecord& record) {
  std::string out;
  // The reserve counts two bytes a character, six two-byte terminators and room for a change time.
  // Non-ASCII text may still grow the string past it.
  out.reserve(4 + record.securityDescriptor.size() +
              2 * (record.volumeName.size() + record.parentDir.size() + record.finalComponent.size() +
                   record.objectId.size() + record.userSid.size() + record.processImage.size() + 6) +
              sizeof(uint64_t));
  // The record's layout is a 4-byte descriptor length, the descriptor bytes, six terminated
  // strings in this order, and an optional 8-byte change time.
  AppendLittleEndian(out, static_cast<uint32_t>(record.securityDescriptor.size()));
  out += record.securityDescriptor;
  AppendString(out, record.volumeName);
  AppendString(out, record.parentDir);
  AppendString(out, record.finalComponent);
  AppendString(out, record.objectId);
  AppendString(out, record.userSid);
  AppendString(out, record.processImage);
  // No flag marks the change time; a decoder tells whether it is present from the bytes that
  // remain.
  if (record.changeTime) AppendLittleEndian(out, *record.changeTime);
  return out;
}

Result<ObjectInfoRecord> DecodeObjectInfo(std::string_view bytes) {
  auto invalid = [](const char* what) { return Status::Error(win32::kInvalidData, std::string("record: ") + what); };
  if (bytes.size() < 4) return invalid("shorter than its descriptor length");
  const uint32_t sdLength = ReadLittleEndian<uint32_t>(bytes);
  // The size is already at least 4 here, so the subtraction cannot wrap. Both the fixed cap and
  // the bytes actually present bound the descriptor.
  if (sdLength > kMaxRecordSecurityDescriptor || sdLength > bytes.size() - 4) {
    return invalid("descriptor length out of range");
  }
  ObjectInfoRecord record;
  record.securityDescriptor.assign(bytes.substr(4, sdLength));
  size_t at = 4 + sdLength;
  std::string* fields[] = {&record.volumeName, &record.parentDir, &record.finalComponent,
                           &record.objectId, &record.userSid, &record.processImage};
  for (std::string* field : fields) {
    size_t end = at;
    while (end + 1 < bytes.size() && (bytes[end] != '\0' || bytes[end + 1] != '\0')) end += 2;
    // A string with no terminator before the end makes the whole record invalid.
    if (end + 1 >= bytes.size()) return invalid("a string runs past the end");
    Result<std::u16string> units = platform::LittleEndianBytesToUtf16(bytes.substr(at, end - at));
    if (!units.ok()) return invalid("a string is not UTF-16");
    Result<std::string> text = platform::Utf16ToUtf8(*units);
    if (!text.ok()) return invalid("a string is not valid UTF-16");
    *field = std::move(*text);
    // The next string starts just past the two terminator bytes.
    at = end + 2;
  }
  const size_t rest = bytes.size() - at;
  // The remainder must be exactly 8 bytes or none. For example, 4 zero bytes followed by 12 zero
  // bytes decode to six empty strings with no change time.
  if (rest == sizeof(uint64_t)) {
    record.changeTime = ReadLittleEndian<uint64_t>(bytes.substr(at));
  } else if (rest != 0) {
    return invalid("bytes after the last string that are no change time");
  }
  return record;
}

// An object id is a pair of braces around 9 to 16 lowercase hexadecimal digits, so "{000000001}"
// passes while uppercase digits or "{}" fail.
bool IsObjectIdText(std::string_view text) {
  if (text.size() < 11 || text.size() > 18 || text.front() != '{' || text.back() != '}') return false;
  for (char c : text.substr(1, text.size() - 2)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

namespace {

constexpr std::string_view kRecordPrefix = "ObjectInfo";
constexpr std::string_view kPublishedSuffix = ".dat";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::string_view kPendingSuffix = ".pending";

// For example, the id "{00000000a}" with the published suffix gives "ObjectInfo{00000000a}.dat".
std::string RecordFileName(const std::string& objectId, std::string_view suffix) {
  return std::string(kRecordPrefix) + objectId + std::string(suffix);
}

}  // namespace

std::string ObjectInfoFileName(const std::string& objectId) { return RecordFileName(objectId, kPublishedSuffix); }
std::string ObjectInfoTemporaryName(const std::string& objectId) {
  return RecordFileName(objectId, kTemporarySuffix);
}
std::string ObjectInfoPendingName(const std::string& objectId) { return RecordFileName(objectId, kPendingSuffix); }

std::optional<RecordName> ParseRecordName(std::string_view fileName) {
  if (!fileName.starts_with(kRecordPrefix)) return std::nullopt;
  constexpr std::pair<std::string_view, RecordNameKind> kSuffixes[] = {
      {kPublishedSuffix, RecordNameKind::kPublished},
      {kTemporarySuffix, RecordNameKind::kTemporary},
      {kPendingSuffix, RecordNameKind::kPending},
  };
  for (const auto& [suffix, kind] : kSuffixes) {
    // The name must be longer than prefix plus suffix, so at least one character of id is left
    // between them.
    if (fileName.size() <= kRecordPrefix.size() + suffix.size() || !fileName.ends_with(suffix)) continue;
    std::string_view id = fileName.substr(kRecordPrefix.size(), fileName.size() - kRecordPrefix.size() - suffix.size());
    // Only the opening brace is checked here; IsObjectIdText does the full check where a caller
    // needs it.
    if (!id.starts_with('{')) return std::nullopt;
    return RecordName{std::string(id), kind};
  }
  return std::nullopt;
}

std::string ObjectIdOfRecordName(std::string_view fileName) {
  std::optional<RecordName> name = ParseRecordName(fileName);
  // Temporary and pending names, and published names with a malformed id, all give "".
  if (!name || name->kind != RecordNameKind::kPublished || !IsObjectIdText(name->objectId)) return "";
  return name->objectId;
}

}  // namespace zov

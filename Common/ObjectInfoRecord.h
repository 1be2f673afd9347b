// ObjectInfo: the record that describes one kept object in the temporary bin,
// written by the filter host and read field by field by the engine's intake. Layout, without gaps, integers
// little-endian, strings UTF-16LE each followed by a 16-bit zero:
//   u32 SdLength; SdLength bytes of self-relative security descriptor;
//   volume name; ParentDir ("/a/b/", the root "/"); FinalComponent;
//   ObjectId ("{...}"); user SID ("" when unknown); process image ("" when
//   unknown); u64 change time.
// The volume name is the volume's raw view path, without a trailing "/". The
// change time is when the file was deleted or about to change (a FILETIME),
// taken as it happened: the record may be written long after, by the next
// host when one was stopped in between. Records of earlier builds end after
// the process image and carry no change time.
//
// Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Status.h"

namespace zov {

struct ObjectInfoRecord {
  std::string securityDescriptor;  // self-relative bytes; "" when none
  std::string volumeName;
  std::string parentDir;
  std::string finalComponent;
  std::string objectId;
  std::string userSid;
  std::string processImage;
  std::optional<uint64_t> changeTime;  // none in a record of an earlier build
};

// The record's bytes. Names that are not UTF-8 carry their odd bytes as
// U+DC80..U+DCFF.
std::string EncodeObjectInfo(const ObjectInfoRecord& record);

// The largest security descriptor a record may carry.
inline constexpr size_t kMaxRecordSecurityDescriptor = 64 * 1024;

// Reads a record's bytes back. 13 (invalid data) unless the bytes are exactly
// one whole record: SdLength within kMaxRecordSecurityDescriptor and the
// bytes, six strings each ending in its 16-bit zero inside the bytes, each
// valid UTF-16 (odd bytes of names come back as they were), and after the
// sixth either the 8 bytes of the change time or nothing (no change time).
// The contents of the fields are not judged here.
Result<ObjectInfoRecord> DecodeObjectInfo(std::string_view bytes);

// True for an object id as the filter host makes them: "{" + 9 to 16
// lower-case hex digits + "}".
bool IsObjectIdText(std::string_view text);

// "ObjectInfo" + id + ".dat": the published record; the intake looks only for
// these. A record is written under ".tmp" and renamed; a record that waits for
// the last handle of its file waits under ".pending".
std::string ObjectInfoFileName(const std::string& objectId);
std::string ObjectInfoTemporaryName(const std::string& objectId);
std::string ObjectInfoPendingName(const std::string& objectId);

// Which of the three names above a record's file has.
enum class RecordNameKind { kPublished, kTemporary, kPending };

struct RecordName {
  std::string objectId;
  RecordNameKind kind;
};

// The object id (from its "{" on, not judged further: see IsObjectIdText)
// and kind of a record's file name; nullopt for any other name.
std::optional<RecordName> ParseRecordName(std::string_view fileName);

// The object id of a published record's file name "ObjectInfo{...}.dat", or
// "" when `fileName` is not exactly that with a valid id.
std::string ObjectIdOfRecordName(std::string_view fileName);

}  // namespace zov

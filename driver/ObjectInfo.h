// ObjectInfo: the record that describes one kept object in the temporary bin,
// read field by field by the engine's intake. Layout, without gaps, integers
// little-endian, strings UTF-16LE each followed by a 16-bit zero:
//   u32 SdLength; SdLength bytes of self-relative security descriptor;
//   volume name; ParentDir ("/a/b/", the root "/"); FinalComponent;
//   ObjectId ("{...}"); user SID ("" when unknown); process image ("" when
//   unknown).
// The volume name is the volume's raw view path, without a trailing "/".
//
// Stateless; any thread.
#pragma once

#include <string>

namespace zov {

struct ObjectInfoRecord {
  std::string securityDescriptor;  // self-relative bytes; "" when none
  std::string volumeName;
  std::string parentDir;
  std::string finalComponent;
  std::string objectId;
  std::string userSid;
  std::string processImage;
};

// The record's bytes. Names that are not UTF-8 carry their odd bytes as
// U+DC80..U+DCFF.
std::string EncodeObjectInfo(const ObjectInfoRecord& record);

// "ObjectInfo" + id + ".dat": the published record; the intake looks only for
// these. A record is written under ".tmp" and renamed; a record that waits for
// the last handle of its file waits under ".pending".
std::string ObjectInfoFileName(const std::string& objectId);
std::string ObjectInfoTemporaryName(const std::string& objectId);
std::string ObjectInfoPendingName(const std::string& objectId);

}  // namespace zov

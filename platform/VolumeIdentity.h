// VolumeIdentity: what the system knows of the file system under a covered
// root: its GUID name "Volume{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", its
// label, type, serial number and flags, and its space.
//
// A covered root's GUID name is a name-based (SHA-1) UUID of the file
// system's UUID and the root's path inside that file system, so it stays the
// same when the file system is mounted elsewhere and changes when the file
// system is replaced. A file system without a UUID (tmpfs, some loop
// images) gets a random UUID the first time one of its roots is seen; it is
// kept for that root in the data folder, so the name survives restarts.
//
// GUID names are identifiers: they are matched ignoring case and always
// written in the canonical lower-case form; a text of any other shape is not
// a volume name and never becomes a path.
//
// Thread-safe: every call reads the system anew; the kept-UUID file is
// locked while it is read and extended, also against other processes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Status.h"
#include "platform/MountInfo.h"

namespace zov::platform {

// True for exactly "Volume{" + 8-4-4-4-12 lower-case hex digits + "}".
bool IsCanonicalVolumeGuidName(std::string_view name);

// The canonical form of a GUID name given in any letter case
// ("VOLUME{ABC...}" gives "Volume{abc...}"); nullopt for any other text
// (a path, a trailing "/", a short or padded name).
std::optional<std::string> CanonicalVolumeGuidName(std::string_view text);

// The GUID name for a file system UUID (any case) and a path inside it.
std::string VolumeGuidNameFor(std::string_view fileSystemUuid, std::string_view pathInsideFileSystem);

// A file system's UUID and label as its superblock holds them; both empty
// when the device has none or cannot be read.
struct FileSystemTags {
  std::string uuid;  // lower case
  std::string label;
};
FileSystemTags ProbeFileSystemTags(const MountEntry& mount);

// The first 32 bits of a UUID text ("9184aa51-..." gives 0x9184aa51); the
// hex digits are read in order, dashes skipped. 0 without hex digits.
uint32_t SerialNumberFromUuid(std::string_view uuid);

struct VolumeIdentity {
  std::string guidName;              // "Volume{...}"
  std::string fileSystemUuid;        // the file system's, or the kept random one
  bool uuidIsKept = false;           // true when the random kept UUID is used
  std::string pathInsideFileSystem;  // "/" for the file system's top folder
  std::string fileSystemType;        // "ext4" (below the filter host's mount)
  std::string label;                 // "" when the file system has none
  std::string mountPoint;            // of the mount holding the root
  bool readOnly = false;
};

// Identifies the covered root `coveredRoot` (absolute, canonical) from
// `mounts`; a FUSE mount of the filter host on the root is looked through.
// Fails with 3 when no mount holds the path, or with the failure to keep a
// new random UUID.
Result<VolumeIdentity> IdentifyVolume(const std::string& coveredRoot,
                                      const std::vector<MountEntry>& mounts);
// The same from this process's mounts.
Result<VolumeIdentity> IdentifyVolume(const std::string& coveredRoot);

// File-system flags reported for a volume.
inline constexpr uint32_t kCaseSensitiveSearch = 0x1;
inline constexpr uint32_t kCasePreservedNames = 0x2;
inline constexpr uint32_t kPersistentAcls = 0x8;
inline constexpr uint32_t kReadOnlyVolume = 0x80000;

// Label, type, serial number, flags and the longest name of the file system
// that holds `path` (below a filter mount on it).
struct FileSystemInformation {
  std::string label;
  std::string fileSystemName;
  uint32_t serialNumber = 0;
  uint32_t fileSystemFlags = 0;
  uint32_t maxComponentLength = 0;
};
// `identity` (optional) supplies the label and UUID already known for a
// covered root, so its kept random UUID gives the serial number.
Result<FileSystemInformation> QueryFileSystemInformation(
    const std::string& path, const VolumeIdentity* identity = nullptr);

// Space of the file system holding `path`, in bytes.
struct VolumeSpace {
  uint64_t freeBytesToCaller = 0;  // available to unprivileged users
  uint64_t totalBytes = 0;
  uint64_t freeBytes = 0;
};
Result<VolumeSpace> QueryVolumeSpace(const std::string& path);

}  // namespace zov::platform

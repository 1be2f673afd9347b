/*
 * Gives the volume that holds a covered root a stable identity. It finds the mount holding the
 * root, probes that mount's device or image file with libblkid for the file-system UUID and label,
 * and otherwise uses a random UUID kept per root in a locked file in the data folder. The GUID
 * name is a name-based SHA-1 UUID of the lower-case file-system UUID joined to the root's path
 * inside the file system, so the same UUID and path always give the same name. Apart from that it
 * reports file-system flags, a serial number and space, all from statvfs.
 */
#include "platform/VolumeIdentity.h"

#include <blkid/blkid.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <memory>

#include "platform/Errors.h"
#include "platform/Places.h"
#include "platform/PrivateFiles.h"
#include "platform/Text.h"

namespace zov::platform {
namespace {

constexpr std::string_view kGuidNamePrefix = "Volume{";
// 44 = 7 for "Volume{" + 36 for the UUID text + 1 for "}".
constexpr size_t kGuidNameLength = 44;
// The namespace of the system's name-based volume UUIDs. Never change it:
// every volume's GUID name, and with it every bin, depends on it.
constexpr const char kVolumeNamespace[] = "b3d89e66-0f9b-45f1-bd8d-c1a8373f7aa9";
// Random UUIDs kept for roots whose file system has none: "<uuid>\t<root>".
constexpr const char kKeptUuidsFileName[] = "VolumeUUIDs";

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string UuidText(const uuid_t uuid) {
  // 36 characters of UUID text plus the NUL that uuid_unparse_lower writes.
  char text[37];
  uuid_unparse_lower(uuid, text);
  return text;
}

// Lets a unique_ptr free the probe with blkid_free_probe on every return path of
// ProbeFileSystemTags.
struct ProbeDeleter {
  void operator()(blkid_struct_probe* probe) const { blkid_free_probe(probe); }
};

// The device (or image file) to probe for a mount: its source when that is
// a path, else the block device of its device number.
std::string ProbeTarget(const MountEntry& mount) {
  // A source starting with '/' is probed as it is; a source such as "tmpfs" falls through to the
  // device number.
  if (!mount.source.empty() && mount.source.front() == '/') return mount.source;
  if (mount.deviceMajor == 0) return std::string();  // anonymous: tmpfs, proc, ...
  // Major 8 and minor 1 give "/dev/block/8:1".
  return "/dev/block/" + std::to_string(mount.deviceMajor) + ":" + std::to_string(mount.deviceMinor);
}

// The random UUID kept for `coveredRoot`, made and kept now when there is
// none yet. The file is locked, so two processes never keep two UUIDs for
// one root.
Result<std::string> KeptUuidForRoot(const std::string& coveredRoot) {
  Status folder = CreatePrivateFolder(DataFolder(), 0755);
  if (!folder.ok()) return folder;
  Result<LockedLineFile> file =
      LockedLineFile::Open(DataFolder() + "/" + kKeptUuidsFileName, 0600);
  if (!file) return file.status();
  const std::string& content = file->text();
  size_t at = 0;
  // Each line is "<uuid>\t<root>". A line without a final newline still ends at the text's end,
  // and lines of any other shape are skipped.
  while (at < content.size()) {
    size_t end = content.find('\n', at);
    if (end == std::string::npos) end = content.size();
    std::string_view line(content.data() + at, end - at);
    at = end + 1;
    size_t tab = line.find('\t');
    // A line matches only with its tab at index 36, just after the UUID, and the rest equal to the
    // root byte for byte; the first match is returned.
    if (tab == 36 && line.substr(tab + 1) == coveredRoot) return std::string(line.substr(0, 36));
  }

  uuid_t uuid;
  uuid_generate_random(uuid);
  const std::string made = UuidText(uuid);
  // The new line is appended through the same opened file that was searched, so the search and the
  // append happen under one lock.
  if (Status kept = file->AppendLine(made + "\t" + coveredRoot); !kept) return kept;
  return made;
}

bool SupportsPosixAcls(const std::string& path) {
  // A size query on the ACL attribute succeeds when an ACL is set; ENODATA means the file system
  // has ACLs but this file has none; any other error counts as no ACL support.
  if (lgetxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) >= 0) return true;
  return errno == ENODATA;
}

}  // namespace

bool IsCanonicalVolumeGuidName(std::string_view name) {
  // Only a name already in canonical form equals its canonical text: "Volume{" followed by
  // lower-case hex digits.
  std::optional<std::string> canonical = CanonicalVolumeGuidName(name);
  return canonical && *canonical == name;
}

std::optional<std::string> CanonicalVolumeGuidName(std::string_view text) {
  // The prefix is compared without regard to ASCII case, so "volume{" passes and is rewritten as
  // "Volume{" below.
  if (text.size() != kGuidNameLength || AsciiLower(text.substr(0, kGuidNamePrefix.size())) !=
                                            AsciiLower(kGuidNamePrefix) ||
      text.back() != '}') {
    return std::nullopt;
  }
  std::string_view guid = text.substr(kGuidNamePrefix.size(), 36);
  for (size_t i = 0; i < guid.size(); ++i) {
    // Dashes at 8, 13, 18 and 23 give the 8-4-4-4-12 layout; every other position must be a hex
    // digit of either case.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? guid[i] != '-' : !IsHexDigit(guid[i])) return std::nullopt;
  }
  return std::string(kGuidNamePrefix) + AsciiLower(guid) + "}";
}

std::string VolumeGuidNameFor(std::string_view fileSystemUuid,
                              std::string_view pathInsideFileSystem) {
  uuid_t space;
  uuid_parse(kVolumeNamespace, space);
  // The UUID is lower-cased so that both spellings of one UUID give one name; a file-system UUID
  // and the path "/home" hash as "<uuid>:/home".
  const std::string name = AsciiLower(fileSystemUuid) + ":" + std::string(pathInsideFileSystem);
  uuid_t derived;
  uuid_generate_sha1(derived, space, name.data(), name.size());
  return std::string(kGuidNamePrefix) + UuidText(derived) + "}";
}

FileSystemTags ProbeFileSystemTags(const MountEntry& mount) {
  FileSystemTags tags;
  const std::string target = ProbeTarget(mount);
  // A mount with no device (device major 0, source not a path) has no tags.
  if (target.empty()) return tags;
  std::unique_ptr<blkid_struct_probe, ProbeDeleter> probe(
      blkid_new_probe_from_filename(target.c_str()));
  if (!probe) return tags;  // not readable (or not there): no tags
  blkid_probe_enable_superblocks(probe.get(), 1);
  blkid_probe_set_superblocks_flags(probe.get(),
                                    BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE);
  // A failed, empty or ambiguous probe leaves both tags empty.
  if (blkid_do_safeprobe(probe.get()) != 0) return tags;
  const char* value = nullptr;
  if (blkid_probe_lookup_value(probe.get(), "UUID", &value, nullptr) == 0 && value) {
    // Lower-cased, so the GUID name and the serial number do not depend on how the probe spells
    // the UUID.
    tags.uuid = AsciiLower(value);
  }
  if (blkid_probe_lookup_value(probe.get(), "LABEL", &value, nullptr) == 0 && value) {
    tags.label = value;
  }
  return tags;
}

// Reads the first eight hex digits and skips dashes: "1234abcd-..." gives 0x1234ABCD and
// "ABCD-1234" gives 0xABCD1234. It stops at the first other character, so an empty UUID gives 0.
uint32_t SerialNumberFromUuid(std::string_view uuid) {
  uint32_t serial = 0;
  int digits = 0;
  for (char c : uuid) {
    if (digits == 8) break;
    if (c == '-') continue;
    if (!IsHexDigit(c)) break;
    const char lower = AsciiLower(c);
    // Each digit shifts the value four bits, so eight digits fill exactly 32 bits.
    serial = (serial << 4) | static_cast<uint32_t>(lower <= '9' ? lower - '0' : lower - 'a' + 10);
    ++digits;
  }
  return serial;
}

Result<VolumeIdentity> IdentifyVolume(const std::string& coveredRoot,
                                      const std::vector<MountEntry>& mounts) {
  const MountEntry* mount =
      BelowFilterMount(mounts, FindMountHolding(mounts, coveredRoot), coveredRoot);
  // Null means no mount was found for the root, neither by FindMountHolding nor after
  // BelowFilterMount.
  if (mount == nullptr) {
    return Status::Error(win32::kPathNotFound, "No mount holds \"" + coveredRoot + "\"");
  }
  VolumeIdentity identity;
  identity.pathInsideFileSystem = PathInsideFileSystem(*mount, coveredRoot);
  identity.fileSystemType = mount->fileSystemType;
  identity.mountPoint = mount->mountPoint;
  // True only when "ro" is the first mount option: "ro" or "ro,relatime" are read-only,
  // "rw,noatime" is not.
  identity.readOnly = mount->mountOptions == "ro" || mount->mountOptions.rfind("ro,", 0) == 0;
  FileSystemTags tags = ProbeFileSystemTags(*mount);
  identity.label = tags.label;
  identity.fileSystemUuid = tags.uuid;
  // With no probed UUID (a tmpfs, or a device this process cannot read), the kept random UUID
  // stands in, and uuidIsKept records that.
  if (identity.fileSystemUuid.empty()) {
    Result<std::string> kept = KeptUuidForRoot(coveredRoot);
    if (!kept) return kept.status();
    identity.fileSystemUuid = *kept;
    identity.uuidIsKept = true;
  }
  identity.guidName = VolumeGuidNameFor(identity.fileSystemUuid, identity.pathInsideFileSystem);
  return identity;
}

Result<VolumeIdentity> IdentifyVolume(const std::string& coveredRoot) {
  Result<std::vector<MountEntry>> mounts = ReadMountInfo();
  if (!mounts) return mounts.status();
  return IdentifyVolume(coveredRoot, *mounts);
}

Result<FileSystemInformation> QueryFileSystemInformation(const std::string& path,
                                                         const VolumeIdentity* identity) {
  struct statvfs space {};
  if (statvfs(path.c_str(), &space) != 0) {
    return StatusFromErrno(errno, "statvfs \"" + path + "\"", MissingMeans::kPath);
  }
  FileSystemInformation information;
  information.maxComponentLength = static_cast<uint32_t>(space.f_namemax);
  // Both case flags are set for every path.
  information.fileSystemFlags = kCaseSensitiveSearch | kCasePreservedNames;
  if (SupportsPosixAcls(path)) information.fileSystemFlags |= kPersistentAcls;
  if (space.f_flag & ST_RDONLY) information.fileSystemFlags |= kReadOnlyVolume;

  // With an identity given, its label, type and UUID are used without reading the mounts or
  // probing again.
  if (identity != nullptr) {
    information.label = identity->label;
    information.fileSystemName = identity->fileSystemType;
    information.serialNumber = SerialNumberFromUuid(identity->fileSystemUuid);
    return information;
  }
  Result<std::vector<MountEntry>> mounts = ReadMountInfo();
  if (!mounts) return mounts.status();
  const MountEntry* mount = BelowFilterMount(*mounts, FindMountHolding(*mounts, path), path);
  // When no mount is found, the file-system name, label and serial number stay at their defaults.
  if (mount != nullptr) {
    information.fileSystemName = mount->fileSystemType;
    FileSystemTags tags = ProbeFileSystemTags(*mount);
    information.label = tags.label;
    information.serialNumber = SerialNumberFromUuid(tags.uuid);
  }
  return information;
}

Result<VolumeSpace> QueryVolumeSpace(const std::string& path) {
  struct statvfs space {};
  if (statvfs(path.c_str(), &space) != 0) {
    return StatusFromErrno(errno, "statvfs \"" + path + "\"", MissingMeans::kPath);
  }
  // f_frsize is the unit in which f_blocks counts, and f_bsize is used when it is 0: 1000 blocks
  // of 4096 bytes give 4096000 bytes.
  const uint64_t unit = space.f_frsize ? space.f_frsize : space.f_bsize;
  VolumeSpace result;
  result.totalBytes = static_cast<uint64_t>(space.f_blocks) * unit;
  result.freeBytes = static_cast<uint64_t>(space.f_bfree) * unit;
  // f_bavail leaves out the blocks reserved for root, so it can be smaller than freeBytes.
  result.freeBytesToCaller = static_cast<uint64_t>(space.f_bavail) * unit;
  return result;
}

}  // namespace zov::platform

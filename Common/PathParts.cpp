/*
 * Parse clears the members and classifies the path by form: a raw-view volume path is recognized
 * by the raw views folder prefix and a canonical 44-character GUID name; a path whose folder
 * begins "//" is a share path; anything else is local. SplitPath makes the folder, name and
 * extension cut for all three forms. The Get*Path methods only reassemble members, so they reflect
 * the last Parse. ResolveMappedDrive rewrites the path into share form and parses it again, and
 * GetVolumeInformation climbs from the folder until the platform reports a file system.
 */
#include "Common/PathParts.h"

#include "platform/Places.h"
#include "platform/Text.h"
#include "platform/VolumeIdentity.h"

namespace zov {
namespace {

// Used both to cut the GUID name off and to find the character that must follow it.
constexpr size_t kGuidNameLength = 44;  // "Volume{" + 36 + "}"

struct Split {
  std::string directory;
  std::string name;
  std::string extension;
};

// Folder up to and including the last "/", the last component's name up to
// its last ".", and the extension from that "." on. A leading "." is part of
// the name, so ".bashrc" has no extension.
Split SplitPath(std::string_view path) {
  Split split;
  // Without any "/" the directory stays empty and the whole path is the last component; "/a/b.c"
  // gives directory "/a/" and last "b.c".
  const size_t slash = path.rfind('/');
  std::string_view last = path;
  if (slash != std::string_view::npos) {
    split.directory = std::string(path.substr(0, slash + 1));
    last = path.substr(slash + 1);
  }
  const size_t dot = last.rfind('.');
  // "archive.tar.gz" gives name "archive.tar" and extension ".gz"; a last component with no dot is
  // all name.
  if (dot == std::string_view::npos || dot == 0) {
    split.name = std::string(last);
  } else {
    split.name = std::string(last.substr(0, dot));
    split.extension = std::string(last.substr(dot));
  }
  return split;
}

bool IsShareFileSystem(const std::string& type) { return type == "cifs" || type == "smb3"; }

}  // namespace

void CPathParts::Parse(std::string_view path) {
  // A shorter path leaves every member, FullPath included, as it was.
  if (path.size() < 2) return;
  FullPath = std::string(path);
  Server.clear();
  Share.clear();
  Drive.clear();
  Directory.clear();
  FileName.clear();
  Extension.clear();
  SplitResult = 0;
  IsVolumePath = false;

  // "<raw views>/Volume{g}" followed by "/" or the end is a volume path.
  const std::string rawViews = platform::RawViewsFolder() + "/";
  if (path.substr(0, rawViews.size()) == rawViews) {
    std::string_view afterRaw = path.substr(rawViews.size());
    // substr clamps, so a tail shorter than 44 characters is passed whole to the check.
    std::string_view volume = afterRaw.substr(0, kGuidNameLength);
    if (platform::CanonicalVolumeGuidName(volume) &&
        (afterRaw.size() == kGuidNameLength || afterRaw[kGuidNameLength] == '/')) {
      Drive = std::string(volume);
      IsVolumePath = true;
      // The tail starts with "/" when present, so Directory starts with "/"; a bare "<raw
      // views>/Volume{g}" leaves Directory, FileName and Extension empty.
      Split rest = SplitPath(afterRaw.substr(kGuidNameLength));
      Directory = std::move(rest.directory);
      FileName = std::move(rest.name);
      Extension = std::move(rest.extension);
      return;
    }
  }

  Split split = SplitPath(path);
  Directory = std::move(split.directory);
  FileName = std::move(split.name);
  Extension = std::move(split.extension);
  // Only a folder beginning "//" is a share; local paths keep Server, Share and Drive empty.
  if (Directory.substr(0, 2) != "//") return;

  // A share path "//server/share/dir/...". A server or share name may hold
  // dots, so where it is the last component its "extension" belongs to it.
  Directory.erase(0, 2);
  size_t slash = Directory.find('/');
  // "//host.lan" splits into FileName "host" and Extension ".lan"; joined back, they give Server
  // "host.lan".
  if (slash == std::string::npos) {
    Server = FileName + Extension;
    FileName.clear();
    Extension.clear();
    return;
  }
  Server = Directory.substr(0, slash);
  Directory.erase(0, slash + 1);
  slash = Directory.find('/');
  if (slash == std::string::npos) {
    if (!Directory.empty()) {
      Share = Directory;
      Directory.clear();
    } else {
      // "//srv/share" leaves Directory empty after the server, so the share name was taken as
      // FileName plus Extension.
      Share = FileName + Extension;
      FileName.clear();
      Extension.clear();
    }
    return;
  }
  Share = Directory.substr(0, slash);
  // Erasing up to but not including the "/" keeps Directory starting with "/".
  Directory.erase(0, slash);
}

std::string CPathParts::GetFolderPath() const {
  if (!Server.empty()) return "//" + Server + "/" + Share + Directory;
  if (IsVolumePath) return platform::RawViewsFolder() + "/" + Drive + Directory;
  return Drive + Directory;
}

std::string CPathParts::GetFullPath() const { return GetFolderPath() + FileName + Extension; }

std::string CPathParts::GetRootPath() const {
  if (!Server.empty()) return "//" + Server + "/" + Share + "/";
  if (IsVolumePath) return platform::RawViewsFolder() + "/" + Drive + "/";
  return Drive + "/";
}

bool CPathParts::ResolveMappedDrive() {
  if (!Server.empty()) return true;
  Result<std::vector<platform::MountEntry>> mounts = platform::ReadMountInfo();
  if (!mounts) return false;
  return ResolveMappedDrive(*mounts);
}

bool CPathParts::ResolveMappedDrive(const std::vector<platform::MountEntry>& mounts) {
  if (!Server.empty()) return true;
  constexpr std::string_view kSmbScheme = "smb://";
  if (platform::StartsWithIgnoringAsciiCase(FullPath, kSmbScheme)) {
    Parse("//" + FullPath.substr(kSmbScheme.size()));
    return !Server.empty();
  }
  // Only absolute local paths are looked up in the mount table.
  if (IsVolumePath || FullPath.empty() || FullPath.front() != '/') return false;
  const platform::MountEntry* mount = platform::FindMountHolding(mounts, FullPath);
  if (mount == nullptr || !IsShareFileSystem(mount->fileSystemType) ||
      mount->source.substr(0, 2) != "//" || mount->mountPoint == "/") {
    return false;
  }
  std::string remote = mount->source;
  while (remote.size() > 2 && remote.back() == '/') remote.pop_back();
  Parse(remote + FullPath.substr(mount->mountPoint.size()));
  return true;
}

bool CPathParts::GetVolumeInformation(std::string& label, uint32_t& serialNumber,
                                      uint32_t& maxComponentLength, uint32_t& fileSystemFlags,
                                      std::string& fileSystemName) const {
  // Share paths and an object that never parsed a path answer false before any query.
  if (!Server.empty() || FullPath.empty()) return false;
  // The file system of the nearest folder on the way that exists: a file
  // that was deleted still names its volume.
  std::string folder = GetFolderPath();
  if (folder.empty()) return false;
  for (;;) {
    Result<platform::FileSystemInformation> information =
        platform::QueryFileSystemInformation(folder);
    if (information) {
      label = information->label;
      serialNumber = information->serialNumber;
      maxComponentLength = information->maxComponentLength;
      fileSystemFlags = information->fileSystemFlags;
      fileSystemName = information->fileSystemName;
      return true;
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos || folder == "/") return false;
    folder = folder.substr(0, slash + 1);
  }
}

}  // namespace zov

/*
 * Parses /proc/self/mountinfo into MountEntry records and answers which mount holds a path.
 * ReadMountInfo reads the whole file and hands the text to ParseMountInfo, which splits each line
 * at spaces and undoes octal escapes. FindMountHolding picks the mount whose point is the longest
 * folder of the path. BelowFilterMount steps from a FUSE mount stacked exactly on a root to its
 * parent, and IsFilterMountAt checks the top mount there. PathInsideFileSystem maps a path to its
 * place inside the holding mount's file system.
 */
#include "platform/MountInfo.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace zov::platform {
namespace {

// mountinfo writes space, tab, newline and backslash in paths as "\ooo".
std::string Unescape(std::string_view field) {
  std::string text;
  text.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // A first digit of 0 to 3 keeps the value within one byte; "\040" gives 0*64+4*8+0 = 32, a
    // space.
    if (field[i] == '\\' && i + 3 < field.size() &&
        field[i + 1] >= '0' && field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
        field[i + 3] >= '0' && field[i + 3] <= '7') {
      text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                (field[i + 3] - '0'));
      // The loop's own ++i then moves past the last of the three digits.
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

std::vector<std::string_view> SplitAtBlanks(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (at < line.size()) {
    size_t end = line.find(' ', at);
    if (end == std::string_view::npos) end = line.size();
    // Runs of spaces would give empty fields, and these are dropped.
    if (end > at) fields.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return fields;
}

// True when `path` is `folder` or lies below it.
bool IsAtOrBelow(std::string_view path, std::string_view folder) {
  // The root mount holds every absolute path.
  if (folder == "/") return !path.empty() && path.front() == '/';
  if (path.substr(0, folder.size()) != folder) return false;
  // The next character must be '/', so that "/mnt/ab" is not counted as lying below "/mnt/a".
  return path.size() == folder.size() || path[folder.size()] == '/';
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
  std::vector<MountEntry> mounts;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::vector<std::string_view> fields = SplitAtBlanks(text.substr(at, end - at));
    at = end + 1;
    // id parent major:minor root mount-point options [optional...] - type source super
    size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    // Fields 0 to 5 are fixed, and any number of optional fields may follow before "-". The type
    // and source after it are required; the super options may be missing.
    if (separator + 2 >= fields.size()) continue;
    MountEntry entry;
    unsigned major = 0, minor = 0;
    // The string_view fields are not null-terminated, so sscanf reads copies of them.
    if (std::sscanf(std::string(fields[0]).c_str(), "%d", &entry.mountId) != 1 ||
        std::sscanf(std::string(fields[1]).c_str(), "%d", &entry.parentId) != 1 ||
        std::sscanf(std::string(fields[2]).c_str(), "%u:%u", &major, &minor) != 2) {
      continue;
    }
    entry.deviceMajor = major;
    entry.deviceMinor = minor;
    entry.root = Unescape(fields[3]);
    entry.mountPoint = Unescape(fields[4]);
    entry.mountOptions = std::string(fields[5]);
    entry.fileSystemType = Unescape(fields[separator + 1]);
    entry.source = Unescape(fields[separator + 2]);
    if (separator + 3 < fields.size()) entry.superOptions = std::string(fields[separator + 3]);
    mounts.push_back(std::move(entry));
  }
  return mounts;
}

Result<std::vector<MountEntry>> ReadMountInfo() {
  std::ifstream file("/proc/self/mountinfo");
  if (!file) return Status::Error(win32::kPathNotFound, "Cannot read /proc/self/mountinfo");
  std::ostringstream text;
  text << file.rdbuf();
  return ParseMountInfo(text.str());
}

const MountEntry* FindMountHolding(const std::vector<MountEntry>& mounts, std::string_view path) {
  const MountEntry* holder = nullptr;
  for (const MountEntry& mount : mounts) {
    if (!IsAtOrBelow(path, mount.mountPoint)) continue;
    // With >=, a later entry on the same point replaces an earlier one, so the last listed, the
    // top of a stack, wins.
    if (holder == nullptr || mount.mountPoint.size() >= holder->mountPoint.size()) holder = &mount;
  }
  return holder;
}

const MountEntry* BelowFilterMount(const std::vector<MountEntry>& mounts, const MountEntry* mount,
                                   std::string_view coveredRoot) {
  // Unless the mount sits exactly on coveredRoot and its type starts with "fuse", it is returned
  // unchanged.
  if (mount == nullptr || mount->mountPoint != coveredRoot ||
      mount->fileSystemType.rfind("fuse", 0) != 0) {
    return mount;
  }
  for (const MountEntry& candidate : mounts) {
    // The parent is matched by mount id, and its mount point must also hold coveredRoot.
    if (candidate.mountId == mount->parentId && IsAtOrBelow(coveredRoot, candidate.mountPoint)) {
      return &candidate;
    }
  }
  return mount;
}

bool IsFilterMountAt(const std::vector<MountEntry>& mounts, std::string_view coveredRoot) {
  const MountEntry* top = FindMountHolding(mounts, coveredRoot);
  return top != nullptr && top->mountPoint == coveredRoot && top->fileSystemType == "fuse.zovflt";
}

std::string PathInsideFileSystem(const MountEntry& mount, std::string_view path) {
  std::string_view below = path;
  // For mount point "/mnt/data", root "/export" and path "/mnt/data/x", the remaining part is "/x"
  // and the result is "/export/x". For "/" nothing is cut, so the leading slash is kept.
  if (mount.mountPoint != "/") below.remove_prefix(std::min(below.size(), mount.mountPoint.size()));
  std::string inside = mount.root == "/" ? std::string() : mount.root;
  inside += below;
  while (inside.size() > 1 && inside.back() == '/') inside.pop_back();
  // A path equal to the mount point with root "/" leaves the text empty, which gives "/".
  return inside.empty() ? "/" : inside;
}

}  // namespace zov::platform

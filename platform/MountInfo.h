// MountInfo: the mounts of this process's mount namespace, as
// /proc/self/mountinfo lists them, and which mount holds a given path.
// The volume enumeration takes file-system types, devices and the path of a
// covered root inside its file system from here; the path parts take the
// server and share of a network mount.
//
// Thread-safe: pure functions over their arguments (ReadMountInfo reads the
// file anew at each call).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Status.h"

namespace zov::platform {

// One line of /proc/self/mountinfo, octal escapes ("\040") undone.
struct MountEntry {
  int mountId = 0;
  int parentId = 0;
  unsigned deviceMajor = 0;
  unsigned deviceMinor = 0;
  std::string root;          // the folder of the file system mounted here ("/" for all of it)
  std::string mountPoint;    // where it is mounted
  std::string mountOptions;  // per mount ("rw,relatime")
  std::string fileSystemType;
  std::string source;        // "/dev/vda1", "//server/share", "tmpfs", ...
  std::string superOptions;  // per file system
};

// Parses mountinfo text; lines that do not have the documented form are
// skipped.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// This process's mounts. Fails when /proc/self/mountinfo cannot be read.
Result<std::vector<MountEntry>> ReadMountInfo();

// The mount that holds the absolute path `path` (compared as text, component
// by component): the entry with the longest mount point that is `path` or
// one of its folders; of mounts stacked on one point, the last listed (the
// top one). Null when none does (a relative path).
const MountEntry* FindMountHolding(const std::vector<MountEntry>& mounts, std::string_view path);

// The mount below `mount` when the filter host stacked its own FUSE mount
// exactly on `coveredRoot`: its parent in the list. Otherwise `mount` itself.
// The volume's file system is the one below the filter.
const MountEntry* BelowFilterMount(const std::vector<MountEntry>& mounts, const MountEntry* mount,
                                   std::string_view coveredRoot);

// True when the top mount on `coveredRoot` is the filter host's own
// ("fuse.zovflt") mounted exactly there: the root's changes pass the filter.
bool IsFilterMountAt(const std::vector<MountEntry>& mounts, std::string_view coveredRoot);

// The path of `path` inside the file system of `mount` (which holds it):
// the mount's root joined with the part of `path` below the mount point.
// "/" for the file system's own top folder.
std::string PathInsideFileSystem(const MountEntry& mount, std::string_view path);

}  // namespace zov::platform

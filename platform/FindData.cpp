/*
 * Builds Windows-style find data from one statx call that never follows a symlink or triggers an
 * automount. ReadFolderFindData lists names with ReadFolder, then stats each one against the same
 * folder descriptor.
 */
#include "platform/FindData.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/Errors.h"
#include "platform/FileTime.h"
#include "platform/SafePath.h"

namespace zov::platform {
namespace {

uint64_t FileTimeOf(const struct statx_timestamp& time) {
  return FileTimeFromUnixTime(time.tv_sec, time.tv_nsec);
}

}  // namespace

Result<FindData> FindDataOf(int folderFd, const std::string& name) {
  struct statx info {};
  if (statx(folderFd, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
            STATX_BASIC_STATS | STATX_BTIME, &info) != 0) {
    return StatusFromErrno(errno, "stat \"" + name + "\"");
  }
  FindData data;
  data.fileName = name;
  if (S_ISDIR(info.stx_mode)) data.attributes |= kFileAttributeDirectory;
  if (S_ISLNK(info.stx_mode)) data.attributes |= kFileAttributeReparsePoint;
  // An entry is read-only only when no one holds a write bit: 0444 sets the flag, but 0644 does
  // not.
  if ((info.stx_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    data.attributes |= kFileAttributeReadonly;
  }
  // A 0755 regular file ends with 0x80 alone, while a 0555 folder ends with 0x11.
  if (data.attributes == 0) data.attributes = kFileAttributeNormal;
  data.lastWriteTime = FileTimeOf(info.stx_mtime);
  data.lastAccessTime = FileTimeOf(info.stx_atime);
  // stx_mask reports whether the file system actually filled in the birth time.
  data.creationTime = (info.stx_mask & STATX_BTIME) ? FileTimeOf(info.stx_btime)
                                                    : data.lastWriteTime;
  data.fileSize = S_ISDIR(info.stx_mode) ? 0 : info.stx_size;
  return data;
}

Result<std::vector<FindData>> ReadFolderFindData(int folderFd) {
  Result<std::vector<FolderEntry>> entries = ReadFolder(folderFd);
  if (!entries) return entries.status();
  std::vector<FindData> found;
  found.reserve(entries->size());
  for (const FolderEntry& entry : *entries) {
    Result<FindData> data = FindDataOf(folderFd, entry.name);
    // An entry whose stat fails, such as one removed after the listing, is left out rather than
    // failing the whole read.
    if (data) found.push_back(std::move(*data));
  }
  return found;
}

}  // namespace zov::platform

// FindData: what a folder search reports of each entry (attributes, times,
// size, name), in the Windows terms the bin store's walks and finders use,
// read from Linux without following links.
//
//   attributes: 0x10 folder, 0x400 symlink (reparse point), 0x1 read-only
//               when no write bit is set, 0x80 (normal) when none of these;
//   times:      FILETIME ticks (100 ns since 1601, UTC); creation is the
//               birth time where the file system keeps one, else the
//               last-write time.
//
// Thread-safe: plain values and functions of their arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Status.h"

namespace zov::platform {

inline constexpr uint32_t kFileAttributeReadonly = 0x1;
inline constexpr uint32_t kFileAttributeDirectory = 0x10;
inline constexpr uint32_t kFileAttributeNormal = 0x80;
inline constexpr uint32_t kFileAttributeReparsePoint = 0x400;

struct FindData {
  uint32_t attributes = 0;
  uint64_t creationTime = 0;
  uint64_t lastAccessTime = 0;
  uint64_t lastWriteTime = 0;
  uint64_t fileSize = 0;
  std::string fileName;

  bool IsFolder() const { return (attributes & kFileAttributeDirectory) != 0; }
};

// The find data of `name` in the folder `folderFd`, the entry itself when it
// is a symlink. 2 when it is gone.
Result<FindData> FindDataOf(int folderFd, const std::string& name);

// The find data of every entry of the folder `folderFd` (O_PATH will do), in
// the order the system lists them, "." and ".." left out. Entries that vanish
// while the folder is read are passed over. Errors as the folder's open.
Result<std::vector<FindData>> ReadFolderFindData(int folderFd);

}  // namespace zov::platform

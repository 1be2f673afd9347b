// FileHandle: opening, reading and writing a regular file at a resolved
// location (see SafePath.h), in the terms of the system's file class: access,
// what to do when the file does or does not exist, write-through and the
// expected access pattern. Final symlinks are never followed and descriptors
// are never inherited by child processes.
//
// Thread-safe: functions of their arguments; one descriptor is used by one
// thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Status.h"
#include "platform/SafePath.h"

namespace zov::platform {

struct OpenOptions {
  enum class Disposition {
    kOpenExisting,  // fails with 2 when missing
    kCreateAlways,  // creates, or empties the existing file
    kOpenAlways,    // creates, or opens the existing file as it is
    kCreateNew,     // creates; fails with 80 (file exists) when it exists
  };
  enum class AccessPattern { kNormal, kSequential, kRandom };

  bool read = true;
  bool write = false;
  Disposition disposition = Disposition::kOpenExisting;
  bool writeThrough = false;  // each write reaches the disk before it returns
  AccessPattern pattern = AccessPattern::kNormal;
  uint32_t createMode = 0644;  // permission bits of a new file (less umask)
};

// Opens the regular file at `at`. 1921 when it is a symlink, 2 when it is
// missing (kOpenExisting), 5 when it is a folder, a FIFO, a device or a socket
// (never waiting on one) or access is refused.
Result<UniqueFd> OpenFile(const Location& at, const OpenOptions& options);

// Reads up to `count` bytes at the current offset; 0 at the end.
Result<size_t> ReadFileData(int fd, void* buffer, size_t count);

// Writes all `count` bytes at the current offset; 112 when the disk is full.
Status WriteFileData(int fd, const void* data, size_t count);

// The size of the open file in bytes.
Result<uint64_t> FileLength(int fd);

// Sets the last-write time of the open file (seconds and nanoseconds since
// 1970, UTC) and leaves its access time as it is.
Status SetLastWriteTime(int fd, int64_t seconds, int64_t nanoseconds);

// Closes `file`, reporting what the close reports (a write-back failure of
// a network or full file system shows up here).
Status CloseFile(UniqueFd& file);

}  // namespace zov::platform

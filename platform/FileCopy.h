// FileCopy: the one loop that copies a file's bytes into a new file. The
// restore's copy of a kept file and the filter host's kept versions both use
// it.
//
//  - A whole file is first offered to the file system as a reflink (FICLONE),
//    which shares its blocks at once.
//  - Otherwise holes stay holes: only the ranges the source holds as data (SEEK_DATA /
//    SEEK_HOLE) are copied, and the copy is given the source's length, so a
//    sparse file of many gigabytes with a few blocks of data costs a few
//    blocks to keep. A file system without hole reporting shows the whole
//    file as data, which is copied as it is.
//  - Bytes move in the kernel (copy_file_range) where the two files allow it,
//    through a buffer otherwise; a call cut short by a signal (EINTR) is
//    repeated and a short write is continued where it stopped.
//  - A source that ends before the length asked for (it shrank while being
//    copied) is reported, never taken for a whole copy.
//
// Thread-safe: functions of their arguments. Positional reads and writes:
// the descriptors' offsets are neither used nor moved.
#pragma once

#include <cstdint>

#include "platform/Status.h"

namespace zov::platform {

// How a copy of CopyFileBytes ended.
struct CopyOutcome {
  int error = 0;             // errno of the call that failed; 0 otherwise
  bool sourceEnded = false;  // the source ended before the length asked for
  uint64_t copied = 0;       // bytes of the range done (data and holes)

  bool whole() const { return error == 0 && !sourceEnded; }
};

// Copies bytes [0, length) of `fromFd` (open for reading) to the same offsets
// of `toFd` (open for writing), then gives `toFd` the length `length`. Any
// content `toFd` had is dropped first.
CopyOutcome CopyFileBytes(int fromFd, int toFd, uint64_t length);

// Copies the whole of `fromFd` (its length when the copy starts) to `toFd`
// as CopyFileBytes does. 112 when the disk is full; 38 when the source
// became shorter while it was copied.
Status CopyFileData(int fromFd, int toFd);

// Gives `toFd` the owner, group, permission bits, extended attributes (the
// access ACL among them) and access and write times of `fromFd`. Attributes
// the target's file system cannot hold are passed over.
Status CopyFileAttributes(int fromFd, int toFd);

}  // namespace zov::platform

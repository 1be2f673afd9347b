// SafePathAt: SafePath's open and stat of a resolved location in the
// system's own terms (open flags, struct stat). Only the layer's own files
// use these; code above the layer opens files with FileHandle.h and reads
// what they are with FileInfo.h.
//
// Thread-safe: functions of their arguments.
#pragma once

#include <sys/stat.h>

#include "platform/SafePath.h"

namespace zov::platform {

// Opens the object at `at` with `flags` | O_NOFOLLOW | O_CLOEXEC (and `mode`
// when creating). 1921 when it is a symlink; 80 when O_EXCL finds it already
// there; 2 when it is missing.
Result<UniqueFd> OpenAt(const Location& at, int flags, FileMode mode = 0600);

// stat of the object at `at` without following a final symlink; 2 when it is
// missing.
Result<struct stat> StatAt(const Location& at);

}  // namespace zov::platform

// SmallFiles: reading a small text file whole, and replacing one in a single
// step, so that a reader sees either the old text or the new one, never half
// of it. Used for configuration files of a few kilobytes.
//
// Thread-safe: every call works on its own descriptors.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/Ids.h"
#include "platform/SafePath.h"
#include "platform/Status.h"

namespace zov::platform {

// Reads the open file `fd` from its current offset to its end. 5 when it is
// not a regular file, 13 when it holds more than `limit` bytes.
Result<std::string> ReadSmallFile(int fd, size_t limit);

// Reads the regular file at `at` (never through a final link: 1921).
// 2 when missing; otherwise as ReadSmallFile.
Result<std::string> ReadSmallFile(const Location& at, size_t limit);

// Replaces the file at `at` with `text`: the text goes to a new file beside
// it, which reaches the disk and is then renamed over the old name. An
// existing file keeps its permission bits; a new one gets `newFileMode`. A
// link at `at` is never followed or replaced (1921), nor is anything but a
// regular file (5). On failure the old file is left as it was.
Status ReplaceSmallFile(const Location& at, std::string_view text, FileMode newFileMode);

}  // namespace zov::platform

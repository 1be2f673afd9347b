// Errors: the one table that turns a Linux errno into the Win32 status the
// system's callers branch on (3 creates a missing folder tree and retries,
// 183/80 picks a new name, 32/112 retries at the next pass, ...), and the
// per-thread last-error value that some routines report through.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Status.h"

namespace zov::platform {

// What an ENOENT means where it happened: the last component is missing (2,
// file not found) or a folder on the way is missing (3, path not found).
enum class MissingMeans { kFile, kPath };

// errno to Win32 status. `exclusiveCreate` is true for a create-new or a
// copy that must not replace: EEXIST is then 80 (file exists), else 183.
uint32_t Win32FromErrno(int error, MissingMeans missing = MissingMeans::kFile,
                        bool exclusiveCreate = false);

// A failed Status for `error`, its message "<what>: <strerror>".
Status StatusFromErrno(int error, const std::string& what,
                       MissingMeans missing = MissingMeans::kFile,
                       bool exclusiveCreate = false);

// The calling thread's last Win32 error.
uint32_t GetLastError();
void SetLastError(uint32_t code);

}  // namespace zov::platform

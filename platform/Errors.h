// Errors: the tables that turn a Linux errno into a status of the system,
// and the per-thread last-error value that some routines report through.
//  - Win32FromErrno: the Win32 status the system's callers branch on (3
//    creates a missing folder tree and retries, 183/80 picks a new name,
//    32/112 retries at the next pass, ...).
//  - filter::NtStatusFromErrno and back: the kernel-style status of the
//    filter host's calls, and the errno its FUSE answer carries.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Status.h"
#include "platform/filter/NtStatus.h"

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

namespace filter {

// errno to the filter host's status and back. An errno without a status of
// its own travels as 0xE0000000 | errno, so it comes back unchanged.
NtStatus NtStatusFromErrno(int error);
int ErrnoFromNtStatus(NtStatus status);

}  // namespace filter

}  // namespace zov::platform

// WriteAll: the one loop that writes a whole buffer to a file descriptor. A
// call cut short by a signal (EINTR) is repeated and a short write is
// continued where it stopped. The layer's own files turn the result into
// their callers' status (Win32 or NTSTATUS).
//
// Thread-safe: functions of their arguments.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zov::platform {

// Writes all `size` bytes at the descriptor's offset. 0 when every byte was
// written, else the errno of the failed call; ENOSPC when the system took
// no byte of what was left.
int WriteAll(int fd, const void* data, size_t size);

// WriteAll at the file offset `offset` (pwrite): the descriptor's own offset
// is neither used nor moved.
int WriteAllAt(int fd, const void* data, size_t size, uint64_t offset);

}  // namespace zov::platform

#include "platform/WriteAll.h"

#include <unistd.h>

#include <cerrno>

namespace zov::platform {
namespace {

// Writes what `writeSome` takes until the buffer is done; `writeSome(bytes,
// count, done)` writes up to `count` bytes of `bytes`, the `done` bytes
// before them already written.
template <typename WriteSome>
int WriteLoop(const void* data, size_t size, WriteSome writeSome) {
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t written = writeSome(bytes + done, size - done, done);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    if (written == 0) return ENOSPC;  // no progress: nothing more fits
    done += static_cast<size_t>(written);
  }
  return 0;
}

}  // namespace

int WriteAll(int fd, const void* data, size_t size) {
  return WriteLoop(data, size, [fd](const char* bytes, size_t count, size_t) {
    return write(fd, bytes, count);
  });
}

int WriteAllAt(int fd, const void* data, size_t size, uint64_t offset) {
  return WriteLoop(data, size, [fd, offset](const char* bytes, size_t count, size_t done) {
    return pwrite(fd, bytes, count, static_cast<off_t>(offset + done));
  });
}

}  // namespace zov::platform

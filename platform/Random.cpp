/*
 * Fills a caller's buffer from the kernel's random source through getrandom, calling it again
 * until every byte is filled.
 */
#include "platform/Random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

#include "platform/Errors.h"

namespace zov::platform {

Status FillRandomBytes(void* buffer, size_t size) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  size_t filled = 0;
  while (filled < size) {
    const ssize_t got = getrandom(bytes + filled, size - filled, 0);
    if (got < 0) {
      // A call interrupted by a signal is retried; any other failure is returned.
      if (errno == EINTR) continue;
      return StatusFromErrno(errno, "getrandom");
    }
    filled += static_cast<size_t>(got);
  }
  return Status::Ok();
}

}  // namespace zov::platform

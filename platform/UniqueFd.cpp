/*
 * Defines UniqueFd's closing: reset closes any held descriptor first; close releases it, then
 * reports close's errno.
 */
#include "platform/UniqueFd.h"

#include <unistd.h>

#include <cerrno>

namespace zov::platform {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int UniqueFd::close() {
  if (fd_ < 0) return 0;
  const int rc = ::close(release());
  return rc == 0 ? 0 : errno;
}

}  // namespace zov::platform

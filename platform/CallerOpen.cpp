#include "platform/CallerOpen.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/Errors.h"
#include "platform/SafePathAt.h"

namespace zov::platform {

namespace {

// Reopens the path descriptor `pathFd` for reading with the thread's
// current file-system identity.
Result<UniqueFd> Reopen(int pathFd, const char* self) {
  const std::string link = std::string(self) + "/fd/" + std::to_string(pathFd);
  const int fd = open(link.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return StatusFromErrno(errno, "open for reading");
  return UniqueFd(fd);
}

}  // namespace

Result<UniqueFd> OpenForReadingAs(const Location& at, const CallerIdentity& caller) {
  Result<UniqueFd> path = OpenAt(at, O_PATH);
  if (!path.ok()) return path.status();
  struct stat info {};
  if (fstat(path->get(), &info) != 0) return StatusFromErrno(errno, "fstat");
  if (!S_ISREG(info.st_mode)) return Status::Error(5, "not a regular file");

  Result<UniqueFd> opened = Status::Error(5, "not opened");
  {
    Result<FsImpersonation> acting = FsImpersonation::Begin(caller);
    if (!acting.ok()) return acting.status();
    // The magic link of this thread's own table: the check is made with the
    // thread's file-system identity, which only this thread has changed.
    opened = Reopen(path->get(), "/proc/thread-self");
  }
  if (!opened.ok() && opened.status().Is(win32::kAccessDenied) && (caller.backup() || caller.privileged())) {
    opened = Reopen(path->get(), "/proc/thread-self");
  }
  if (!opened.ok()) return opened.status();
  posix_fadvise(opened->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return opened;
}

}  // namespace zov::platform

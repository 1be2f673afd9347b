#include "platform/FileHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Errors.h"
#include "platform/SafePathAt.h"
#include "platform/WriteAll.h"

namespace zov::platform {
namespace {

// True when `at` is neither a regular file, a folder nor a symlink.
bool IsSpecialAt(const Location& at) {
  Result<struct stat> st = StatAt(at);
  return st && !S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode) && !S_ISLNK(st->st_mode);
}

}  // namespace

Result<UniqueFd> OpenFile(const Location& at, const OpenOptions& options) {
  int flags = options.read && options.write ? O_RDWR : options.write ? O_WRONLY : O_RDONLY;
  switch (options.disposition) {
    case OpenOptions::Disposition::kOpenExisting: break;
    case OpenOptions::Disposition::kCreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case OpenOptions::Disposition::kOpenAlways: flags |= O_CREAT; break;
    case OpenOptions::Disposition::kCreateNew: flags |= O_CREAT | O_EXCL; break;
  }
  if (options.writeThrough) flags |= O_DSYNC;
  // Without O_NONBLOCK, opening a FIFO someone planted in the tree would wait
  // for its other end for ever. A FIFO without a reader (or a socket) refuses
  // a non-blocking open with ENXIO: that too is something other than a file.
  Result<UniqueFd> file = OpenAt(at, flags | O_NONBLOCK, options.createMode);
  if (!file) {
    if (file.status().code() == win32::kInvalidParameter && IsSpecialAt(at)) {
      return Status::Error(win32::kAccessDenied, "open \"" + at.name + "\": not a file");
    }
    return file;
  }
  // Only a regular file is a file: a folder (which Linux opens read-only), a
  // FIFO or a device is refused.
  struct stat st;
  if (fstat(file->get(), &st) != 0) return StatusFromErrno(errno, "open \"" + at.name + "\"");
  if (S_ISDIR(st.st_mode)) return StatusFromErrno(EISDIR, "open \"" + at.name + "\"");
  if (!S_ISREG(st.st_mode)) {
    return Status::Error(win32::kAccessDenied, "open \"" + at.name + "\": not a file");
  }
  // Reads and writes of a regular file block as usual.
  int statusFlags = fcntl(file->get(), F_GETFL);
  if (statusFlags < 0 || fcntl(file->get(), F_SETFL, statusFlags & ~O_NONBLOCK) != 0) {
    return StatusFromErrno(errno, "open \"" + at.name + "\"");
  }
  if (options.pattern != OpenOptions::AccessPattern::kNormal) {
    // Only a hint: a refusal changes nothing the caller can see.
    posix_fadvise(file->get(), 0, 0,
                  options.pattern == OpenOptions::AccessPattern::kSequential
                      ? POSIX_FADV_SEQUENTIAL
                      : POSIX_FADV_RANDOM);
  }
  return file;
}

Result<size_t> ReadFileData(int fd, void* buffer, size_t count) {
  while (true) {
    ssize_t n = read(fd, buffer, count);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return StatusFromErrno(errno, "read file");
  }
}

Status WriteFileData(int fd, const void* data, size_t count) {
  if (const int error = WriteAll(fd, data, count); error != 0) {
    return StatusFromErrno(error, "write file");
  }
  return Status::Ok();
}

Result<uint64_t> FileLength(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return StatusFromErrno(errno, "file length");
  return static_cast<uint64_t>(st.st_size);
}

Status SetLastWriteTime(int fd, int64_t seconds, int64_t nanoseconds) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
  if (futimens(fd, times) != 0) return StatusFromErrno(errno, "set file time");
  return Status::Ok();
}

Status CloseFile(UniqueFd& file) {
  const int fd = file.release();
  if (fd >= 0 && close(fd) != 0 && errno != EINTR) return StatusFromErrno(errno, "close file");
  return Status::Ok();
}

}  // namespace zov::platform

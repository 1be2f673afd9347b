#include "platform/FileCopy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/Errors.h"
#include "platform/WriteAll.h"

namespace zov::platform {
namespace {

// The most one call moves: large enough for the kernel copy to be fast, small
// enough that a buffer copy keeps its buffer modest.
constexpr size_t kCopyChunk = 1u << 20;

// The copy of one range [at, end) of data.
class RangeCopier {
 public:
  RangeCopier(int fromFd, int toFd) : fromFd_(fromFd), toFd_(toFd) {}

  // Copies [at, end). Returns 0, or the errno of the failed call; ENODATA
  // when the source ended first. `at` is moved past what was copied.
  int Copy(uint64_t& at, uint64_t end) {
    while (at < end) {
      const size_t chunk = static_cast<size_t>(std::min<uint64_t>(kCopyChunk, end - at));
      ssize_t moved = kernelCopy_ ? KernelCopy(at, chunk) : BufferCopy(at, chunk);
      if (moved < 0) {
        if (errno == EINTR) continue;
        if (kernelCopy_ && KernelCopyRefused(errno)) {
          kernelCopy_ = false;  // not between these two files: through a buffer
          continue;
        }
        return errno;
      }
      if (moved == 0) return ENODATA;
      at += static_cast<uint64_t>(moved);
    }
    return 0;
  }

 private:
  static bool KernelCopyRefused(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
           error == EBADF;
  }

  ssize_t KernelCopy(uint64_t at, size_t chunk) {
    loff_t in = static_cast<loff_t>(at);
    loff_t out = static_cast<loff_t>(at);
    return copy_file_range(fromFd_, &in, toFd_, &out, chunk, 0);
  }

  // Reads up to `chunk` bytes at `at` and writes all of them; the bytes read,
  // 0 at the source's end, -1 with errno on a failure.
  ssize_t BufferCopy(uint64_t at, size_t chunk) {
    if (buffer_.empty()) buffer_.resize(kCopyChunk);
    const ssize_t got = pread(fromFd_, buffer_.data(), chunk, static_cast<off_t>(at));
    if (got <= 0) return got;
    if (const int error = WriteAllAt(toFd_, buffer_.data(), static_cast<size_t>(got), at); error != 0) {
      errno = error;
      return -1;
    }
    return got;
  }

  int fromFd_;
  int toFd_;
  bool kernelCopy_ = true;
  std::vector<char> buffer_;
};

// Where the next data of `fd` at or after `at` starts (`length` when only a
// hole follows) and where it ends. A file system that cannot tell holes
// reports all of the file as data.
struct DataRange {
  uint64_t start;
  uint64_t end;
};

DataRange NextData(int fd, uint64_t at, uint64_t length) {
  const off_t data = lseek(fd, static_cast<off_t>(at), SEEK_DATA);
  if (data < 0) {
    // ENXIO: no data after `at`. Anything else: holes are unknown here.
    return errno == ENXIO ? DataRange{length, length} : DataRange{at, length};
  }
  const uint64_t start = std::min<uint64_t>(static_cast<uint64_t>(data), length);
  const off_t hole = lseek(fd, data, SEEK_HOLE);
  const uint64_t end = hole < 0 ? length : std::min<uint64_t>(static_cast<uint64_t>(hole), length);
  return {start, std::max(start, end)};
}

// The length of `fd`; -1 with errno when it cannot be read.
int64_t LengthOf(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

}  // namespace

CopyOutcome CopyFileBytes(int fromFd, int toFd, uint64_t length) {
  CopyOutcome outcome;
  // A whole file is shared block by block at once where the file system can
  // (a reflink); the copy is then exactly the source, holes included.
  if (LengthOf(fromFd) == static_cast<int64_t>(length) && ioctl(toFd, FICLONE, fromFd) == 0) {
    outcome.copied = length;
    return outcome;
  }
  if (ftruncate(toFd, 0) != 0) {
    outcome.error = errno;
    return outcome;
  }
  RangeCopier copier(fromFd, toFd);
  uint64_t at = 0;
  while (at < length) {
    const DataRange data = NextData(fromFd, at, length);
    at = data.start;
    outcome.copied = at;
    const int error = copier.Copy(at, data.end);
    outcome.copied = at;
    if (error == ENODATA) {
      outcome.sourceEnded = true;
      return outcome;
    }
    if (error != 0) {
      outcome.error = error;
      return outcome;
    }
    if (data.end == data.start) break;  // only a hole is left
  }
  // A source cut below `length` may end in a hole: its data was all copied,
  // yet the copy is not whole.
  const int64_t sourceLength = LengthOf(fromFd);
  if (sourceLength < 0) {
    outcome.error = errno;
    return outcome;
  }
  if (static_cast<uint64_t>(sourceLength) < length) {
    outcome.sourceEnded = true;
    return outcome;
  }
  // The copy is as long as the source, trailing hole included.
  if (ftruncate(toFd, static_cast<off_t>(length)) != 0) {
    outcome.error = errno;
    return outcome;
  }
  outcome.copied = length;
  return outcome;
}

Status CopyFileData(int fromFd, int toFd) {
  const int64_t length = LengthOf(fromFd);
  if (length < 0) return StatusFromErrno(errno, "copy file data");
  const CopyOutcome outcome = CopyFileBytes(fromFd, toFd, static_cast<uint64_t>(length));
  if (outcome.sourceEnded) {
    return Status::Error(win32::kHandleEof, "copy file data: the file became shorter while copied");
  }
  if (outcome.error != 0) return StatusFromErrno(outcome.error, "copy file data");
  return Status::Ok();
}

Status CopyFileAttributes(int fromFd, int toFd) {
  struct stat info {};
  if (fstat(fromFd, &info) != 0) return StatusFromErrno(errno, "stat copied file");
  if (fchown(toFd, info.st_uid, info.st_gid) != 0) {
    return StatusFromErrno(errno, "set owner of the copy");
  }
  if (fchmod(toFd, info.st_mode & 07777) != 0) {
    return StatusFromErrno(errno, "set mode of the copy");
  }
  const ssize_t listLength = flistxattr(fromFd, nullptr, 0);
  if (listLength > 0) {
    std::string names(static_cast<size_t>(listLength), '\0');
    const ssize_t got = flistxattr(fromFd, names.data(), names.size());
    for (size_t at = 0; got > 0 && at < static_cast<size_t>(got);) {
      const std::string name(names.c_str() + at);
      at += name.size() + 1;
      const ssize_t valueLength = fgetxattr(fromFd, name.c_str(), nullptr, 0);
      if (valueLength < 0) continue;
      std::string value(static_cast<size_t>(valueLength), '\0');
      const ssize_t read = fgetxattr(fromFd, name.c_str(), value.data(), value.size());
      if (read < 0) continue;
      if (fsetxattr(toFd, name.c_str(), value.data(), static_cast<size_t>(read), 0) != 0 &&
          errno != ENOTSUP && errno != EOPNOTSUPP) {
        return StatusFromErrno(errno, "copy attribute " + name + " of the copy");
      }
    }
  }
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  if (futimens(toFd, times) != 0) return StatusFromErrno(errno, "set times of the copy");
  return Status::Ok();
}

}  // namespace zov::platform

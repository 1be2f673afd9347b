/*
 * Creates a file in a folder that stays invisible until Link names it. Create first tries an
 * unnamed O_TMPFILE and otherwise falls back to hidden names made from the pid and an attempt
 * count. A move clears the source's temp name, so only one object ever unlinks it. The destructor
 * removes the temp name, and any name given by Link stays.
 */
#include "platform/PendingFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Errors.h"

namespace zov::platform {

// Hidden names tried where the file system has no unnamed files.
constexpr int kTempNameAttempts = 100;

Result<PendingFile> PendingFile::Create(int folderFd) {
  UniqueFd fd(openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  std::string tempName;
  // Only these errors mean there are no unnamed files here; any other error fails at once.
  if (!fd && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    for (int attempt = 0; !fd && attempt < kTempNameAttempts; ++attempt) {
      tempName = ".zov-new-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
      fd.reset(openat(folderFd, tempName.c_str(),
                      O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600));
      // Only EEXIST, a name already taken, moves on to the next attempt.
      if (!fd && errno != EEXIST) break;
    }
    // Clearing the name keeps the destructor from unlinking a name this object never created.
    if (!fd) tempName.clear();
  }
  if (!fd) return StatusFromErrno(errno, "create a new file");
  return PendingFile(folderFd, std::move(fd), std::move(tempName));
}

PendingFile::PendingFile(int folderFd, UniqueFd file, std::string tempName)
    : folderFd_(folderFd), file_(std::move(file)), tempName_(std::move(tempName)) {}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : folderFd_(other.folderFd_),
      file_(std::move(other.file_)),
      tempName_(std::move(other.tempName_)) {
  // The moved-from object must not unlink the file the new one now owns.
  other.tempName_.clear();
}

PendingFile::~PendingFile() {
  // After Link the file has both names, so this removes only the hidden one.
  if (!tempName_.empty()) unlinkat(folderFd_, tempName_.c_str(), 0);
}

Status PendingFile::Flush() {
  if (fsync(file_.get()) != 0) return StatusFromErrno(errno, "flush the new file");
  return Status::Ok();
}

Status PendingFile::Link(const std::string& name) {
  int done;
  if (!tempName_.empty()) {
    // linkat fails with EEXIST when `name` exists, so nothing is replaced.
    done = linkat(folderFd_, tempName_.c_str(), folderFd_, name.c_str(), 0);
  } else {
    done = linkat(file_.get(), "", folderFd_, name.c_str(), AT_EMPTY_PATH);
    if (done != 0 && errno == ENOENT) {
      // Without the right to link by descriptor: through its /proc entry.
      const std::string self = "/proc/self/fd/" + std::to_string(file_.get());
      done = linkat(AT_FDCWD, self.c_str(), folderFd_, name.c_str(), AT_SYMLINK_FOLLOW);
    }
  }
  if (done == 0) return Status::Ok();
  return StatusFromErrno(errno, "link the new file as " + name);
}

}  // namespace zov::platform

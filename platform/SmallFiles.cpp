/*
 * Reads small regular files whole and replaces them so that readers never see a partial write. The
 * location form of ReadSmallFile opens the file and hands its descriptor to the descriptor form.
 * ReplaceSmallFile first checks what sits at the name, then writes a hidden temporary beside it,
 * syncs it, and renames it over the old name.
 */
#include "platform/SmallFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "platform/Errors.h"
#include "platform/SafePathAt.h"
#include "platform/FileHandle.h"

namespace zov::platform {
namespace {

// A name for the new file that no one else uses: hidden, beside the target.
std::string TemporaryName(const std::string& name) {
  // Each thread seeds its own engine once from random_device, so concurrent callers share no
  // generator state and draw independent suffixes.
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  // Sixteen hex digits plus the terminating NUL fit in 20 bytes.
  char suffix[20];
  std::snprintf(suffix, sizeof suffix, "%016llx",
                static_cast<unsigned long long>(generator()));
  return "." + name + ".new-" + suffix;
}

}  // namespace

// Reads in 4096-byte chunks until a read returns 0. The limit is checked before each append, so a
// file of exactly `limit` bytes passes. With limit 5000, reads of 4096 and then 1000 give 5096 and
// fail.
Result<std::string> ReadSmallFile(int fd, size_t limit) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return StatusFromErrno(errno, "reading a file's status");
  // A pipe or device could block or never end, and a folder cannot be read as text, so only
  // regular files are read.
  if (!S_ISREG(info.st_mode)) return Status::Error(win32::kAccessDenied, "not a regular file");

  std::string text;
  char buffer[4096];
  for (;;) {
    auto count = ReadFileData(fd, buffer, sizeof buffer);
    if (!count.ok()) return count.status();
    if (count.value() == 0) return text;
    if (text.size() + count.value() > limit) {
      return Status::Error(win32::kInvalidData, "the file is longer than " +
                                                    std::to_string(limit) + " bytes");
    }
    text.append(buffer, count.value());
  }
}

Result<std::string> ReadSmallFile(const Location& at, size_t limit) {
  OpenOptions options;
  auto file = OpenFile(at, options);
  if (!file.ok()) return file.status();
  return ReadSmallFile(file.value().get(), limit);
}

Status ReplaceSmallFile(const Location& at, std::string_view text, mode_t newFileMode) {
  mode_t mode = newFileMode;
  auto existing = StatAt(at);
  if (existing.ok()) {
    if (S_ISLNK(existing.value().st_mode)) {
      return Status::Error(win32::kCantResolveFilename, at.name + " is a symbolic link");
    }
    if (!S_ISREG(existing.value().st_mode)) {
      return Status::Error(win32::kAccessDenied, at.name + " is not a regular file");
    }
    // The mask keeps the permission bits of the existing file, including setuid, setgid and
    // sticky, and drops the file-type bits.
    mode = existing.value().st_mode & 07777;
  } else if (existing.status().code() != win32::kFileNotFound) {
    return existing.status();
  }

  const std::string temporary = TemporaryName(at.name);
  // O_EXCL refuses to reuse an entry that already exists, and O_NOFOLLOW refuses a link. Mode 0600
  // keeps the partly written file private until fchmod sets its final mode.
  UniqueFd file(openat(at.folder.get(), temporary.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return StatusFromErrno(errno, "creating " + temporary, MissingMeans::kPath, true);

  Status written = WriteFileData(file.get(), text.data(), text.size());
  if (written.ok() && fchmod(file.get(), mode) != 0) written = StatusFromErrno(errno, "fchmod");
  // Syncing before the rename ensures that, after a crash, the name refers to the full new text
  // rather than an empty or partial file.
  if (written.ok() && fsync(file.get()) != 0) written = StatusFromErrno(errno, "fsync");
  // The rename replaces the name itself: a link planted at the name after the
  // check above is replaced, never followed.
  if (written.ok() &&
      renameat(at.folder.get(), temporary.c_str(), at.folder.get(), at.name.c_str()) != 0) {
    written = StatusFromErrno(errno, "renaming " + temporary + " to " + at.name);
  }
  // Removes the temporary on any failure. The old file is untouched because the rename did not
  // take place.
  if (!written.ok()) unlinkat(at.folder.get(), temporary.c_str(), 0);
  return written;
}

}  // namespace zov::platform

/*
 * Creates, checks and removes the service's own files and folders through POSIX calls, turning
 * errno failures into statuses. PrivateFile owns one descriptor from an exclusive, no-follow
 * create. LockedLineFile holds its exclusive flock from Open until it is destroyed, reads the
 * whole file once and keeps text_ equal to what the file holds after each successful AppendLine.
 * CreatePrivateFolder builds the chain and then runs CheckPrivateFolder, so a folder that already
 * existed is accepted only when it passes the same checks.
 */
#include "platform/PrivateFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Errors.h"
#include "platform/WriteAll.h"

namespace zov::platform {
namespace {

// Creates each missing folder above `path`, then `path` itself.
Status CreateFolderChain(const std::string& path, uint32_t mode) {
  // The search starts at index 1 so the leading "/" gives no empty parent: for "/a/b/c" the
  // parents made are "/a" and "/a/b", then "/a/b/c" below.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string parent = path.substr(0, slash);
    // EEXIST is accepted whatever the existing entry is; only the final folder is inspected, by
    // CheckPrivateFolder.
    if (mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) {
      return StatusFromErrno(errno, "create folder " + parent, MissingMeans::kPath);
    }
  }
  // An existing folder keeps its own mode; `mode` (less the umask) applies only to a folder made
  // here.
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    return StatusFromErrno(errno, "create folder " + path, MissingMeans::kPath);
  }
  return Status::Ok();
}

}  // namespace

Result<PrivateFile> PrivateFile::CreateNew(const std::string& path, uint32_t mode) {
  int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(mode));
  if (descriptor < 0) {
    return StatusFromErrno(errno, "create " + path, MissingMeans::kPath,
                           /*exclusiveCreate=*/true);
  }
  PrivateFile file(descriptor);
  // The umask may have taken bits away; the mode asked for is the mode kept.
  if (fchmod(descriptor, static_cast<mode_t>(mode)) != 0) {
    Status failure = StatusFromErrno(errno, "set the mode of " + path);
    file.Close();
    // The file just created is removed again, so a retry is not refused by O_EXCL as an existing
    // file.
    unlink(path.c_str());
    return failure;
  }
  return file;
}

PrivateFile::PrivateFile(PrivateFile&& other) noexcept : descriptor_(other.descriptor_) {
  // A moved-from object holds -1, so its Close and destructor do nothing.
  other.descriptor_ = -1;
}

PrivateFile& PrivateFile::operator=(PrivateFile&& other) noexcept {
  if (this != &other) {
    Close();
    descriptor_ = other.descriptor_;
    other.descriptor_ = -1;
  }
  return *this;
}

PrivateFile::~PrivateFile() { Close(); }

Status PrivateFile::Write(std::string_view bytes) {
  if (descriptor_ < 0) return Status::Error(win32::kInvalidHandle, "write to a closed file");
  if (const int error = WriteAll(descriptor_, bytes.data(), bytes.size()); error != 0) {
    return StatusFromErrno(error, "write");
  }
  return Status::Ok();
}

void PrivateFile::Close() {
  if (descriptor_ >= 0) {
    close(descriptor_);
    descriptor_ = -1;
  }
}

Result<LockedLineFile> LockedLineFile::Open(const std::string& path, uint32_t mode) {
  int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(mode));
  if (descriptor < 0) return StatusFromErrno(errno, "open \"" + path + "\"");
  LockedLineFile file(UniqueFd(descriptor), path);
  // Waits with no time limit; only an interrupting signal is retried.
  while (flock(descriptor, LOCK_EX) != 0) {
    if (errno != EINTR) return StatusFromErrno(errno, "lock \"" + path + "\"");
  }
  char buffer[4096];
  while (true) {
    // Each pread reads at the end of what has been kept so far, so the loop needs no file offset
    // and stops at the first read of 0 bytes.
    const off_t at = static_cast<off_t>(file.text_.size());
    const ssize_t got = pread(descriptor, buffer, sizeof buffer, at);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return StatusFromErrno(errno, "read \"" + path + "\"");
    }
    file.text_.append(buffer, static_cast<size_t>(got));
  }
  return file;
}

std::string LockedLineFile::TextWithLine(std::string_view line) const {
  std::string text = text_;
  if (!text.empty() && text.back() != '\n') text += '\n';
  text.append(line);
  text += '\n';
  return text;
}

Status LockedLineFile::AppendLine(std::string_view line) {
  if (!descriptor_) return Status::Error(win32::kInvalidHandle, "append to a closed file");
  if (line.find('\n') != std::string_view::npos) {
    return Status::Error(win32::kInvalidParameter, "A line to append holds a line break");
  }
  std::string after = TextWithLine(line);
  // Only the bytes past the known text are written, and O_APPEND puts them at the end: text_ "a"
  // and line "b" give after "a\nb\n" and write "\nb\n".
  const std::string_view rest = std::string_view(after).substr(text_.size());
  if (const int error = WriteAll(descriptor_.get(), rest.data(), rest.size()); error != 0) {
    return StatusFromErrno(error, "write \"" + path_ + "\"");
  }
  if (fsync(descriptor_.get()) != 0) return StatusFromErrno(errno, "write \"" + path_ + "\"");
  // text_ changes only after both the write and fsync succeed.
  text_ = std::move(after);
  return Status::Ok();
}

Status CreatePrivateFolder(const std::string& path, uint32_t mode) {
  if (Status created = CreateFolderChain(path, mode); !created) return created;
  return CheckPrivateFolder(path);
}

Status CheckPrivateFolder(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    return StatusFromErrno(errno, "inspect " + path, MissingMeans::kPath);
  }
  if (!S_ISDIR(info.st_mode)) {
    return Status::Error(win32::kAccessDenied, path + " is not a real folder");
  }
  if (info.st_uid != geteuid()) {
    return Status::Error(win32::kAccessDenied, path + " belongs to another user");
  }
  // Only group and other write bits fail the check; their read and search bits are allowed.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Status::Error(win32::kAccessDenied, path + " is writable by other users");
  }
  return Status::Ok();
}

Status CheckPrivateFile(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    // A missing file passes, since it will be created.
    if (errno == ENOENT) return Status::Ok();
    return StatusFromErrno(errno, "inspect " + path);
  }
  if (!S_ISREG(info.st_mode)) {
    return Status::Error(win32::kAccessDenied, path + " is not a regular file");
  }
  if (info.st_uid != geteuid()) {
    return Status::Error(win32::kAccessDenied, path + " belongs to another user");
  }
  return Status::Ok();
}

Status RemoveFile(const std::string& path) {
  // ENOENT counts as success, so removing twice is not an error.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    return StatusFromErrno(errno, "remove " + path);
  }
  return Status::Ok();
}

}  // namespace zov::platform

// FileInfo: statx without following links, and fd-relative changes.
#include "platform/FileInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/Errors.h"

namespace zov::platform {

namespace {

// Reads the entry with statx and never follows a final symlink. `flags` adds AT_EMPTY_PATH when
// the descriptor itself is the target. A failed call returns a status whose message starts with
// `what`.
Result<FileInfo> StatxInfo(int dirFd, const char* path, int flags, const std::string& what) {
  struct statx st {};
  if (statx(dirFd, path, flags | AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
            STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_NLINK | STATX_SIZE | STATX_MTIME | STATX_BTIME |
                STATX_INO,
            &st) != 0) {
    return StatusFromErrno(errno, what);
  }
  FileInfo info;
  if (S_ISREG(st.stx_mode)) {
    info.kind = EntryKind::kFile;
  } else if (S_ISDIR(st.stx_mode)) {
    info.kind = EntryKind::kFolder;
  } else if (S_ISLNK(st.stx_mode)) {
    info.kind = EntryKind::kSymlink;
  }
  info.owner = st.stx_uid;
  info.group = st.stx_gid;
  // Only the permission, set-id and sticky bits are kept; the type bits are dropped.
  info.mode = st.stx_mode & 07777;
  info.links = st.stx_nlink;
  info.size = st.stx_size;
  info.device = makedev(st.stx_dev_major, st.stx_dev_minor);
  info.inode = st.stx_ino;
  // Where the file system reports no birth time, the last-write time stands in, so the creation
  // fields are always filled.
  const statx_timestamp& created = (st.stx_mask & STATX_BTIME) != 0 ? st.stx_btime : st.stx_mtime;
  info.creationSeconds = created.tv_sec;
  info.creationNanoseconds = created.tv_nsec;
  return info;
}

}  // namespace

Result<FileInfo> FileInfoOf(int fd) { return StatxInfo(fd, "", AT_EMPTY_PATH, "statx"); }

Result<FileInfo> FileInfoIn(int folderFd, const std::string& name) {
  return StatxInfo(folderFd, name.c_str(), 0, "statx " + name);
}

Result<FileInfo> FileInfoAt(const Location& at) { return FileInfoIn(at.folder.get(), at.name); }

Result<FileInfo> FileInfoOfPath(const std::string& path) {
  return StatxInfo(AT_FDCWD, path.c_str(), 0, "statx " + path);
}

// Unlike the statx calls above, stat follows symlinks, so a link to a folder counts as a folder.
bool IsFolderPath(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

Result<std::string> RealPathOf(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  // A missing component reports 3 (path not found) rather than 2.
  if (resolved == nullptr) return StatusFromErrno(errno, "realpath " + path, MissingMeans::kPath);
  return std::string(resolved.get());
}

bool MayCreateEntriesIn(int folderFd) {
  // Adding an entry takes both write and search rights. AT_EACCESS checks them against the
  // effective ids, and AT_EMPTY_PATH tests the folder descriptor itself.
  return faccessat(folderFd, "", W_OK | X_OK, AT_EACCESS | AT_EMPTY_PATH) == 0;
}

Result<UniqueFd> OpenRegularFileIn(int folderFd, const std::string& name) {
  // O_NOFOLLOW turns a final symlink into ELOOP, reported as 1921. O_NONBLOCK keeps the open of a
  // FIFO from waiting for a writer.
  UniqueFd fd(openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    if (errno == ELOOP) return Status::Error(win32::kCantResolveFilename, "a symbolic link: " + name);
    return StatusFromErrno(errno, "open " + name);
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return StatusFromErrno(errno, "fstat " + name);
  if (!S_ISREG(st.st_mode)) return Status::Error(win32::kAccessDenied, "not a regular file: " + name);
  // Reads of a regular file never block; the flag only kept a FIFO from
  // holding the open.
  fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

Result<OpenedFile> OpenRegularFileWithInfo(int folderFd, const std::string& name) {
  OpenedFile opened;
  opened.fd = UniqueFd(openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!opened.fd) {
    if (errno == ELOOP) return Status::Error(win32::kCantResolveFilename, "a symbolic link: " + name);
    return StatusFromErrno(errno, "open " + name);
  }
  // The info is taken from the opened descriptor, so it describes the very file that was opened
  // even if the name is replaced afterwards.
  Result<FileInfo> info = StatxInfo(opened.fd.get(), "", AT_EMPTY_PATH, "statx " + name);
  if (!info.ok()) return info.status();
  if (info->kind != EntryKind::kFile) return Status::Error(win32::kAccessDenied, "not a regular file: " + name);
  opened.info = *info;
  return opened;
}

// `now` is the entry's current info; the chown and the chmod each run only when they would change
// something.
Status SetOwnerAndModeIn(int folderFd, const std::string& name, const FileInfo& now, uid_t owner, gid_t group,
                         uint32_t mode) {
  const bool ownerChanges = now.owner != owner || now.group != group;
  if (ownerChanges && fchownat(folderFd, name.c_str(), owner, group, AT_SYMLINK_NOFOLLOW) != 0) {
    return StatusFromErrno(errno, "chown " + name);
  }
  // A change of owner clears set-id bits, so the mode is set after it.
  const bool setIdCleared = ownerChanges && (now.mode & (S_ISUID | S_ISGID)) != 0;
  // Example: a 04755 file given a new owner loses its set-uid bit in the kernel, so 04755 is set
  // again even though now.mode already equals it.
  if ((setIdCleared || now.mode != (mode & 07777)) && fchmodat(folderFd, name.c_str(), mode & 07777, 0) != 0) {
    return StatusFromErrno(errno, "chmod " + name);
  }
  return Status::Ok();
}

Status RemoveFileIn(int folderFd, const std::string& name) {
  if (unlinkat(folderFd, name.c_str(), 0) != 0) return StatusFromErrno(errno, "unlink " + name);
  return Status::Ok();
}

Status RenameInFolder(int folderFd, const std::string& from, const std::string& to) {
  // RENAME_NOREPLACE makes the rename fail with EEXIST (183) when `to` exists, instead of
  // replacing it.
  if (renameat2(folderFd, from.c_str(), folderFd, to.c_str(), RENAME_NOREPLACE) != 0) {
    return StatusFromErrno(errno, "rename " + from);
  }
  return Status::Ok();
}

Result<UniqueFd> DuplicateFd(int fd) {
  // The copy takes the lowest free number, and it is close-on-exec, so a child process never
  // inherits it.
  UniqueFd copy(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!copy) return StatusFromErrno(errno, "dup");
  return copy;
}

}  // namespace zov::platform

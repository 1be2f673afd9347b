// The file operations of a filter: all on the volume's underlying file
// system through its descriptors, as root, never following a symlink.
#include "platform/filter/FileOperations.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <vector>

#include "platform/Errors.h"
#include "platform/SafePath.h"
#include "platform/FileCopy.h"
#include "platform/SecurityDescriptor.h"
#include "platform/WriteAll.h"
#include "platform/filter/HostSystem.h"
#include "platform/filter/HostTrace.h"

namespace zov::platform::filter {

namespace {

using OwnedFd = UniqueFd;

// Copies of a file written meanwhile without the host are tried at least
// this often, and again while the first began less than this long ago; a
// file changed throughout is then given up (the caller refuses its change).
constexpr int kUnheldCopyAttempts = 4;
constexpr std::chrono::seconds kUnheldCopyTime{2};

NtStatus FolderStatus(int error) {
  return error == ENOENT ? ntstatus::kObjectPathNotFound : NtStatusFromErrno(error);
}

bool CanRead(int openFlags) {
  int access = openFlags & O_ACCMODE;
  return access == O_RDONLY || access == O_RDWR;
}

}  // namespace

FltFile::~FltFile() {
  if (fd_ >= 0) close(fd_);
}

FltFile& FltFile::operator=(FltFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

NtStatus FltFile::Close() {
  if (fd_ < 0) return ntstatus::kSuccess;
  int rc = close(fd_);
  fd_ = -1;
  return rc < 0 ? NtStatusFromErrno(errno) : ntstatus::kSuccess;
}

NtStatus FltQueryStandardInformation(FileStream& stream, FileStandardInformation& out) {
  struct stat st;
  if (fstatat(stream.PathFd(), "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) < 0) {
    return NtStatusFromErrno(errno);
  }
  out = StandardInformationOf(st);
  return ntstatus::kSuccess;
}

FileStandardInformation StandardInformationOf(const struct stat& st) {
  FileStandardInformation info;
  info.endOfFile = static_cast<uint64_t>(st.st_size);
  info.allocationSize = static_cast<uint64_t>(st.st_blocks) * 512;
  info.numberOfLinks = static_cast<uint32_t>(st.st_nlink);
  info.directory = S_ISDIR(st.st_mode);
  info.regularFile = S_ISREG(st.st_mode);
  return info;
}

namespace {

// How long the permissions read of a folder are used again while its owner,
// group and mode stay the same. A change of ACL through the mount forgets
// them at once (see FileStream::ForgetPermissions); one behind the mount
// that leaves the mode alone counts after this time.
constexpr std::chrono::seconds kFolderPermissionsLifetime{1};

// The permissions of a folder: those read last while its owner, group and
// mode are the same and they are younger than kFolderPermissionsLifetime,
// read again otherwise. Its change time says nothing here: it moves with
// every file made or deleted in the folder, which is when they are asked
// for. A delete would else read the ACL of every folder above the file each
// time.
Result<PosixPermissions> FolderPermissions(FileStream& folder) {
  struct stat st;
  if (fstat(folder.PathFd(), &st) != 0) return StatusFromErrno(errno, "fstat");
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(folder.PermissionsLock());
    const auto& last = folder.LastPermissions();
    if (last && last->permissions.owner == st.st_uid && last->permissions.group == st.st_gid &&
        last->mode == st.st_mode && now - last->readAt < kFolderPermissionsLifetime) {
      return last->permissions;
    }
  }
  Result<PosixPermissions> read = ReadPosixPermissions(folder.PathFd());
  if (read.ok()) {
    std::lock_guard lock(folder.PermissionsLock());
    folder.LastPermissions() = FileStream::ReadPermissions{*read, st.st_mode, now};
  }
  return read;
}

}  // namespace

NtStatus FltQueryFolderPermissions(FileStream& stream, std::vector<PosixPermissions>& folders) {
  if (!stream.Instance().RootAncestors().Current(folders).ok()) return ntstatus::kUnsuccessful;
  for (const auto& folder : stream.Instance().FolderChain(stream)) {
    Result<PosixPermissions> permissions = FolderPermissions(*folder);
    if (!permissions.ok()) return ntstatus::kUnsuccessful;
    folders.push_back(std::move(*permissions));
  }
  return ntstatus::kSuccess;
}

NtStatus FltQueryFileSecurity(FileStream& stream, std::string& selfRelative) {
  Result<PosixPermissions> file = ReadPosixPermissions(stream.PathFd());
  if (!file.ok()) return ntstatus::kUnsuccessful;
  std::vector<PosixPermissions> folders;
  NtStatus status = FltQueryFolderPermissions(stream, folders);
  if (!NtSuccess(status)) return status;
  selfRelative = DescriptorForFile(*file, folders).ToSelfRelative();
  return ntstatus::kSuccess;
}

namespace {

// True when `name` at the root is a real folder that root owns: only such a
// folder may be adopted. Anything else was made by someone else (a user may
// create any name in a covered root while no filter host guards it), and
// what it holds must never be trusted as the host's own.
bool IsRootOwnedFolder(int rootFd, const std::string& name) {
  struct stat st;
  return fstatat(rootFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == 0;
}

// Moves a planted `name` aside under "<name>.refused.<n>", never replacing
// anything, so that its contents stay where their owner put them.
NtStatus MoveAside(int rootFd, const std::string& name) {
  for (int attempt = 1; attempt < 10000; ++attempt) {
    const std::string aside = name + ".refused." + std::to_string(attempt);
    if (renameat2(rootFd, name.c_str(), rootFd, aside.c_str(), RENAME_NOREPLACE) == 0) {
      return ntstatus::kSuccess;
    }
    if (errno != EEXIST) return NtStatusFromErrno(errno);
  }
  return ntstatus::kObjectNameCollision;
}

}  // namespace

NtStatus FltCreateDirectory(FilterInstance& instance, std::string_view name) {
  const std::string folder(name);
  const int rootFd = instance.RootFd();
  if (mkdirat(rootFd, folder.c_str(), 0700) < 0) {
    if (errno != EEXIST) return FolderStatus(errno);
    if (!IsRootOwnedFolder(rootFd, folder)) {
      NtStatus moved = MoveAside(rootFd, folder);
      if (!NtSuccess(moved)) return moved;
      if (mkdirat(rootFd, folder.c_str(), 0700) < 0) return FolderStatus(errno);
    }
  }
  UniqueFd dir(openat(rootFd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return NtStatusFromErrno(errno);
  struct stat st;
  if (fstat(dir.get(), &st) < 0) return NtStatusFromErrno(errno);
  // Checked again through the open folder: it may have been swapped since.
  if (st.st_uid != 0) return ntstatus::kAccessDenied;
  if (st.st_gid != 0 && fchown(dir.get(), 0, 0) < 0) return NtStatusFromErrno(errno);
  if ((st.st_mode & 07777) != 0700 && fchmod(dir.get(), 0700) < 0) return NtStatusFromErrno(errno);
  return ntstatus::kSuccess;
}

namespace {

thread_local const FltFolderPin* tlsFolderPin = nullptr;

}  // namespace

// The pin of this thread that covers `folder` of `instance`, if any.
class FltFolderPinAccess {
 public:
  static const UniqueFd* Of(const FilterInstance& instance, std::string_view folder) {
    for (const FltFolderPin* pin = tlsFolderPin; pin != nullptr; pin = pin->previous_) {
      if (pin->instance_ == &instance && pin->folder_ == folder) return pin->fd_.get();
    }
    return nullptr;
  }
  static std::shared_ptr<const UniqueFd> Fd(const FilterInstance& instance, std::string_view folder) {
    for (const FltFolderPin* pin = tlsFolderPin; pin != nullptr; pin = pin->previous_) {
      if (pin->instance_ == &instance && pin->folder_ == folder) return pin->fd_;
    }
    return nullptr;
  }
};

namespace {

// A held descriptor of one of the host's folders, open while this lives.
class HostFolderFd {
 public:
  HostFolderFd& operator=(std::shared_ptr<const UniqueFd> fd) {
    fd_ = std::move(fd);
    return *this;
  }
  int get() const { return fd_ ? fd_->get() : -1; }
  const std::shared_ptr<const UniqueFd>& Shared() const { return fd_; }

 private:
  std::shared_ptr<const UniqueFd> fd_;
};

// True when the open folder is the host's own: a real folder that root owns
// and nobody else may enter.
bool IsHostFolder(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 07777) == 0700;
}

bool IsHostFolder(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && IsHostFolder(st);
}

// Opens the host's folder `folder` at the volume's root for *at calls and
// checks it at every use: something else under its name (a user's folder put
// there behind the mount, a file, a symlink) is moved aside and the folder
// made afresh, so that no user ever reads or plants what the host keeps. A
// missing folder is kObjectPathNotFound. The descriptor is held by the
// instance between uses; each use checks that the name still leads to it
// and that it is still a real folder, root's, 0700 (the name's attributes,
// being those of the same inode, are the descriptor's).
NtStatus OpenHostFolder(FilterInstance& instance, std::string_view folder, HostFolderFd& out) {
  if (const auto* pinned = FltFolderPinAccess::Of(instance, folder)) {
    if (!IsHostFolder(pinned->get())) return ntstatus::kAccessDenied;
    out = FltFolderPinAccess::Fd(instance, folder);
    return ntstatus::kSuccess;
  }
  const std::string name(folder);
  {
    std::lock_guard lock(instance.HostFolderLock());
    FilterInstance::HeldFolder& held = instance.HostFolder();
    if (held.fd && held.name == name) {
      struct stat named;
      if (fstatat(instance.RootFd(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
          static_cast<uint64_t>(named.st_dev) == held.device && static_cast<uint64_t>(named.st_ino) == held.inode &&
          IsHostFolder(named)) {
        out = held.fd;
        return ntstatus::kSuccess;
      }
      held = {};
    }
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    OwnedFd dir(openat(instance.RootFd(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir && errno != ENOTDIR && errno != ELOOP) return FolderStatus(errno);
    struct stat st;
    if (dir && IsHostFolder(dir.get()) && fstat(dir.get(), &st) == 0) {
      auto shared = std::make_shared<const UniqueFd>(std::move(dir));
      std::lock_guard lock(instance.HostFolderLock());
      instance.HostFolder() = {name, shared, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
      out = std::move(shared);
      return ntstatus::kSuccess;
    }
    HostTrace("ZOVFlt: %s/%s is not the host's own folder; made afresh\n", instance.RootPath().c_str(),
              name.c_str());
    NtStatus made = FltCreateDirectory(instance, folder);
    if (!NtSuccess(made)) return made;
  }
  return ntstatus::kAccessDenied;
}

}  // namespace

FltFolderPin::~FltFolderPin() {
  if (active_) tlsFolderPin = previous_;
}

NtStatus FltPinFolder(FilterInstance& instance, std::string_view folder, FltFolderPin& pin) {
  if (pin.active_) return ntstatus::kInvalidParameter;
  HostFolderFd dir;
  NtStatus opened = OpenHostFolder(instance, folder, dir);
  if (!NtSuccess(opened)) return opened;
  pin.instance_ = &instance;
  pin.folder_ = std::string(folder);
  pin.fd_ = dir.Shared();
  pin.previous_ = tlsFolderPin;
  pin.active_ = true;
  tlsFolderPin = &pin;
  return ntstatus::kSuccess;
}

bool FltFolderNameExists(FilterInstance& instance, std::string_view name) {
  struct stat st;
  return fstatat(instance.RootFd(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

NtStatus FltListFolder(FilterInstance& instance, std::string_view folder, std::vector<std::string>& names) {
  HostFolderFd dir;
  NtStatus opened = OpenHostFolder(instance, folder, dir);
  if (!NtSuccess(opened)) return opened;
  int readable = openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable < 0) return NtStatusFromErrno(errno);
  DIR* listing = fdopendir(readable);
  if (listing == nullptr) {
    close(readable);
    return NtStatusFromErrno(errno);
  }
  names.clear();
  while (dirent* entry = readdir(listing)) {
    const std::string_view entryName = entry->d_name;
    if (entryName != "." && entryName != "..") names.emplace_back(entryName);
  }
  closedir(listing);
  return ntstatus::kSuccess;
}

NtStatus FltCreateFile(FilterInstance& instance, std::string_view folder, std::string_view name,
                       FltFile& out) {
  HostFolderFd dir;
  NtStatus opened = OpenHostFolder(instance, folder, dir);
  if (!NtSuccess(opened)) return opened;
  int fd = openat(dir.get(), std::string(name).c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return NtStatusFromErrno(errno);
  out = FltFile(fd);
  return ntstatus::kSuccess;
}

NtStatus FltOpenAppendFile(FilterInstance& instance, std::string_view folder, std::string_view name,
                           FltFile& out, uint64_t& size) {
  HostFolderFd dir;
  NtStatus opened = OpenHostFolder(instance, folder, dir);
  if (!NtSuccess(opened)) return opened;
  FltFile file(openat(dir.get(), std::string(name).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                      0600));
  if (!file.IsOpen()) return NtStatusFromErrno(errno);
  struct stat st;
  if (fstat(file.Fd(), &st) < 0) return NtStatusFromErrno(errno);
  if (!S_ISREG(st.st_mode) || st.st_uid != 0 || st.st_nlink != 1) return ntstatus::kAccessDenied;
  size = static_cast<uint64_t>(st.st_size);
  out = std::move(file);
  return ntstatus::kSuccess;
}

NtStatus FltSetFileSize(FltFile& file, uint64_t size) {
  return ftruncate(file.Fd(), static_cast<off_t>(size)) < 0 ? NtStatusFromErrno(errno) : ntstatus::kSuccess;
}

NtStatus FltReadFolderFile(FilterInstance& instance, std::string_view folder, std::string_view name,
                           uint64_t maxBytes, std::string& bytes) {
  HostFolderFd dir;
  NtStatus opened = OpenHostFolder(instance, folder, dir);
  if (!NtSuccess(opened)) return opened;
  UniqueFd file(openat(dir.get(), std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return NtStatusFromErrno(errno);
  struct stat st;
  if (fstat(file.get(), &st) < 0) return NtStatusFromErrno(errno);
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > maxBytes) return ntstatus::kInvalidParameter;
  bytes.assign(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t got = read(file.get(), bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return NtStatusFromErrno(errno);
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  bytes.resize(done);
  return ntstatus::kSuccess;
}

NtStatus FltQueryFileSecurityInFolder(FilterInstance& instance, std::string_view folder, std::string_view name,
                                      const std::vector<PosixPermissions>& folders, std::string& selfRelative) {
  HostFolderFd dir;
  NtStatus status = OpenHostFolder(instance, folder, dir);
  if (!NtSuccess(status)) return status;
  UniqueFd file(openat(dir.get(), std::string(name).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0) return NtStatusFromErrno(errno);
  Result<PosixPermissions> permissions = ReadPosixPermissions(file.get());
  if (!permissions.ok()) return ntstatus::kUnsuccessful;
  selfRelative = DescriptorForFile(*permissions, folders).ToSelfRelative();
  return ntstatus::kSuccess;
}

bool FltFolderEntryExists(FilterInstance& instance, std::string_view folder, std::string_view name) {
  HostFolderFd dir;
  if (!NtSuccess(OpenHostFolder(instance, folder, dir))) return false;
  struct stat st;
  return fstatat(dir.get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

NtStatus FltQueryFolderEntryInformation(FilterInstance& instance, std::string_view folder, std::string_view name,
                                        FileStandardInformation& out) {
  HostFolderFd dir;
  NtStatus opened = OpenHostFolder(instance, folder, dir);
  if (!NtSuccess(opened)) return opened;
  struct stat st;
  if (fstatat(dir.get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return NtStatusFromErrno(errno);
  out = StandardInformationOf(st);
  return ntstatus::kSuccess;
}

NtStatus FltWriteFile(FltFile& file, std::string_view bytes) {
  const int error = WriteAll(file.Fd(), bytes.data(), bytes.size());
  return error == 0 ? ntstatus::kSuccess : NtStatusFromErrno(error);
}

NtStatus FltCopyFileData(FileStream& stream, FileObject* source, FltFile& target, uint64_t& copied) {
  copied = 0;
  std::unique_lock dataLock(stream.DataLock());
  int ownFd = -1;
  int from;
  if (source != nullptr && source->Fd() >= 0 && CanRead(source->OpenFlags())) {
    from = source->Fd();
  } else {
    ownFd = open(("/proc/self/fd/" + std::to_string(stream.PathFd())).c_str(), O_RDONLY | O_CLOEXEC);
    if (ownFd < 0) return NtStatusFromErrno(errno);
    from = ownFd;
  }
  UniqueFd owned(ownFd);
  const bool unheld = stream.WrittenWithoutHost();
  struct stat st;
  if (unheld && fstat(from, &st) == 0 && ioctl(target.Fd(), FICLONE, from) == 0) {
    copied = static_cast<uint64_t>(st.st_size);  // the file system cloned one state of it
    return ntstatus::kSuccess;
  }
  const auto deadline = std::chrono::steady_clock::now() + kUnheldCopyTime;
  for (int attempt = 0; attempt < kUnheldCopyAttempts || std::chrono::steady_clock::now() < deadline; ++attempt) {
    if (fstat(from, &st) < 0) return NtStatusFromErrno(errno);
    // A write running now ends first: the file system holds the file's lock
    // for a whole write, and looking for its data takes that lock too. A
    // write after the first look changes the file's change time (which
    // moves at every change after it was read).
    if (unheld) lseek(from, 0, SEEK_DATA);
    const CopyOutcome outcome = CopyFileBytes(from, target.Fd(), static_cast<uint64_t>(st.st_size));
    copied = outcome.copied;
    if (outcome.sourceEnded && !unheld) return ntstatus::kEndOfFile;  // shorter than it was: not a whole copy
    if (outcome.error != 0) return NtStatusFromErrno(outcome.error);
    if (!unheld) return ntstatus::kSuccess;
    struct stat after;
    if (fstat(from, &after) < 0) return NtStatusFromErrno(errno);
    if (!outcome.sourceEnded && after.st_size == st.st_size && after.st_ctim.tv_sec == st.st_ctim.tv_sec &&
        after.st_ctim.tv_nsec == st.st_ctim.tv_nsec) {
      return ntstatus::kSuccess;
    }
    if (ftruncate(target.Fd(), 0) < 0) return NtStatusFromErrno(errno);  // two states of the file: again
  }
  return ntstatus::kSharingViolation;
}

NtStatus FltCopyFileAttributes(FileStream& stream, FltFile& target) {
  const PinnedPath path = stream.PathFd();
  struct stat st;
  if (fstatat(path, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) < 0) return NtStatusFromErrno(errno);
  // Owner first: a change of owner would clear set-id bits set before it.
  // The copy keeps a set-group-id bit of a group root is not in.
  RestoreSetIdOverrideOfThisThread();
  if (fchown(target.Fd(), st.st_uid, st.st_gid) < 0) return NtStatusFromErrno(errno);
  if (fchmod(target.Fd(), st.st_mode & 07777) < 0) return NtStatusFromErrno(errno);
  // The access ACL travels as its extended attribute, unchanged.
  static constexpr const char* kAccessAcl = "system.posix_acl_access";
  const std::string proc = "/proc/self/fd/" + std::to_string(static_cast<int>(path));
  ssize_t length = getxattr(proc.c_str(), kAccessAcl, nullptr, 0);
  if (length > 0) {
    std::vector<char> acl(static_cast<size_t>(length));
    length = getxattr(proc.c_str(), kAccessAcl, acl.data(), acl.size());
    if (length < 0 || fsetxattr(target.Fd(), kAccessAcl, acl.data(), static_cast<size_t>(length), 0) < 0) {
      return NtStatusFromErrno(errno);
    }
  } else if (length < 0 && errno != ENODATA && errno != ENOTSUP) {
    return NtStatusFromErrno(errno);
  }
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (futimens(target.Fd(), times) < 0) return NtStatusFromErrno(errno);
  return ntstatus::kSuccess;
}

NtStatus FltQueryAvailableSpace(FilterInstance& instance, uint64_t& available) {
  struct statvfs st;
  if (fstatvfs(instance.RootFd(), &st) < 0) return NtStatusFromErrno(errno);
  available = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  return ntstatus::kSuccess;
}

NtStatus FltRenameIntoFolder(FilterInstance& instance, const FileLocation& from, std::string_view folder,
                             std::string_view newName) {
  HostFolderFd dir;
  NtStatus opened = OpenHostFolder(instance, folder, dir);
  if (!NtSuccess(opened)) return opened;
  if (renameat2(from.parent->PathFd(), from.name.c_str(), dir.get(), std::string(newName).c_str(),
                RENAME_NOREPLACE) < 0) {
    return NtStatusFromErrno(errno);
  }
  return ntstatus::kSuccess;
}

NtStatus FltLinkIntoFolder(FilterInstance& instance, const FileLocation& from, std::string_view folder,
                           std::string_view newName) {
  HostFolderFd dir;
  NtStatus opened = OpenHostFolder(instance, folder, dir);
  if (!NtSuccess(opened)) return opened;
  if (linkat(from.parent->PathFd(), from.name.c_str(), dir.get(), std::string(newName).c_str(), 0) < 0) {
    return NtStatusFromErrno(errno);
  }
  return ntstatus::kSuccess;
}

NtStatus FltRenameInFolder(FilterInstance& instance, std::string_view folder, std::string_view from,
                           std::string_view to) {
  HostFolderFd dir;
  NtStatus opened = OpenHostFolder(instance, folder, dir);
  if (!NtSuccess(opened)) return opened;
  if (renameat2(dir.get(), std::string(from).c_str(), dir.get(), std::string(to).c_str(), RENAME_NOREPLACE) < 0) {
    return NtStatusFromErrno(errno);
  }
  return ntstatus::kSuccess;
}

NtStatus FltDeleteInFolder(FilterInstance& instance, std::string_view folder, std::string_view name) {
  HostFolderFd dir;
  NtStatus opened = OpenHostFolder(instance, folder, dir);
  if (!NtSuccess(opened)) return opened;
  if (unlinkat(dir.get(), std::string(name).c_str(), 0) < 0) return NtStatusFromErrno(errno);
  return ntstatus::kSuccess;
}

NtStatus FltSetEndOfFile(FileObject& fileObject, uint64_t size) {
  std::shared_lock dataLock(fileObject.Stream().DataLock());
  // A handle opened read-only (O_RDONLY | O_TRUNC) cannot truncate itself.
  int access = fileObject.OpenFlags() & O_ACCMODE;
  bool writable = fileObject.Fd() >= 0 && (access == O_WRONLY || access == O_RDWR);
  // As root: set-id bits stay (a caller who may not keep them has them
  // dropped after).
  RestoreSetIdOverrideOfThisThread();
  int rc = writable ? ftruncate(fileObject.Fd(), static_cast<off_t>(size))
                    : truncate(("/proc/self/fd/" + std::to_string(fileObject.Stream().PathFd())).c_str(),
                               static_cast<off_t>(size));
  return rc < 0 ? NtStatusFromErrno(errno) : ntstatus::kSuccess;
}

}  // namespace zov::platform::filter

// Restore and delete of kept items: kept copies moved (or, from another
// volume's bin, copied) back into the volume's folders without ever replacing
// a file, kept copies removed for good, and their rows removed afterwards.
//
// Every path is a raw-view path and is resolved beneath its raw view without
// following a link (platform/SafePath.h); the items' values come from the
// catalogue's rows, looked up by unique name.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <set>

#include "Common/BinList.h"
#include "Common/CatalogueDatabase.h"
#include "Common/ClashName.h"
#include "Common/DateText.h"
#include "Utils/LogData.h"
#include "platform/Errors.h"
#include "platform/FileCopy.h"
#include "platform/Places.h"
#include "platform/SafePath.h"

namespace zov {

namespace {

// The numbered names tried when a name and its bracketed form are taken.
constexpr int kNumberedNames = 10000;

constexpr const char* kItemByUniqueName =
    "SELECT UniqueName, FileName, DeleteTime, FileSize, ParentFolder, ProcessName, UserSID, "
    "UserName, UserDomain, UserDisplay, SDDL, VolumeName FROM AllTablesView "
    "WHERE (UniqueName = ?1);";

bool IsClash(const Status& status) {
  return status.code() == win32::kAlreadyExists || status.code() == win32::kFileExists;
}

// A walk that stopped at a symlink or a mount point is a refusal; only a
// rename between two mounts may lead to copying.
Status AsRefusal(const Status& status) {
  if (status.code() == win32::kNotSameDevice || status.code() == win32::kCantResolveFilename) {
    return Status::Error(win32::kAccessDenied, status.message());
  }
  return status;
}

// Which name a placement ended on.
enum class Placed { kName, kBracketed, kNumbered };

struct Placement {
  Status status;
  Placed placed = Placed::kName;
};

// Tries `place` with `fileName`; when that is taken, with the bracketed
// delete time before the extension; when that is taken too, with "_0" to
// "_9999" before the extension, up to the first success.
Placement PlaceWithoutReplacing(std::string_view fileName, std::string_view deleteTime,
                                const std::function<Status(const std::string&)>& place) {
  Placement result{place(std::string(fileName)), Placed::kName};
  if (result.status.ok() || !IsClash(result.status)) return result;

  const auto [name, extension] = SplitExtension(fileName);
  const std::string bracket = BracketedDeleteTime(deleteTime);
  if (!bracket.empty()) {
    result = {place(name + bracket + extension), Placed::kBracketed};
    if (result.status.ok() || !IsClash(result.status)) return result;
  }
  for (int i = 0; i < kNumberedNames; ++i) {
    result = {place(name + "_" + std::to_string(i) + extension), Placed::kNumbered};
    if (result.status.ok()) break;
  }
  return result;
}

// A raw-view path split into its volume and the path beneath the raw view.
struct RawViewPath {
  std::string volume;
  std::string rest;  // "/folder/name"
};

Result<RawViewPath> SplitRawViewPath(std::string_view path) {
  const std::string prefix = platform::RawViewsFolder() + "/";
  if (path.substr(0, prefix.size()) != prefix) {
    return Status::Error(win32::kInvalidName, "not a volume path: " + std::string(path));
  }
  path.remove_prefix(prefix.size());
  const size_t slash = path.find('/');
  if (slash == std::string_view::npos || !platform::IsVolumeGuidName(path.substr(0, slash))) {
    return Status::Error(win32::kInvalidName, "not a volume path: " + std::string(path));
  }
  return RawViewPath{std::string(path.substr(0, slash)), std::string(path.substr(slash))};
}

std::string JoinComponents(const std::vector<std::string>& parts, size_t count) {
  std::string path = "/";
  for (size_t i = 0; i < count; ++i) path += parts[i] + "/";
  return path;
}

// The deepest folder of `folder` (beneath `rootFd`) that exists, as a path
// text, and its descriptor.
Result<std::pair<std::string, platform::UniqueFd>> NearestExistingFolder(
    int rootFd, std::string_view folder) {
  auto parts = platform::SplitPathComponents(folder);
  if (!parts) return parts.status();
  size_t count = parts->size();
  while (true) {
    const std::string path = JoinComponents(*parts, count);
    auto opened = platform::OpenFolderBeneath(rootFd, path);
    if (opened) return std::make_pair(path, std::move(opened.value()));
    if (opened.status().code() != win32::kPathNotFound || count == 0) {
      return AsRefusal(opened.status());
    }
    --count;
  }
}

// Creates the missing folders of `folder` beneath `rootFd` for a file owned
// by `owner`/`group`. New folders take the owner, group and mode of the
// nearest existing folder; when that is root's, they belong to the kept
// file's owner instead (with that folder's permissions for others, never
// writable by them), so that a user's restored tree is the user's.
Status CreateRestoreFolders(int rootFd, std::string_view folder, uid_t owner, gid_t group) {
  auto nearest = NearestExistingFolder(rootFd, folder);
  if (!nearest) return nearest.status();
  struct stat above {};
  if (fstat(nearest->second.get(), &above) != 0) {
    return platform::StatusFromErrno(errno, "stat " + nearest->first);
  }
  platform::FolderSecurity security{owner, group,
                                    static_cast<mode_t>((above.st_mode & 0755) | 0700)};
  const bool fromFile = above.st_uid == 0 && owner != 0;
  auto created = platform::CreateFolderTreeBeneath(rootFd, folder, fromFile ? &security : nullptr);
  return created ? Status::Ok() : AsRefusal(created.status());
}

// The target's folder opened and its name, creating the folder when it is
// missing (for a file of `owner`/`group`). A symlink or mount point on the
// way is refused with 5.
Result<platform::Location> ResolveTarget(const std::string& target, uid_t owner, gid_t group,
                                         bool& createdFolders) {
  createdFolders = false;
  auto resolved = platform::ResolvePath(target);
  if (resolved || resolved.status().code() != win32::kPathNotFound) {
    return resolved ? std::move(resolved) : Result<platform::Location>(AsRefusal(resolved.status()));
  }
  auto split = SplitRawViewPath(target);
  if (!split) return split.status();
  auto root = platform::OpenRootFolder(platform::RawViewPath(split->volume));
  if (!root) return root.status();
  const std::string folder = split->rest.substr(0, split->rest.rfind('/') + 1);
  const Status created = CreateRestoreFolders(root->get(), folder, owner, group);
  if (!created.ok()) return created;
  createdFolders = true;
  resolved = platform::ResolvePath(target);
  return resolved ? std::move(resolved) : Result<platform::Location>(AsRefusal(resolved.status()));
}

// The stored copy at `source`, opened for reading, with its status. Only a
// regular file is a stored copy.
struct Source {
  platform::Location location;
  platform::UniqueFd file;
  struct stat info {};
};

Result<Source> OpenSource(const std::string& source) {
  auto location = platform::ResolvePath(source);
  if (!location) return AsRefusal(location.status());
  // Looked at before it is opened: opening a device or a pipe could act.
  auto kind = platform::StatAt(*location);
  if (!kind) return kind.status();
  if (!S_ISREG(kind->st_mode)) {
    return Status::Error(win32::kAccessDenied, "not a stored file: " + source);
  }
  auto file = platform::OpenAt(*location, O_RDONLY | O_NONBLOCK);
  if (!file) return AsRefusal(file.status());
  Source opened{std::move(location.value()), std::move(file.value()), {}};
  if (fstat(opened.file.get(), &opened.info) != 0) {
    return platform::StatusFromErrno(errno, "stat " + source);
  }
  if (!S_ISREG(opened.info.st_mode)) {
    return Status::Error(win32::kAccessDenied, "not a stored file: " + source);
  }
  return opened;
}

// True when `caller` restores a copy owned by someone else without being
// privileged: the restored file then loses its set-id bits and capabilities,
// as a file written by another user does, so no one gains another user's
// rights by restoring a program that user kept.
bool DropsSetId(const platform::CallerIdentity* caller, const struct stat& copy) {
  return caller != nullptr && !caller->privileged() && caller->uid() != copy.st_uid;
}

// Gives `to` the owner, group, mode, extended attributes (access ACL
// included) and times of `from`.
Status CopyFileAttributes(int from, int to, const struct stat& info) {
  if (fchown(to, info.st_uid, info.st_gid) != 0) {
    return platform::StatusFromErrno(errno, "set owner of restored copy");
  }
  if (fchmod(to, info.st_mode & 07777) != 0) {
    return platform::StatusFromErrno(errno, "set mode of restored copy");
  }
  const ssize_t listLength = flistxattr(from, nullptr, 0);
  if (listLength > 0) {
    std::string names(static_cast<size_t>(listLength), '\0');
    const ssize_t got = flistxattr(from, names.data(), names.size());
    for (size_t at = 0; got > 0 && at < static_cast<size_t>(got);) {
      const std::string name(names.c_str() + at);
      at += name.size() + 1;
      const ssize_t valueLength = fgetxattr(from, name.c_str(), nullptr, 0);
      if (valueLength < 0) continue;
      std::string value(static_cast<size_t>(valueLength), '\0');
      const ssize_t read = fgetxattr(from, name.c_str(), value.data(), value.size());
      if (read < 0) continue;
      if (fsetxattr(to, name.c_str(), value.data(), static_cast<size_t>(read), 0) != 0 &&
          errno != ENOTSUP && errno != EOPNOTSUPP) {
        return platform::StatusFromErrno(errno, "copy attribute " + name + " of restored copy");
      }
    }
  }
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  if (futimens(to, times) != 0) return platform::StatusFromErrno(errno, "set times of restored copy");
  return Status::Ok();
}

// A complete copy of a file that no one can see yet, ready to be given a
// name in its folder: an unnamed file where the file system has them,
// otherwise a hidden temporary name that is removed in the end.
class PreparedCopy {
 public:
  PreparedCopy(int folderFd) : folderFd_(folderFd) {}
  ~PreparedCopy() {
    if (!tempName_.empty()) unlinkat(folderFd_, tempName_.c_str(), 0);
  }
  PreparedCopy(const PreparedCopy&) = delete;
  PreparedCopy& operator=(const PreparedCopy&) = delete;

  // With `dropSetId`, the copy ends without set-id bits or capabilities.
  Status Fill(const Source& source, bool dropSetId) {
    int fd = openat(folderFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
      for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        tempName_ = ".zov-restore-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        fd = openat(folderFd_, tempName_.c_str(),
                    O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
      }
      if (fd < 0) tempName_.clear();
    }
    if (fd < 0) return platform::StatusFromErrno(errno, "create restored copy");
    file_.reset(fd);
    Status copied = platform::CopyFileData(source.file.get(), file_.get());
    if (copied.ok()) copied = CopyFileAttributes(source.file.get(), file_.get(), source.info);
    if (copied.ok() && dropSetId) copied = platform::DropSetIdAndCapabilities(file_.get());
    if (copied.ok() && fsync(file_.get()) != 0) {
      copied = platform::StatusFromErrno(errno, "flush restored copy");
    }
    return copied;
  }

  // Gives the copy the name `name` in its folder; 183 when it is taken.
  Status Link(const std::string& name) {
    int done;
    if (!tempName_.empty()) {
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
    return platform::StatusFromErrno(errno, "link restored copy as " + name);
  }

 private:
  int folderFd_;
  platform::UniqueFd file_;
  std::string tempName_;
};

// Removes the entry `at.name` of `at.folder`; `description` names it in a
// failure's message. A file marked immutable or append-only loses those
// marks and is removed.
Status RemoveFileEntry(const platform::Location& at, std::string_view description) {
  if (unlinkat(at.folder.get(), at.name.c_str(), 0) == 0) return Status::Ok();
  int error = errno;
  if (error == EPERM) {
    // Root may remove any file except one marked immutable or append-only:
    // those two marks are taken off, nothing else is changed.
    auto file = platform::OpenAt(at, O_RDONLY | O_NONBLOCK);
    int flags = 0;
    if (file && ioctl(file->get(), FS_IOC_GETFLAGS, &flags) == 0 &&
        (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0) {
      flags &= ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
      if (ioctl(file->get(), FS_IOC_SETFLAGS, &flags) == 0) {
        if (unlinkat(at.folder.get(), at.name.c_str(), 0) == 0) return Status::Ok();
        error = errno;
      }
    }
  }
  return platform::StatusFromErrno(error, "delete " + std::string(description));
}

}  // namespace

// A restore folder must be a "/"-delimited folder on the volume, outside the
// bin folders: a file restored into the temporary bin would be read by the
// intake as one of its records.
Status CBinList::CheckRestoreFolder(std::string_view folder) {
  if (folder.empty() || folder.front() != '/' || folder.back() != '/') {
    return Status::Error(win32::kInvalidName, "not a folder: " + std::string(folder));
  }
  auto parts = platform::SplitPathComponents(folder);
  if (!parts) return parts.status();
  if (!parts->empty()) {
    constexpr std::string_view kBinPrefix = "$zov.recycle.";
    const std::string& first = parts->front();
    bool inBin = first.size() >= kBinPrefix.size();
    for (size_t i = 0; inBin && i < kBinPrefix.size(); ++i) {
      inBin = std::tolower(static_cast<unsigned char>(first[i])) == kBinPrefix[i];
    }
    if (inBin) {
      return Status::Error(win32::kAccessDenied, "restore into a bin folder: " + std::string(folder));
    }
  }
  return Status::Ok();
}

// The caller must reach `folder` of `volume` (or, where it is missing, the
// nearest folder above it) from the volume's root and may create entries in
// it: checked with the caller's own file-system rights.
Status CBinList::CallerMayCreateIn(std::string_view folder,
                                   const platform::CallerIdentity& caller) const {
  auto root = platform::OpenRootFolder(platform::RawViewPath(volume_));
  if (!root) return root.status();
  auto nearest = NearestExistingFolder(root->get(), folder);
  if (!nearest) return nearest.status();
  auto impersonation = platform::FsImpersonation::Begin(caller);
  if (!impersonation) return impersonation.status();
  auto reached = platform::OpenFolderBeneath(root->get(), nearest->first);
  if (!reached) {
    return Status::Error(win32::kAccessDenied, "caller cannot reach " + nearest->first);
  }
  if (faccessat(reached->get(), "", W_OK | X_OK, AT_EACCESS | AT_EMPTY_PATH) != 0) {
    return Status::Error(win32::kAccessDenied, "caller cannot create entries in " + nearest->first);
  }
  return Status::Ok();
}

std::string MakeRestoreFolder(std::string_view baseFolder, std::string_view parentFolder,
                              std::string_view destination) {
  if (destination.empty()) return std::string(parentFolder);
  std::string folder(destination);
  if (folder.front() != '/') folder.insert(folder.begin(), '/');
  if (folder.back() != '/') folder += '/';
  std::string base(baseFolder);
  if (base.empty() || base.back() != '/') base += '/';
  // Only the base folder itself is cut: an item from elsewhere keeps its
  // whole path below the destination instead of losing arbitrary characters.
  if (parentFolder.substr(0, base.size()) == base) {
    parentFolder.remove_prefix(base.size());
  } else if (!parentFolder.empty() && parentFolder.front() == '/') {
    parentFolder.remove_prefix(1);
  }
  folder += parentFolder;
  return folder;
}

Status RestoreByMove(const std::string& source, const std::string& target,
                     std::string_view deleteTime, const platform::CallerIdentity* caller) {
  auto stored = OpenSource(source);
  if (!stored) return stored.status();
  bool createdFolders = false;
  auto to = ResolveTarget(target, stored->info.st_uid, stored->info.st_gid, createdFolders);
  if (!to) return to.status();
  // Cleared before the move, so the file never shows them in its folder.
  if (DropsSetId(caller, stored->info)) {
    const Status dropped = platform::DropSetIdAndCapabilities(stored->file.get());
    if (!dropped.ok()) return dropped;
  }
  const std::string name = to->name;
  return PlaceWithoutReplacing(name, deleteTime,
                               [&](const std::string& candidate) {
                                 to->name = candidate;
                                 return platform::MoveNoReplace(stored->location, *to);
                               })
      .status;
}

Status CBinList::RestoreByCopy(const std::string& source, const std::string& target,
                               std::string_view deleteTime,
                               const platform::CallerIdentity* caller) {
  auto stored = OpenSource(source);
  if (!stored) return stored.status();
  bool createdFolders = false;
  auto to = ResolveTarget(target, stored->info.st_uid, stored->info.st_gid, createdFolders);
  if (!to) return to.status();
  PreparedCopy copy(to->folder.get());
  const Status filled = copy.Fill(*stored, DropsSetId(caller, stored->info));
  if (!filled.ok()) return filled;
  const Placement placement = PlaceWithoutReplacing(
      to->name, deleteTime, [&](const std::string& candidate) { return copy.Link(candidate); });
  if (!placement.status.ok()) return placement.status;

  const Status deleted = DeleteFileEx(source);
  if (!deleted.ok()) {
    const char* step = placement.placed == Placed::kBracketed  ? "(2)"
                       : placement.placed == Placed::kNumbered ? "(3)"
                       : createdFolders                        ? ""
                                                               : "(4)";
    ZOV_LOG_ERROR("Deleting file after CopyFile%s: %s : %s - 0x%08x", step, source.c_str(),
                  target.c_str(), deleted.code());
  }
  return Status::Ok();
}

Status CBinList::DeleteFileEx(std::string_view path) {
  auto at = platform::ResolvePath(path);
  if (!at) return AsRefusal(at.status());
  return RemoveFileEntry(*at, path);
}

Status CBinList::DeleteFileAt(const platform::Location& at) {
  return RemoveFileEntry(at, "\"" + at.name + "\"");
}

std::vector<CBinListItem> CBinList::ReadItemsByUniqueName(std::string_view uniqueName) {
  std::vector<CBinListItem> rows;
  SQLite::Statement query(*db_, kItemByUniqueName);
  query.bind(1, std::string(uniqueName));
  while (query.executeStep()) rows.push_back(ItemFromRow(query));
  return rows;
}

Status CBinList::RestoreItem(const CBinListItem& row, std::string_view baseFolder,
                             std::string_view destination, const platform::CallerIdentity* caller) {
  const bool checked = caller != nullptr && !caller->privileged();
  if (checked && !caller->backup() && !CanRead(*caller, row)) {
    return Status::Error(win32::kAccessDenied, "caller may not read " + row.UniqueName);
  }
  const std::string folder = MakeRestoreFolder(baseFolder, row.ParentFolder, destination);
  Status allowed = CheckRestoreFolder(folder);
  if (allowed.ok()) {
    auto name = platform::SplitPathComponents(row.FileName);
    if (!name || name->size() != 1) {
      allowed = Status::Error(win32::kInvalidName, "not a file name: " + row.FileName);
    }
  }
  if (allowed.ok() && checked) allowed = CallerMayCreateIn(folder, *caller);
  if (!allowed.ok()) return allowed;

  auto source = row.GetBinFilePath(volume_);
  if (!source) return source.status();
  const std::string target = platform::RawViewPath(volume_) + folder + row.FileName;
  if (!row.VolumeName.empty()) return RestoreByCopy(*source, target, row.DeleteTime, caller);
  const Status moved = RestoreByMove(*source, target, row.DeleteTime, caller);
  // Raw views are separate mounts: a copy that cannot be renamed across is
  // copied instead.
  if (moved.code() == win32::kNotSameDevice) {
    return RestoreByCopy(*source, target, row.DeleteTime, caller);
  }
  return moved;
}

Status CBinList::RestoreFiles(const CBinItemList& items, std::string_view baseFolder,
                              std::string_view destination,
                              const platform::CallerIdentity* caller) {
  if (items.empty()) return Status::Ok();
  OpenScope scope(*this);
  if (!scope.status().ok()) {
    NoteFailure("RestoreFiles", scope.status());
    return Status::Ok();
  }
  std::vector<std::string> restored;
  std::set<std::string> seen;
  for (const CBinListItem* item : items.Items()) {
    if (!seen.insert(item->UniqueName).second) continue;
    std::vector<CBinListItem> rows;
    try {
      rows = ReadItemsByUniqueName(item->UniqueName);
    } catch (const SQLite::Exception& failure) {
      NoteFailure("RestoreFiles", CatalogueFailure(failure));
      continue;
    }
    bool allRestored = true;
    for (const CBinListItem& row : rows) {
      const Status done = RestoreItem(row, baseFolder, destination, caller);
      if (!done.ok()) {
        allRestored = false;
        auto source = row.GetBinFilePath(volume_);
        const std::string target = platform::RawViewPath(volume_) +
                                   MakeRestoreFolder(baseFolder, row.ParentFolder, destination) +
                                   row.FileName;
        ZOV_LOG_ERROR("Restoring file: %s : %s - 0x%08x",
                      source ? source->c_str() : row.UniqueName.c_str(), target.c_str(),
                      done.code());
      }
    }
    if (!rows.empty() && allRestored) restored.push_back(item->UniqueName);
  }
  (void)RemoveFromBinList(restored);
  return Status::Ok();
}

Status CBinList::DeleteFiles(const CBinItemList& items, const platform::CallerIdentity* caller) {
  OpenScope scope(*this);
  if (!scope.status().ok()) {
    NoteFailure("DeleteFiles", scope.status());
    return Status::Ok();
  }
  const bool checked = caller != nullptr && !caller->privileged() && !caller->backup();
  std::vector<std::string> handled;
  for (const CBinListItem* item : items.Items()) {
    std::vector<CBinListItem> rows;
    try {
      rows = ReadItemsByUniqueName(item->UniqueName);
    } catch (const SQLite::Exception& failure) {
      NoteFailure("DeleteFiles", CatalogueFailure(failure));
      continue;
    }
    bool allGone = true;
    for (const CBinListItem& row : rows) {
      auto path = row.GetBinFilePath(volume_);
      Status deleted = path.status();
      if (path) {
        deleted = checked && !CanRead(*caller, row)
                      ? Status::Error(win32::kAccessDenied, "caller may not read the item")
                      : DeleteFileEx(*path);
      }
      // A copy, or the folder that held it, already missing is gone too: its
      // row would otherwise stay for good and be counted as kept bytes.
      if (deleted.ok() || deleted.code() == win32::kFileNotFound ||
          deleted.code() == win32::kPathNotFound) {
        continue;
      }
      allGone = false;
      ZOV_LOG_ERROR("Deleting file: %s - 0x%08x", path ? path->c_str() : row.UniqueName.c_str(),
                    deleted.code());
    }
    // A name without a row has nothing left to remove: it is passed over.
    if (!rows.empty() && allGone) handled.push_back(item->UniqueName);
  }
  (void)RemoveFromBinList(handled);
  return Status::Ok();
}

Status CBinList::RemoveFromBinList(const std::vector<std::string>& uniqueNames) {
  OpenScope scope(*this);
  if (!scope.status().ok()) return Failed("RemoveFromBinList", scope.status());
  try {
    DeleteBinFilesRows(*db_, uniqueNames);
  } catch (const SQLite::Exception& failure) {
    return Failed("RemoveFromBinList", CatalogueFailure(failure));
  }
  return Status::Ok();
}

}  // namespace zov

#include "platform/SafePath.h"
#include "platform/SafePathAt.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/Errors.h"
#include "platform/Places.h"

namespace zov::platform {
namespace {

// How the folders of a path are opened: hostile paths refuse every link,
// "..", and mount crossing; the program's own places are walked as found.
enum class Walk { kStrict, kOwnPlace };

constexpr uint64_t kStrictResolve =
    RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV;

// openat2 has no glibc wrapper on Debian 12. The kernel answers EAGAIN when
// a concurrent rename or mount may have raced the resolution; a retry is the
// documented cure.
int OpenBeneath(int folderFd, const char* name, uint64_t flags) {
  struct open_how how {};
  how.flags = flags;
  how.resolve = kStrictResolve;
  for (int attempt = 0;; ++attempt) {
    long fd = syscall(SYS_openat2, folderFd, name, &how, sizeof how);
    if (fd >= 0 || errno != EAGAIN || attempt == 8) return static_cast<int>(fd);
  }
}

// Opens one component of a folder path from `folderFd`.
int OpenComponent(int folderFd, const std::string& name, Walk walk, int flags) {
  if (walk == Walk::kStrict) return OpenBeneath(folderFd, name.c_str(), flags);
  int fd;
  do {
    fd = openat(folderFd, name.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

constexpr int kFolderPathFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

Status InvalidName(std::string_view path) {
  return Status::Error(win32::kInvalidName,
                       "invalid path: \"" + std::string(path) + "\"");
}

Result<UniqueFd> Duplicate(int fd) {
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return StatusFromErrno(errno, "dup");
  return UniqueFd(copy);
}

// Opens the folders named by `components` from `rootFd`, one at a time.
// Every failure on the way is a failure of a folder: ENOENT is 3.
Result<UniqueFd> OpenFolders(int rootFd, const std::vector<std::string>& components,
                             size_t count, Walk walk, std::string_view pathText) {
  Result<UniqueFd> current = Duplicate(rootFd);
  if (!current) return current;
  for (size_t i = 0; i < count; ++i) {
    int fd = OpenComponent(current->get(), components[i], walk, kFolderPathFlags);
    if (fd < 0) {
      return StatusFromErrno(errno, "open folder \"" + std::string(pathText) + "\"",
                             MissingMeans::kPath);
    }
    current = UniqueFd(fd);
  }
  return current;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string CurrentFolder() {
  std::string current;
  if (char* cwd = getcwd(nullptr, 0)) {
    current = cwd;
    free(cwd);
  }
  return current;
}

bool IsVolumeGuidName(std::string_view name) {
  static constexpr std::string_view kPrefix = "Volume{";
  if (name.size() != 44 || name.substr(0, kPrefix.size()) != kPrefix || name.back() != '}') {
    return false;
  }
  std::string_view guid = name.substr(kPrefix.size(), 36);
  for (size_t i = 0; i < guid.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? guid[i] != '-' : !IsHex(guid[i])) return false;
  }
  return true;
}

namespace {

// The root an absolute path is resolved beneath, and the rest of the path.
struct PathRoot {
  UniqueFd root;
  std::string rest;
  Walk walk;
};

Result<PathRoot> ChooseRoot(std::string_view absolutePath) {
  if (absolutePath.empty() || absolutePath.front() != '/' ||
      absolutePath.find('\0') != std::string_view::npos) {
    return InvalidName(absolutePath);
  }
  const std::string raw = RawViewsFolder();
  std::string_view afterRaw;
  bool insideRaw = absolutePath.size() > raw.size() &&
                   absolutePath.substr(0, raw.size()) == raw &&
                   absolutePath[raw.size()] == '/';
  if (!insideRaw) {
    Result<UniqueFd> root = OpenRootFolder("/");
    if (!root) return root.status();
    return PathRoot{std::move(*root), std::string(absolutePath), Walk::kOwnPlace};
  }
  afterRaw = absolutePath.substr(raw.size() + 1);
  size_t slash = afterRaw.find('/');
  std::string volume(afterRaw.substr(0, slash));
  if (!IsVolumeGuidName(volume)) return InvalidName(absolutePath);
  // Raw views are named in lower case; a volume name is compared ignoring case.
  for (char& c : volume) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  Result<UniqueFd> root = OpenRootFolder(RawViewPath(volume));
  if (!root) return root.status();
  std::string rest = slash == std::string_view::npos ? std::string()
                                                     : std::string(afterRaw.substr(slash));
  return PathRoot{std::move(*root), std::move(rest), Walk::kStrict};
}

Result<Location> ResolveWithin(int rootFd, std::string_view path, Walk walk) {
  Result<std::vector<std::string>> components = SplitPathComponents(path);
  if (!components) return components.status();
  if (components->empty()) return InvalidName(path);
  Result<UniqueFd> folder =
      OpenFolders(rootFd, *components, components->size() - 1, walk, path);
  if (!folder) return folder.status();
  return Location{std::move(*folder), std::move(components->back())};
}

Result<UniqueFd> OpenFolderWithin(int rootFd, std::string_view path, Walk walk) {
  Result<std::vector<std::string>> components = SplitPathComponents(path);
  if (!components) return components.status();
  return OpenFolders(rootFd, *components, components->size(), walk, path);
}

// A Location's text for messages.
std::string Describe(const Location& at) { return "\"" + at.name + "\""; }

bool IsSymlinkAt(int folderFd, const std::string& name) {
  struct stat st;
  return fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// Gives a folder just made the owner, group and mode it must have, through
// its own descriptor.
Status ApplyFolderSecurity(int folderFd, const FolderSecurity& security) {
  struct stat st;
  if (fstat(folderFd, &st) != 0) return StatusFromErrno(errno, "stat new folder");
  if ((st.st_uid != security.owner || st.st_gid != security.group) &&
      fchown(folderFd, security.owner, security.group) != 0) {
    return StatusFromErrno(errno, "set owner of new folder");
  }
  if (fchmod(folderFd, security.mode & 07777) != 0) {
    return StatusFromErrno(errno, "set mode of new folder");
  }
  return Status::Ok();
}

Result<UniqueFd> CreateFoldersWithin(int rootFd, std::string_view path, Walk walk,
                                     const FolderSecurity* security,
                                     const NewFolderSetter* setNewFolder) {
  Result<std::vector<std::string>> components = SplitPathComponents(path);
  if (!components) return components.status();
  Result<UniqueFd> current = Duplicate(rootFd);
  if (!current) return current;
  const bool inherit = security == nullptr && setNewFolder == nullptr && geteuid() == 0;
  const bool applies = security != nullptr || setNewFolder != nullptr || inherit;
  for (const std::string& name : *components) {
    const std::string what = "create folder \"" + std::string(path) + "\"";
    int fd = OpenComponent(current->get(), name, walk, kFolderPathFlags);
    if (fd >= 0) {
      current = UniqueFd(fd);
      continue;
    }
    if (errno == ENOTDIR) {
      return Status::Error(win32::kDirectory, what + ": \"" + name + "\" is not a folder");
    }
    if (errno != ENOENT) return StatusFromErrno(errno, what, MissingMeans::kPath);

    // The folder that exists gives its owner, group and mode to the new one.
    FolderSecurity given{};
    if (security) {
      given = *security;
    } else if (inherit) {
      struct stat parent;
      if (fstat(current->get(), &parent) != 0) return StatusFromErrno(errno, what);
      given = {parent.st_uid, parent.st_gid, static_cast<mode_t>(parent.st_mode & 07777)};
    }
    // Private until its security is set, so no one can slip in before.
    bool madeHere = mkdirat(current->get(), name.c_str(), applies ? 0700 : 0777) == 0;
    if (!madeHere && errno != EEXIST) return StatusFromErrno(errno, what, MissingMeans::kPath);
    // EEXIST: another creator won the race; the open below checks what it
    // made, and a folder made by someone else is left as it is.
    int created = OpenComponent(current->get(), name, walk,
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (created < 0) {
      if (errno == ENOTDIR) {
        return Status::Error(win32::kDirectory, what + ": \"" + name + "\" is not a folder");
      }
      return StatusFromErrno(errno, what, MissingMeans::kPath);
    }
    current = UniqueFd(created);
    Status applied = !madeHere      ? Status::Ok()
                     : setNewFolder ? (*setNewFolder)(current->get())
                     : applies      ? ApplyFolderSecurity(current->get(), given)
                                    : Status::Ok();
    if (!applied) return applied;
  }
  return current;
}

// Removes `name` in `folderFd` and everything below it; never follows links.
// The tree is walked with a stack of open folders, not by recursion, so that
// its depth (which no path length limits) cannot exhaust the thread's stack.
// Each folder's entries are read when it is opened and removed in that order;
// a folder is removed once all its entries are.
Status RemoveTreeAt(int folderFd, const std::string& name) {
  struct Level {
    std::string name;  // the folder's name in the level above
    UniqueFd folder;
    std::vector<FolderEntry> entries;
    size_t next = 0;  // the next entry to remove
  };
  std::vector<Level> levels;

  // Removes a non-folder at once; opens a folder and stacks it.
  auto begin = [&levels](int parentFd, const std::string& entryName) -> Status {
    struct stat st;
    if (fstatat(parentFd, entryName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return StatusFromErrno(errno, "remove \"" + entryName + "\"");
    }
    if (!S_ISDIR(st.st_mode)) {
      if (unlinkat(parentFd, entryName.c_str(), 0) != 0) {
        return StatusFromErrno(errno, "remove \"" + entryName + "\"");
      }
      return Status::Ok();
    }
    Result<UniqueFd> folder = OpenSubFolder(parentFd, entryName);
    if (!folder) return folder.status();
    Result<std::vector<FolderEntry>> entries = ReadFolder(folder->get());
    if (!entries) return entries.status();
    levels.push_back({entryName, std::move(*folder), std::move(*entries)});
    return Status::Ok();
  };

  Status started = begin(folderFd, name);
  if (!started) return started;
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next < level.entries.size()) {
      // `begin` may grow the stack: the entry's name is copied first.
      const std::string entryName = level.entries[level.next++].name;
      Status removed = begin(level.folder.get(), entryName);
      if (!removed) return removed;
      continue;
    }
    const int parentFd = levels.size() > 1 ? levels[levels.size() - 2].folder.get() : folderFd;
    if (unlinkat(parentFd, level.name.c_str(), AT_REMOVEDIR) != 0) {
      return StatusFromErrno(errno, "remove \"" + level.name + "\"");
    }
    levels.pop_back();
  }
  return Status::Ok();
}

// Pre-order walk below `folderFd` with a stack of open folders (one
// descriptor per level below the start), not by recursion, so that no depth
// can exhaust the thread's stack. One path text is shared by all levels: it
// holds the deepest level's path, and an entry's path is built on it.
bool WalkFrom(int folderFd, const TreeVisitor& visitor) {
  struct Level {
    UniqueFd owned;  // invalid for the start folder, which the caller owns
    int folder;
    size_t pathLength;  // the length of this level's path in `path`
    std::vector<FolderEntry> entries;
    size_t next = 0;  // the next entry to visit
  };
  std::string path;
  std::vector<Level> levels;

  // A folder that cannot be read has no entries.
  auto enter = [&](UniqueFd owned, int folder) {
    Result<std::vector<FolderEntry>> entries = ReadFolder(folder);
    levels.push_back({std::move(owned), folder, path.size(),
                      entries ? std::move(*entries) : std::vector<FolderEntry>()});
  };

  enter(UniqueFd(), folderFd);
  while (!levels.empty()) {
    Level& level = levels.back();
    path.resize(level.pathLength);
    if (level.next == level.entries.size()) {
      levels.pop_back();
      continue;
    }
    const FolderEntry& entry = level.entries[level.next++];
    if (!path.empty()) path += '/';
    path += entry.name;
    if (!visitor(level.folder, path, entry)) return false;
    if (entry.kind != EntryKind::kFolder) continue;
    Result<UniqueFd> sub = OpenSubFolder(level.folder, entry.name);
    if (!sub) continue;
    const int subFd = sub->get();
    enter(std::move(*sub), subFd);  // `level` and `entry` are not used after this
  }
  return true;
}

}  // namespace

Result<std::vector<std::string>> SplitPathComponents(std::string_view path) {
  std::vector<std::string> components;
  if (path.find('\0') != std::string_view::npos) return InvalidName(path);
  if (path.empty() || path == "/") return components;
  std::string_view inner = path;
  if (inner.front() == '/') inner.remove_prefix(1);
  if (!inner.empty() && inner.back() == '/') inner.remove_suffix(1);
  while (true) {
    size_t slash = inner.find('/');
    std::string_view name = inner.substr(0, slash);
    if (name.empty() || name == "." || name == "..") return InvalidName(path);
    components.emplace_back(name);
    if (slash == std::string_view::npos) break;
    inner.remove_prefix(slash + 1);
  }
  return components;
}

Result<UniqueFd> OpenRootFolder(const std::string& path) {
  int fd = open(path.c_str(), kFolderPathFlags);
  if (fd < 0) {
    return StatusFromErrno(errno, "open folder \"" + path + "\"", MissingMeans::kPath);
  }
  return UniqueFd(fd);
}

Result<UniqueFd> OpenFolderBeneath(int rootFd, std::string_view path) {
  return OpenFolderWithin(rootFd, path, Walk::kStrict);
}

Result<Location> ResolveBeneath(int rootFd, std::string_view path) {
  return ResolveWithin(rootFd, path, Walk::kStrict);
}

Result<Location> ResolvePath(std::string_view absolutePath) {
  Result<PathRoot> root = ChooseRoot(absolutePath);
  if (!root) return root.status();
  return ResolveWithin(root->root.get(), root->rest, root->walk);
}

Result<UniqueFd> OpenFolderPath(std::string_view absolutePath) {
  Result<PathRoot> root = ChooseRoot(absolutePath);
  if (!root) return root.status();
  return OpenFolderWithin(root->root.get(), root->rest, root->walk);
}

Result<UniqueFd> OpenSubFolder(int folderFd, const std::string& name) {
  if (!IsPlainName(name)) return InvalidName(name);
  int fd = openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return UniqueFd(fd);
  const std::string what = "open folder \"" + name + "\"";
  if (errno == ENOTDIR || errno == ELOOP) {
    if (IsSymlinkAt(folderFd, name)) return StatusFromErrno(ELOOP, what);
    return Status::Error(win32::kDirectory, what + ": not a folder");
  }
  return StatusFromErrno(errno, what);
}

Result<UniqueFd> OpenAt(const Location& at, int flags, mode_t mode) {
  if (!IsPlainName(at.name)) return InvalidName(at.name);
  int fd;
  do {
    fd = openat(at.folder.get(), at.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    bool exclusive = (flags & O_CREAT) && (flags & O_EXCL);
    return StatusFromErrno(errno, "open " + Describe(at), MissingMeans::kFile, exclusive);
  }
  UniqueFd opened(fd);
  // O_PATH | O_NOFOLLOW opens a symlink itself instead of refusing it.
  if (flags & O_PATH) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
      return StatusFromErrno(ELOOP, "open " + Describe(at));
    }
  }
  return opened;
}

Result<struct stat> StatAt(const Location& at) {
  struct stat st;
  if (fstatat(at.folder.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return StatusFromErrno(errno, "stat " + Describe(at));
  }
  return st;
}

Status DropSetIdAndCapabilities(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return StatusFromErrno(errno, "stat file to drop its set-id bits");
  if ((st.st_mode & (S_ISUID | S_ISGID)) != 0 &&
      fchmod(fd, st.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID)) != 0) {
    return StatusFromErrno(errno, "drop set-id bits");
  }
  if (fremovexattr(fd, "security.capability") != 0 && errno != ENODATA && errno != ENOTSUP &&
      errno != EOPNOTSUPP) {
    return StatusFromErrno(errno, "drop file capabilities");
  }
  return Status::Ok();
}

Status MoveNoReplace(const Location& from, const Location& to) {
  return MoveNoReplaceAt(from.folder.get(), from.name, to.folder.get(), to.name);
}

Status MoveNoReplaceAt(int fromFolderFd, const std::string& fromName, int toFolderFd,
                       const std::string& toName) {
  if (!IsPlainName(fromName)) return InvalidName(fromName);
  if (!IsPlainName(toName)) return InvalidName(toName);
  if (renameat2(fromFolderFd, fromName.c_str(), toFolderFd, toName.c_str(), RENAME_NOREPLACE) == 0) {
    return Status::Ok();
  }
  const auto what = [&] { return "move \"" + fromName + "\" to \"" + toName + "\""; };
  if (errno != EINVAL) return StatusFromErrno(errno, what());
  // Some file systems refuse the flag. A hard link never replaces either, so
  // a regular file still moves without any chance of overwriting the target.
  struct stat source;
  if (fstatat(fromFolderFd, fromName.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0) {
    return StatusFromErrno(errno, "stat \"" + fromName + "\"");
  }
  if (!S_ISREG(source.st_mode)) return StatusFromErrno(EINVAL, what());
  if (linkat(fromFolderFd, fromName.c_str(), toFolderFd, toName.c_str(), 0) != 0) {
    return StatusFromErrno(errno, what());
  }
  // The old name gone meanwhile leaves the file under the new one only:
  // moved. Undoing the link then would remove the file's last name.
  if (unlinkat(fromFolderFd, fromName.c_str(), 0) != 0 && errno != ENOENT) {
    int error = errno;
    unlinkat(toFolderFd, toName.c_str(), 0);  // undo: one file, not two
    return StatusFromErrno(error, what());
  }
  return Status::Ok();
}

Status MoveByLinkAt(int fromFolderFd, const std::string& fromName, int toFolderFd, const std::string& toName) {
  if (!IsPlainName(fromName)) return InvalidName(fromName);
  if (!IsPlainName(toName)) return InvalidName(toName);
  const auto what = [&] { return "move \"" + fromName + "\" to \"" + toName + "\""; };
  if (linkat(fromFolderFd, fromName.c_str(), toFolderFd, toName.c_str(), 0) != 0) {
    if (errno != EEXIST) return StatusFromErrno(errno, what());
    struct stat source, target;
    if (fstatat(fromFolderFd, fromName.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0) {
      return StatusFromErrno(errno, "stat \"" + fromName + "\"");
    }
    if (fstatat(toFolderFd, toName.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0) {
      return StatusFromErrno(EEXIST, what());
    }
    // The name is checked before the volume: across volumes the move could
    // not have been made, whatever holds the name.
    if (source.st_dev != target.st_dev) return StatusFromErrno(EXDEV, what());
    if (source.st_ino != target.st_ino) return StatusFromErrno(EEXIST, what());
    // Linked by an earlier attempt: only the old name is left to remove.
    if (unlinkat(fromFolderFd, fromName.c_str(), 0) != 0) return StatusFromErrno(errno, what());
    return Status::Ok();
  }
  // The old name gone meanwhile leaves the file under the new one: moved.
  if (unlinkat(fromFolderFd, fromName.c_str(), 0) != 0 && errno != ENOENT) {
    int error = errno;
    unlinkat(toFolderFd, toName.c_str(), 0);  // undo: one file, not two
    return StatusFromErrno(error, what());
  }
  return Status::Ok();
}

Status MakeFolder(const Location& at, mode_t mode) {
  if (!IsPlainName(at.name)) return InvalidName(at.name);
  if (mkdirat(at.folder.get(), at.name.c_str(), mode) != 0) {
    return StatusFromErrno(errno, "create folder " + Describe(at));
  }
  return Status::Ok();
}

Result<UniqueFd> CreateFolderTreeBeneath(int rootFd, std::string_view path,
                                         const FolderSecurity* security) {
  return CreateFoldersWithin(rootFd, path, Walk::kStrict, security, nullptr);
}

Result<UniqueFd> CreateFolderTreePath(std::string_view absolutePath,
                                      const FolderSecurity* security) {
  Result<PathRoot> root = ChooseRoot(absolutePath);
  if (!root) return root.status();
  return CreateFoldersWithin(root->root.get(), root->rest, root->walk, security, nullptr);
}

Result<UniqueFd> CreateFolderTreePath(std::string_view absolutePath,
                                      const NewFolderSetter& setNewFolder) {
  Result<PathRoot> root = ChooseRoot(absolutePath);
  if (!root) return root.status();
  return CreateFoldersWithin(root->root.get(), root->rest, root->walk, nullptr, &setNewFolder);
}

Status RemoveFile(const Location& at) {
  if (!IsPlainName(at.name)) return InvalidName(at.name);
  if (unlinkat(at.folder.get(), at.name.c_str(), 0) != 0) {
    return StatusFromErrno(errno, "remove " + Describe(at));
  }
  return Status::Ok();
}

Status RemoveFileUnmarking(const Location& at) {
  if (!IsPlainName(at.name)) return InvalidName(at.name);
  if (unlinkat(at.folder.get(), at.name.c_str(), 0) == 0) return Status::Ok();
  int error = errno;
  if (error == EPERM) {
    UniqueFd file(openat(at.folder.get(), at.name.c_str(),
                         O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    int flags = 0;
    if (file && ioctl(file.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
        (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0) {
      flags &= ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
      if (ioctl(file.get(), FS_IOC_SETFLAGS, &flags) == 0) {
        if (unlinkat(at.folder.get(), at.name.c_str(), 0) == 0) return Status::Ok();
        error = errno;
      }
    }
  }
  return StatusFromErrno(error, "remove " + Describe(at));
}

Status RemoveFolder(const Location& at) {
  if (!IsPlainName(at.name)) return InvalidName(at.name);
  if (unlinkat(at.folder.get(), at.name.c_str(), AT_REMOVEDIR) != 0) {
    return StatusFromErrno(errno, "remove folder " + Describe(at));
  }
  return Status::Ok();
}

Status RemoveTree(const Location& at) {
  if (!IsPlainName(at.name)) return InvalidName(at.name);
  return RemoveTreeAt(at.folder.get(), at.name);
}

Result<std::vector<FolderEntry>> ReadFolder(int folderFd) {
  int fd = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return StatusFromErrno(errno, "read folder", MissingMeans::kPath);
  DIR* dir = fdopendir(fd);
  if (!dir) {
    int error = errno;
    close(fd);
    return StatusFromErrno(error, "read folder");
  }
  std::vector<FolderEntry> entries;
  int error = 0;
  while (true) {
    errno = 0;
    struct dirent* entry = readdir(dir);
    if (!entry) {
      error = errno;
      break;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK
                                          : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
    }
    EntryKind kind = type == DT_DIR   ? EntryKind::kFolder
                     : type == DT_REG ? EntryKind::kFile
                     : type == DT_LNK ? EntryKind::kSymlink
                                      : EntryKind::kOther;
    entries.push_back({std::move(name), kind});
  }
  closedir(dir);
  if (error != 0) return StatusFromErrno(error, "read folder");
  return entries;
}

bool WalkTree(int folderFd, const TreeVisitor& visitor) {
  return WalkFrom(folderFd, visitor);
}

}  // namespace zov::platform

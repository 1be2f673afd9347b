/*
 * Open walks from "/" down to the root's parent, opening each folder as a path-only descriptor and
 * reading it, then installs the whole list at once under the exclusive lock. Current checks every
 * folder under a shared lock and, when all still hold, copies the cached permissions. Otherwise it
 * takes the lock exclusively and reads again only the folders that moved. Read stamps each record
 * with what Unchanged later compares.
 */
#include "platform/filter/FoldersAboveRoot.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/Errors.h"

namespace zov::platform::filter {

namespace {

// Permissions read at least this long after their folder's last change are
// not read again until the change time moves: a coarse clock tick is a few
// milliseconds.
constexpr long kSettledNanoseconds = 100'000'000;

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool LongAfter(const timespec& later, const timespec& earlier) {
  const long long nanoseconds =
      (static_cast<long long>(later.tv_sec) - earlier.tv_sec) * 1'000'000'000LL + (later.tv_nsec - earlier.tv_nsec);
  return nanoseconds >= kSettledNanoseconds;
}

}  // namespace

Status FoldersAboveRoot::Open(const std::string& rootPath) {
  // Walked from "/" one name at a time, never following a link.
  std::vector<Folder> folders;
  // For "/a/b/root" this is "/a/b"; for "/root" it is empty, so only "/" is held.
  const std::string above = rootPath.substr(0, rootPath.rfind('/'));
  Folder top;
  top.fd = UniqueFd(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!top.fd) return StatusFromErrno(errno, "open /");
  if (Status read = Read(top); !read.ok()) return read;
  folders.push_back(std::move(top));
  // Starts past the leading '/': "/a/b" gives "a" (at 3), then "b" (slash at npos, at 5), and the
  // loop ends.
  size_t at = 1;
  while (at < above.size()) {
    size_t slash = above.find('/', at);
    if (slash == std::string::npos) slash = above.size();
    const std::string name = above.substr(at, slash - at);
    at = slash + 1;
    // An empty name comes from "//" or a trailing '/'.
    if (name.empty() || name == "." || name == "..") return Status::Error(win32::kInvalidName, "not canonical: " + rootPath);
    Folder folder;
    // O_NOFOLLOW makes a symbolic link among the names fail instead of being followed.
    folder.fd = UniqueFd(openat(folders.back().fd.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.fd) return StatusFromErrno(errno, "open " + above.substr(0, slash), MissingMeans::kPath);
    if (Status read = Read(folder); !read.ok()) return read;
    folders.push_back(std::move(folder));
  }
  // An early return above leaves folders_ untouched; only a complete walk replaces it.
  std::unique_lock lock(lock_);
  folders_ = std::move(folders);
  return Status::Ok();
}

Status FoldersAboveRoot::Read(Folder& folder) {
  struct stat st;
  if (fstat(folder.fd.get(), &st) != 0) return StatusFromErrno(errno, "fstat");
  Result<PosixPermissions> permissions = ReadPosixPermissions(folder.fd.get());
  if (!permissions.ok()) return permissions.status();
  timespec now{};
  // Taken after fstat, so `now` is never earlier than the change time it is compared with.
  clock_gettime(CLOCK_REALTIME, &now);
  folder.permissions = std::move(*permissions);
  folder.changed = st.st_ctim;
  folder.uid = st.st_uid;
  folder.gid = st.st_gid;
  folder.mode = st.st_mode;
  // A change at 10.000 s read at 10.050 s is 50 ms, below 100 ms, so the folder is not settled and
  // Unchanged reports a change at the next use.
  folder.settled = LongAfter(now, st.st_ctim);
  return Status::Ok();
}

bool FoldersAboveRoot::Unchanged(const Folder& folder) {
  struct stat st;
  // An unsettled folder fails before any fstat, so it is read again.
  return folder.settled && fstat(folder.fd.get(), &st) == 0 && SameTime(st.st_ctim, folder.changed) &&
         st.st_uid == folder.uid && st.st_gid == folder.gid && st.st_mode == folder.mode;
}

Status FoldersAboveRoot::Current(std::vector<PosixPermissions>& out) {
  out.clear();
  {
    // The usual case: nothing changed, and deletes on many threads look at
    // once.
    std::shared_lock lock(lock_);
    bool unchanged = true;
    // The && stops calling fstat once one folder has failed.
    for (const Folder& folder : folders_) unchanged = unchanged && Unchanged(folder);
    if (unchanged) {
      for (const Folder& folder : folders_) out.push_back(folder.permissions);
      return Status::Ok();
    }
  }
  // Another thread may have reread between the two locks, so each folder is checked again here. A
  // failed Read returns with `out` holding only the outer folders.
  std::unique_lock lock(lock_);
  for (Folder& folder : folders_) {
    if (!Unchanged(folder)) {
      if (Status read = Read(folder); !read.ok()) return read;
    }
    out.push_back(folder.permissions);
  }
  return Status::Ok();
}

}  // namespace zov::platform::filter

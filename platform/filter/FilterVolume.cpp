// FilterVolume: the FUSE session over one covered root (low-level API, an
// inode table of O_PATH descriptors) and the calls into the filter's
// operations. Every walk is relative to a descriptor; nothing is resolved
// again by path as root.
#define FUSE_USE_VERSION 312

#include "platform/filter/FilterVolume.h"

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Errors.h"
#include "platform/Identity.h"
#include "platform/MountInfo.h"
#include "platform/Text.h"
#include "platform/filter/HostSystem.h"
#include "platform/filter/CallerGroups.h"
#include "platform/filter/DeadMountGuard.h"
#include "platform/filter/FileOperations.h"
#include "platform/filter/HeldChanges.h"
#include "platform/filter/InodeNumbers.h"
#include "platform/filter/KernelRingSwitch.h"
#include "platform/filter/Passthrough.h"
#include "platform/filter/RequestLoop.h"
#include "platform/filter/HostTrace.h"

namespace zov::platform::filter {

namespace {

// How long the kernel keeps names and attributes it was given. Missing names
// are never kept (negative entries time out at once), and nothing the host
// or the engine puts below the mount replaces an existing name (the engine
// restores under a free name), so whatever appears below shows at once; a
// change of a file's attributes made below the mount shows within this
// time. The host drops what it changes itself (set-id bits).
constexpr double kEntryTimeout = 5.0;
constexpr double kAttrTimeout = 5.0;
// The largest read or write request the session takes.
constexpr unsigned kMaxRequestBytes = 1u << 20;
// The most parent links a name walk follows. Far deeper than any real tree:
// only a loop in the cached links reaches it. Such a loop forms when folders
// are moved behind the mount (in the raw view, or by a process already inside
// the tree), so that a folder is cached below one of its own children.
constexpr size_t kMaxWalkSteps = size_t{1} << 20;
// The folders not kept (on another device below the root) that a volume logs
// and lists, at most; a user may make any number of btrfs subvolumes.
constexpr size_t kFoldersNotKeptListed = 64;

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// An inode the kernel knows: its O_PATH descriptor, how often the kernel
// looked it up, and the name it was last seen under (for computing names).
class InodeEntry : public FileStream {
 public:
  using FileStream::FileStream;
  uint64_t lookups = 0;                  // guarded by the table lock
  std::shared_ptr<InodeEntry> parent;    // guarded by the names lock
  std::string name;                      // guarded by the names lock
  bool foreign = false;                  // on another file system than the root
  // Size and modification time seen at the last open or release, to keep the
  // page cache across opens when the file did not change behind our back.
  std::mutex cacheLock;
  off_t cachedSize = -1;
  timespec cachedMtime{};
  IoPaths ioPaths;  // guarded by cacheLock
  bool WrittenWithoutHost() override {
    std::lock_guard lock(cacheLock);
    return ioPaths.kernelWriters > 0;
  }
  // The descriptor of one of the inode's open handles, -1 for none (guarded
  // by cacheLock, which Release takes before the handle's descriptor
  // closes): its extended attributes are read through it rather than by a
  // /proc path, whose walk costs more than the read. The kernel asks for
  // security.capability at the first write of every new file.
  int xattrFd = -1;
};

// A directory handle.
struct DirHandle {
  DIR* dir = nullptr;
  off_t offset = 0;
  dirent* entry = nullptr;
  ~DirHandle() {
    if (dir != nullptr) closedir(dir);
  }
};

Requestor RequestorOf(fuse_req_t req) {
  const fuse_ctx* ctx = fuse_req_ctx(req);
  return Requestor{ctx->uid, ctx->gid, ctx->pid};
}


// Runs what follows as `user` (file-system ids) when it is not root, so that the file system charges the user's quota and keeps
// the root reserve from it, as for the user's own writes; `scope` reverts it.
// False when the ids could not be taken.
bool AsUser(const CallerIdentity& user, std::optional<FsImpersonation>& scope) {
  if (user.uid() == 0) return true;
  Result<FsImpersonation> begun = FsImpersonation::Begin(user);
  if (!begun.ok()) return false;
  scope.emplace(std::move(*begun));
  return true;
}

// Who writes through an open handle: the user who opened it (a write checks
// no rights, so no groups are needed).
CallerIdentity OpenerOf(const FileObject& fileObject) {
  return CallerIdentity::FromCredentials(fileObject.OpenedBy().uid, fileObject.OpenedBy().gid, {});
}

bool IsPagingOrPreallocation(int mode) {
  constexpr int kChangesData = FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE |
                               FALLOC_FL_COLLAPSE_RANGE | FALLOC_FL_INSERT_RANGE;
  return (mode & kChangesData) == 0;
}

}  // namespace

// ---- The session ---------------------------------------------------------

class FilterVolume::Impl {
 public:
  Impl(FilterVolume& volume, FilterOperations& operations) : volume_(volume), ops_(operations) {}

  FilterVolume& volume_;
  FilterOperations& ops_;
  fuse_session* session_ = nullptr;
  KernelPassthrough passthrough_;
  CallerGroups callerGroups_;
  std::unique_ptr<RequestLoop> requests_;
  std::unique_ptr<HeldChanges> heldChanges_;  // with requests_
  std::thread loop_;
  std::unique_ptr<DeadMountGuard> deadMountGuard_;  // while the kernel's request ring may serve
  std::atomic<bool> serving_{false};
  bool mounted_ = false;
  bool rawBound_ = false;
  std::unique_ptr<KernelRingSwitch> ringSwitch_;  // this volume's share of the kernel's ring switch

  std::shared_ptr<InodeEntry> root_;
  size_t maxOpenPaths_ = 4096;  // inode descriptors held at most, idle ones given back beyond
  std::mutex tableLock_;
  // Inodes the kernel knows, by device and inode number; hashed, as every
  // look-up, create, delete and forget searches it. One number may stand for
  // several entries: a file gone while the kernel still holds its entry (an
  // O_PATH descriptor through the mount) leaves its number to the next file
  // made, which gets an entry of its own.
  struct DeviceInodeHash {
    size_t operator()(const std::pair<uint64_t, uint64_t>& key) const {
      return std::hash<uint64_t>{}(key.second * 0x9E3779B97F4A7C15ull ^ key.first);
    }
  };
  using InodeTable =
      std::unordered_multimap<std::pair<uint64_t, uint64_t>, std::shared_ptr<InodeEntry>, DeviceInodeHash>;
  InodeTable table_;

  // The table's entry that is `entry` itself, or end().
  InodeTable::iterator FindLocked(const InodeEntry* entry) {
    auto [it, end] = table_.equal_range({entry->Device(), entry->Inode()});
    while (it != end && it->second.get() != entry) ++it;
    return it != end ? it : table_.end();
  }

  // The known entry of the file with attributes `st`, or null; see
  // FileStream::IsFileFound for `handleOfFound`.
  std::shared_ptr<InodeEntry> FindLocked(const struct stat& st, const std::function<std::string()>& handleOfFound) {
    auto [it, end] = table_.equal_range({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
    for (; it != end; ++it) {
      if (it->second->IsFileFound(handleOfFound)) return it->second;
    }
    return nullptr;
  }
  std::mutex namesLock_;
  std::atomic<bool> loopReported_{false};
  std::unique_ptr<InodeNumbers> numbers_;  // set at attach, before the session serves

  // Folders below the root on another device (a btrfs subvolume or snapshot,
  // another file system mounted there), where nothing is kept: the bins are
  // on the root's device, and neither a rename nor a link reaches them from
  // another one. Each is logged once, when first met, and listed for the
  // host's report (FoldersNotKept).
  std::mutex notKeptLock_;
  std::set<uint64_t> notKeptDevices_;        // guarded by notKeptLock_
  std::vector<std::string> foldersNotKept_;  // guarded by notKeptLock_
  bool moreNotKept_ = false;                 // guarded by notKeptLock_: beyond kFoldersNotKeptListed

  // The file handles given to the kernel. It hands each back in a release
  // request, except those still open when the session ends: the volume
  // frees those at detach.
  std::mutex handlesLock_;
  std::set<FileObject*> openHandles_;
  std::set<DirHandle*> openDirs_;  // the same for folder handles

  // Gives a handle to the kernel (fi->fh).
  void HandOut(fuse_file_info* fi, std::unique_ptr<FileObject> fileObject) {
    std::lock_guard lock(handlesLock_);
    openHandles_.insert(fileObject.get());
    fi->fh = reinterpret_cast<uint64_t>(fileObject.release());
  }
  // Takes a handle back from the kernel, as its owner again.
  std::unique_ptr<FileObject> TakeBack(fuse_file_info* fi) {
    auto* fileObject = reinterpret_cast<FileObject*>(fi->fh);
    std::lock_guard lock(handlesLock_);
    openHandles_.erase(fileObject);
    return std::unique_ptr<FileObject>(fileObject);
  }

  static Impl& Of(fuse_req_t req) { return *static_cast<Impl*>(fuse_req_userdata(req)); }

  // The caller of a request as the file system should see it when the host
  // creates something for it: its fsuid, fsgid and supplementary groups.
  CallerIdentity CallerOf(fuse_req_t req) {
    const fuse_ctx* ctx = fuse_req_ctx(req);
    return CallerIdentity::FromCredentials(ctx->uid, ctx->gid, callerGroups_.Of(req));
  }

  InodeEntry* Entry(fuse_ino_t ino) {
    if (ino == FUSE_ROOT_ID) return root_.get();
    return reinterpret_cast<InodeEntry*>(ino);
  }

  // The shared pointer of a known inode.
  std::shared_ptr<InodeEntry> Shared(fuse_ino_t ino) {
    if (ino == FUSE_ROOT_ID) return root_;
    InodeEntry* entry = Entry(ino);
    std::lock_guard lock(tableLock_);
    auto it = FindLocked(entry);
    if (it != table_.end()) return it->second;
    return std::shared_ptr<InodeEntry>(root_, entry);  // not reached for live inodes
  }

  // Writes once to the log that the cached parent links loop.
  void ReportLoop() {
    if (!loopReported_.exchange(true)) {
      HostTrace("ZOVFlt: the cached folder links under %s loop (folders moved behind the mount); "
                "requests on the names concerned fail with ELOOP\n",
                volume_.RootPath().c_str());
    }
  }

  // "/a/b" of an inode from its live parent chain; "" for the root; nothing
  // when the chain loops.
  std::optional<std::string> RelativePathLocked(const InodeEntry* entry) {
    std::vector<const std::string*> parts;
    for (const InodeEntry* at = entry; at != nullptr && at != root_.get(); at = at->parent.get()) {
      if (parts.size() == kMaxWalkSteps) {
        ReportLoop();
        return std::nullopt;
      }
      parts.push_back(&at->name);
    }
    std::string path;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
      path += '/';
      path += **it;
    }
    return path;
  }

  // The name of an inode, or of `name` in a folder; nothing when the folder
  // links loop (the request then fails with ELOOP).
  std::optional<FileNameInformation> NameOf(const InodeEntry* entry) {
    std::lock_guard lock(namesLock_);
    std::optional<std::string> relative = RelativePathLocked(entry);
    if (!relative) return std::nullopt;
    return MakeFileNameInformation(volume_.RootPath(), relative->empty() ? "/" : *relative);
  }

  std::optional<FileNameInformation> NameOf(const InodeEntry* parent, const std::string& name) {
    std::lock_guard lock(namesLock_);
    std::optional<std::string> relative = RelativePathLocked(parent);
    if (!relative) return std::nullopt;
    return MakeFileNameInformation(volume_.RootPath(), *relative + "/" + name);
  }

  // Finds or adds the inode of `name` in `parent`; counts one lookup when
  // `countLookup`. Returns errno, 0 on success. `likelyNew` (a file just
  // made): the name is opened at once.
  int Lookup(fuse_ino_t parentIno, const char* name, fuse_entry_param* entryOut, bool countLookup,
             std::shared_ptr<InodeEntry>* found = nullptr, bool likelyNew = false) {
    InodeEntry* parent = Entry(parentIno);
    struct stat st;
    std::shared_ptr<InodeEntry> entry;
    bool added = false;
    if (!likelyNew) {
      // A name asked for again mostly leads to an inode already known (a
      // delete, a second look-up): its attributes find it, nothing is opened.
      const PinnedPath parentFd = parent->PathFd();
      if (fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) < 0) return errno;
      std::lock_guard lock(tableLock_);
      entry = FindLocked(st, [&] { return FileHandleAt(parentFd, name); });
      if (entry && countLookup) ++entry->lookups;
    }
    if (!entry) AddEntry(parent, name, st, countLookup, entry, added);
    if (!entry) return errno;
    {
      std::lock_guard lock(namesLock_);
      entry->parent = Shared(parentIno);
      entry->name = name;
    }
    if (entryOut != nullptr) {
      std::memset(entryOut, 0, sizeof *entryOut);
      entryOut->ino = reinterpret_cast<fuse_ino_t>(entry.get());
      entryOut->attr = st;
      entryOut->attr.st_ino = numbers_->Answered(st.st_dev, st.st_ino);
      entryOut->attr_timeout = kAttrTimeout;
      entryOut->entry_timeout = kEntryTimeout;
    }
    if (found != nullptr) *found = entry;
    if (added) TrimOpenPaths();
    return 0;
  }

  // Opens `name` in `parent` and finds its inode, or adds it (to the table
  // when `countLookup`); `st` gets its attributes. No entry (errno set) when
  // the name cannot be opened.
  void AddEntry(InodeEntry* parent, const char* name, struct stat& st, bool countLookup,
                std::shared_ptr<InodeEntry>& entry, bool& added) {
    int fd = openat(parent->PathFd(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (fstatat(fd, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) < 0) {
      int error = errno;
      close(fd);
      errno = error;
      return;
    }
    {
      std::lock_guard lock(tableLock_);
      auto key = std::make_pair(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
      entry = FindLocked(st, [fd] { return FileHandleOf(fd); });
      if (entry) {
        close(fd);
      } else {
        const bool foreign = parent->foreign || st.st_dev != volume_.RootDevice();
        // A file of the volume can give its descriptor back while idle and be
        // reopened by its handle; one behind another mount keeps it.
        entry = std::make_shared<InodeEntry>(volume_, fd, st.st_dev, st.st_ino, st.st_mode, !foreign);
        entry->foreign = foreign;
        if (countLookup) {
          table_.emplace(key, entry);
          added = true;
        }
      }
      if (countLookup) ++entry->lookups;
    }
    if (entry->foreign && !parent->foreign) NoteNotKept(parent, name, entry->Device());
  }

  // Logs and lists `name` in `parent`, the top of a tree on `device` (not the
  // root's), once a device.
  void NoteNotKept(const InodeEntry* parent, const char* name, uint64_t device) {
    {
      std::lock_guard lock(notKeptLock_);
      if (moreNotKept_ || notKeptDevices_.count(device) != 0) return;
      if (notKeptDevices_.size() == kFoldersNotKeptListed) {
        moreNotKept_ = true;
        HostTrace("ZOVFlt: more folders below %s are on other file systems or btrfs subvolumes; they are not "
                  "logged\n",
                  EscapeControlCharacters(volume_.RootPath()).c_str());
        return;
      }
      notKeptDevices_.insert(device);
    }
    std::optional<FileNameInformation> folder = NameOf(parent, name);
    const std::string shown = folder ? folder->name : volume_.RootPath() + "/.../" + name;
    HostTrace("ZOVFlt: %s is on another file system or btrfs subvolume than the covered root %s: deletes and "
              "overwrites in it are not kept\n",
              EscapeControlCharacters(shown).c_str(), EscapeControlCharacters(volume_.RootPath()).c_str());
    std::lock_guard lock(notKeptLock_);
    foldersNotKept_.push_back(shown);
  }

  // Gives back the descriptors of idle inodes until a quarter of the budget
  // is free again, so that no number of files a user makes the kernel look
  // up can exhaust the host's descriptors.
  void TrimOpenPaths() {
    if (volume_.OpenPathCount().load() <= static_cast<int64_t>(maxOpenPaths_)) return;
    const auto target = static_cast<int64_t>(maxOpenPaths_ - maxOpenPaths_ / 4);
    std::lock_guard lock(tableLock_);
    for (auto& [key, entry] : table_) {
      if (volume_.OpenPathCount().load() <= target) break;
      entry->ReleaseIdlePath();
    }
  }

  // The stream of `name` in `parent` for an operation, whether or not the
  // kernel has looked it up (then a transient stream with no handles).
  std::shared_ptr<InodeEntry> StreamOf(fuse_ino_t parentIno, const char* name, int* error) {
    std::shared_ptr<InodeEntry> entry;
    *error = Lookup(parentIno, name, nullptr, false, &entry);
    return entry;
  }

  void Forget(fuse_ino_t ino, uint64_t count) {
    if (ino == FUSE_ROOT_ID) return;
    InodeEntry* entry = Entry(ino);
    std::shared_ptr<InodeEntry> dropped;
    std::lock_guard lock(tableLock_);
    entry->lookups -= std::min(entry->lookups, count);
    if (entry->lookups == 0) {
      auto it = FindLocked(entry);
      if (it != table_.end()) {
        dropped = std::move(it->second);
        table_.erase(it);
      }
    }
  }

  void ReplyStatus(fuse_req_t req, NtStatus status) {
    fuse_reply_err(req, NtSuccess(status) ? 0 : ErrnoFromNtStatus(status));
  }

  bool Filtered(const InodeEntry* entry) const { return !entry->foreign; }

  // Keeps a request that may change a file while the filter holds changes
  // (see HeldChanges.h): true when kept, `serve` then answers it later;
  // false when it is to be served now. Builds nothing unless holding.
  template <typename Serve>
  bool HeldBack(Serve&& serve) {
    return heldChanges_ && heldChanges_->Holding() && heldChanges_->Keep(std::forward<Serve>(serve));
  }

  // ---- Operations ---------------------------------------------------------

  static void Init(void* userdata, fuse_conn_info* conn) {
    static_cast<Impl*>(userdata)->passthrough_.AskAtInit();
    conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
    if (conn->capable & FUSE_CAP_POSIX_ACL) conn->want |= FUSE_CAP_POSIX_ACL;
    if (conn->capable & FUSE_CAP_ATOMIC_O_TRUNC) conn->want |= FUSE_CAP_ATOMIC_O_TRUNC;
    conn->want &= ~FUSE_CAP_EXPORT_SUPPORT;
    // The page cache is kept across opens only while the file's size and
    // modification time are those seen at the last release (see ReplyOpened),
    // so a change behind the mount (a restore) is still seen at the next open;
    // the kernel need not drop the cache at every attribute refresh.
    conn->want &= ~FUSE_CAP_AUTO_INVAL_DATA;
    conn->max_write = kMaxRequestBytes;
    conn->max_readahead = kMaxRequestBytes;
  }

  static void DoLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    fuse_entry_param entry;
    int error = Of(req).Lookup(parent, name, &entry, true);
    if (error != 0) {
      fuse_reply_err(req, error);
      return;
    }
    fuse_reply_entry(req, &entry);
  }

  static void DoForget(fuse_req_t req, fuse_ino_t ino, uint64_t count) {
    Of(req).Forget(ino, count);
    fuse_reply_none(req);
  }

  static void DoForgetMulti(fuse_req_t req, size_t count, fuse_forget_data* forgets) {
    for (size_t i = 0; i < count; ++i) Of(req).Forget(forgets[i].ino, forgets[i].nlookup);
    fuse_reply_none(req);
  }

  static void DoGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
    struct stat st;
    InodeEntry* entry = Of(req).Entry(ino);
    int rc = fstatat(entry->PathFd(), "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW);
    if (rc < 0) {
      fuse_reply_err(req, errno);
      return;
    }
    st.st_ino = Of(req).numbers_->Answered(st.st_dev, st.st_ino);
    Of(req).LeaveOutTakenOverName(*entry, st);
    fuse_reply_attr(req, &st, kAttrTimeout);
  }

  // A file the filter took over at its delete (or at a rename that replaced
  // it) has one name in the temporary bin that no user sees: its link count
  // is that of the names left where users look, so that a file deleted
  // while open shows 0 links through its handles, as on the file system
  // below. The kernel asks for attributes again after every unlink.
  void LeaveOutTakenOverName(InodeEntry& entry, struct stat& st) {
    if (Filtered(&entry) && S_ISREG(st.st_mode) && st.st_nlink > 0 && ops_.TakenOver(entry)) --st.st_nlink;
  }

  static void DoSetattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int valid,
                        fuse_file_info* fi) {
    Impl& self = Of(req);
    InodeEntry* entry = self.Entry(ino);
    if ((valid & FUSE_SET_ATTR_SIZE) && self.Filtered(entry) && entry->IsRegularFile() &&
        self.HeldBack([req, ino, attrCopy = *attr, valid, copy = CopyOf(fi)]() mutable {
          DoSetattr(req, ino, &attrCopy, valid, PointerTo(copy));
        })) {
      return;
    }
    FileObject* fileObject = fi != nullptr ? reinterpret_cast<FileObject*>(fi->fh) : nullptr;
    const PinnedPath path = entry->PathFd();
    const std::string proc = ProcPath(path);
    // The mode, owner and size change as root: set-id bits stay as root's
    // own calls leave them (the kernel already took out what the caller may
    // not set).
    if (valid & (FUSE_SET_ATTR_MODE | FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID | FUSE_SET_ATTR_SIZE)) {
      RestoreSetIdOverrideOfThisThread();
    }
    int rc = 0;
    if (valid & FUSE_SET_ATTR_MODE) {
      rc = chmod(proc.c_str(), attr->st_mode);
      if (rc < 0) return (void)fuse_reply_err(req, errno);
    }
    if (valid & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)) {
      uid_t uid = (valid & FUSE_SET_ATTR_UID) ? attr->st_uid : static_cast<uid_t>(-1);
      gid_t gid = (valid & FUSE_SET_ATTR_GID) ? attr->st_gid : static_cast<gid_t>(-1);
      if (fchownat(entry->PathFd(), "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) < 0) {
        return (void)fuse_reply_err(req, errno);
      }
    }
    if (valid & FUSE_SET_ATTR_SIZE) {
      NtStatus status = self.Truncate(req, ino, fileObject, static_cast<uint64_t>(attr->st_size));
      if (!NtSuccess(status)) return self.ReplyStatus(req, status);
    }
    if (valid & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME)) {
      timespec times[2];
      times[0].tv_sec = times[1].tv_sec = 0;
      times[0].tv_nsec = times[1].tv_nsec = UTIME_OMIT;
      if (valid & FUSE_SET_ATTR_ATIME_NOW) times[0].tv_nsec = UTIME_NOW;
      else if (valid & FUSE_SET_ATTR_ATIME) times[0] = attr->st_atim;
      if (valid & FUSE_SET_ATTR_MTIME_NOW) times[1].tv_nsec = UTIME_NOW;
      else if (valid & FUSE_SET_ATTR_MTIME) times[1] = attr->st_mtim;
      rc = utimensat(AT_FDCWD, proc.c_str(), times, 0);
      if (rc < 0) return (void)fuse_reply_err(req, errno);
    }
    DoGetattr(req, ino, fi);
  }

  // A change of the end of file, with or without a handle.
  NtStatus Truncate(fuse_req_t req, fuse_ino_t ino, FileObject* fileObject, uint64_t size) {
    std::shared_ptr<InodeEntry> entry = Shared(ino);
    if (Filtered(entry.get()) && entry->IsRegularFile()) {
      SetInformationData data;
      data.infoClass = FileInformationClass::kEndOfFile;
      data.requestor = RequestorOf(req);
      data.stream = entry;
      data.fileObject = fileObject;
      std::optional<FileNameInformation> name = NameOf(entry.get());
      if (!name) return NtStatusFromErrno(ELOOP);
      data.nameInfo = std::move(*name);
      data.newSize = size;
      PreOpResult result = ops_.PreSetInformation(data);
      if (result.status == PreOpStatus::kComplete) return result.completionStatus;
    }
    std::shared_lock dataLock(entry->DataLock());
    const PinnedPath path = entry->PathFd();
    std::optional<FsImpersonation> writer;
    if (!AsUser(fileObject != nullptr ? OpenerOf(*fileObject) : CallerOf(req), writer)) {
      return ntstatus::kAccessDenied;
    }
    // By path the caller's own rights are checked again, as a direct
    // truncate(2) would; the kernel checked them already.
    int rc = fileObject != nullptr ? ftruncate(fileObject->Fd(), static_cast<off_t>(size))
                                   : truncate(ProcPath(path).c_str(), static_cast<off_t>(size));
    if (rc < 0) return NtStatusFromErrno(errno);
    writer.reset();
    DropSetIdBits(req, ino, *entry);
    return ntstatus::kSuccess;
  }

  static void DoReadlink(fuse_req_t req, fuse_ino_t ino) {
    char buffer[PATH_MAX + 1];
    ssize_t length = readlinkat(Of(req).Entry(ino)->PathFd(), "", buffer, PATH_MAX);
    if (length < 0) return (void)fuse_reply_err(req, errno);
    buffer[length] = '\0';
    fuse_reply_readlink(req, buffer);
  }

  // Guard of the filter, then `make` under the caller's credentials, then the
  // new entry.
  template <typename Make>
  void MakeNode(fuse_req_t req, fuse_ino_t parent, const char* name, NamespaceChange change, Make make,
                std::shared_ptr<FileStream> linked = nullptr) {
    InodeEntry* dir = Entry(parent);
    if (Filtered(dir)) {
      std::optional<FileNameInformation> nameInfo = NameOf(dir, name);
      if (!nameInfo) return (void)fuse_reply_err(req, ELOOP);
      NtStatus status = ops_.PreNamespaceChange({change, RequestorOf(req), std::move(*nameInfo), std::move(linked)});
      if (!NtSuccess(status)) return ReplyStatus(req, status);
    }
    int rc;
    int error = 0;
    {
      // Pinned as root: reopening an idle folder by its handle needs root's
      // rights.
      const PinnedPath dirPath = dir->PathFd();
      // Made under the caller's credentials: the caller owns what it makes,
      // and the underlying file system checks the caller's rights.
      Result<FsImpersonation> caller = FsImpersonation::Begin(CallerOf(req));
      if (!caller.ok()) return (void)fuse_reply_err(req, EACCES);
      rc = make(dirPath);
      error = errno;
    }
    if (rc < 0) return (void)fuse_reply_err(req, error);
    fuse_entry_param entry;
    error = Lookup(parent, name, &entry, true);
    if (error != 0) return (void)fuse_reply_err(req, error);
    fuse_reply_entry(req, &entry);
  }

  static void DoMknod(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, dev_t rdev) {
    if ((mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP)) RestoreSetIdOverrideOfThisThread();  // as a create
    Of(req).MakeNode(req, parent, name, NamespaceChange::kCreateNode,
                     [&](int dirFd) { return mknodat(dirFd, name, mode, rdev); });
  }

  static void DoMkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
    Of(req).MakeNode(req, parent, name, NamespaceChange::kCreateDirectory,
                     [&](int dirFd) { return mkdirat(dirFd, name, mode); });
  }

  static void DoSymlink(fuse_req_t req, const char* link, fuse_ino_t parent, const char* name) {
    Of(req).MakeNode(req, parent, name, NamespaceChange::kCreateSymlink,
                     [&](int dirFd) { return symlinkat(link, dirFd, name); });
  }

  static void DoLink(fuse_req_t req, fuse_ino_t ino, fuse_ino_t parent, const char* name) {
    const PinnedPath path = Of(req).Entry(ino)->PathFd();
    const std::string source = ProcPath(path);
    Of(req).MakeNode(
        req, parent, name, NamespaceChange::kLink,
        [&](int dirFd) { return linkat(AT_FDCWD, source.c_str(), dirFd, name, AT_SYMLINK_FOLLOW); },
        Of(req).Shared(ino));
  }

  static void DoRmdir(fuse_req_t req, fuse_ino_t parent, const char* name) {
    Impl& self = Of(req);
    InodeEntry* dir = self.Entry(parent);
    if (self.Filtered(dir)) {
      std::optional<FileNameInformation> nameInfo = self.NameOf(dir, name);
      if (!nameInfo) return (void)fuse_reply_err(req, ELOOP);
      NtStatus status = self.ops_.PreNamespaceChange(
          {NamespaceChange::kRemoveDirectory, RequestorOf(req), std::move(*nameInfo), nullptr});
      if (!NtSuccess(status)) return self.ReplyStatus(req, status);
    }
    fuse_reply_err(req, unlinkat(dir->PathFd(), name, AT_REMOVEDIR) < 0 ? errno : 0);
  }

  static void DoUnlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
    Impl& self = Of(req);
    InodeEntry* dir = self.Entry(parent);
    if (self.Filtered(dir)) {
      if (self.HeldBack([req, parent, copy = std::string(name)] { DoUnlink(req, parent, copy.c_str()); })) return;
      std::shared_ptr<InodeEntry> stream;
      fuse_entry_param found;
      const int error = self.Lookup(parent, name, &found, false, &stream);
      if (error != 0) return (void)fuse_reply_err(req, error);
      if (self.Filtered(stream.get())) {
        // Opens for writing of the file wait until it is taken over; while
        // one is being equipped (a copy may run) the delete waits on a worker.
        std::unique_lock<std::shared_mutex> gate(stream->ChangeGate(), std::try_to_lock);
        if (!gate.owns_lock()) {
          if (self.requests_ && RequestLoop::OnFrontThread()) {
            return self.requests_->Defer([req, parent, copy = std::string(name)] { DoUnlink(req, parent, copy.c_str()); });
          }
          gate.lock();
        }
        SetInformationData data;
        data.standard = StandardInformationOf(found.attr);
        data.infoClass = FileInformationClass::kDisposition;
        data.requestor = RequestorOf(req);
        data.stream = stream;
        data.location = {self.Shared(parent), name};
        std::optional<FileNameInformation> nameInfo = self.NameOf(dir, name);
        if (!nameInfo) return (void)fuse_reply_err(req, ELOOP);
        data.nameInfo = std::move(*nameInfo);
        PreOpResult result = self.ops_.PreSetInformation(data);
        if (result.status == PreOpStatus::kComplete) return self.ReplyStatus(req, result.completionStatus);
      }
    }
    fuse_reply_err(req, unlinkat(dir->PathFd(), name, 0) < 0 ? errno : 0);
  }

  static void DoRename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newParent,
                       const char* newName, unsigned int flags) {
    Impl& self = Of(req);
    if (flags & RENAME_WHITEOUT) return (void)fuse_reply_err(req, EINVAL);
    InodeEntry* fromDir = self.Entry(parent);
    InodeEntry* toDir = self.Entry(newParent);
    SetInformationData data;
    std::unique_lock<std::shared_mutex> replacedGate;
    bool filtered = self.Filtered(fromDir) && self.Filtered(toDir);
    if (filtered) {
      if (self.HeldBack([req, parent, from = std::string(name), newParent, to = std::string(newName), flags] {
            DoRename(req, parent, from.c_str(), newParent, to.c_str(), flags);
          })) {
        return;
      }
      int error = 0;
      std::shared_ptr<InodeEntry> stream = self.StreamOf(parent, name, &error);
      if (error != 0) return (void)fuse_reply_err(req, error);
      data.infoClass = FileInformationClass::kRename;
      data.requestor = RequestorOf(req);
      data.stream = stream;
      data.location = {self.Shared(parent), name};
      std::optional<FileNameInformation> nameInfo = self.NameOf(fromDir, name);
      std::optional<FileNameInformation> targetNameInfo = self.NameOf(toDir, newName);
      if (!nameInfo || !targetNameInfo) return (void)fuse_reply_err(req, ELOOP);
      data.nameInfo = std::move(*nameInfo);
      data.target = {self.Shared(newParent), newName};
      data.targetNameInfo = std::move(*targetNameInfo);
      data.replaced = self.StreamOf(newParent, newName, &error);
      data.noReplace = (flags & RENAME_NOREPLACE) != 0;
      data.exchange = (flags & RENAME_EXCHANGE) != 0;
      // The file replaced is taken over as a deleted one is (see DoUnlink).
      if (data.replaced) replacedGate = std::unique_lock(data.replaced->ChangeGate());
      PreOpResult result = self.ops_.PreSetInformation(data);
      if (result.status == PreOpStatus::kComplete) return self.ReplyStatus(req, result.completionStatus);
    }
    int rc = renameat2(fromDir->PathFd(), name, toDir->PathFd(), newName, flags);
    int error = rc < 0 ? errno : 0;
    if (filtered) self.ops_.PostSetInformation(data, rc == 0);
    if (rc == 0) self.Renamed(parent, name, newParent, newName, data, (flags & RENAME_EXCHANGE) != 0);
    fuse_reply_err(req, error);
  }

  // Keeps the names of known inodes current after a rename.
  void Renamed(fuse_ino_t parent, const char* name, fuse_ino_t newParent, const char* newName,
               const SetInformationData& data, bool exchange) {
    auto moved = std::static_pointer_cast<InodeEntry>(data.stream);
    auto other = std::static_pointer_cast<InodeEntry>(data.replaced);
    std::shared_ptr<InodeEntry> from = Shared(parent), to = Shared(newParent);
    std::lock_guard lock(namesLock_);
    if (moved) {
      moved->parent = to;
      moved->name = newName;
    }
    if (exchange && other) {
      other->parent = from;
      other->name = name;
    }
  }

  static void DoOpendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    int fd = openat(Of(req).Entry(ino)->PathFd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return (void)fuse_reply_err(req, errno);
    auto handle = std::make_unique<DirHandle>();
    handle->dir = fdopendir(fd);
    if (handle->dir == nullptr) {
      int error = errno;
      close(fd);
      return (void)fuse_reply_err(req, error);
    }
    {
      std::lock_guard lock(Of(req).handlesLock_);
      Of(req).openDirs_.insert(handle.get());
    }
    fi->fh = reinterpret_cast<uint64_t>(handle.release());
    fuse_reply_open(req, fi);
  }

  static void DoReaddir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info* fi) {
    Impl& self = Of(req);
    const bool filtered = self.Filtered(self.Entry(ino));
    // The names listed are on the folder's own device (a name that another
    // mount covers shows the folder beneath it, as everywhere in Linux).
    const uint64_t device = self.Entry(ino)->Device();
    auto* handle = reinterpret_cast<DirHandle*>(fi->fh);
    std::vector<char> buffer(size);
    size_t used = 0;
    if (offset != handle->offset) {
      seekdir(handle->dir, offset);
      handle->entry = nullptr;
      handle->offset = offset;
    }
    while (true) {
      if (handle->entry == nullptr) {
        errno = 0;
        handle->entry = readdir(handle->dir);
        if (handle->entry == nullptr) {
          if (errno != 0 && used == 0) return (void)fuse_reply_err(req, errno);
          break;
        }
      }
      if (filtered && self.ops_.HiddenFromListing(handle->entry->d_name)) {
        handle->offset = handle->entry->d_off;
        handle->entry = nullptr;
        continue;
      }
      struct stat st{};
      st.st_ino = self.numbers_->Answered(device, handle->entry->d_ino);
      st.st_mode = static_cast<mode_t>(handle->entry->d_type) << 12;
      size_t length = fuse_add_direntry(req, buffer.data() + used, size - used, handle->entry->d_name,
                                        &st, handle->entry->d_off);
      if (length > size - used) break;
      used += length;
      handle->offset = handle->entry->d_off;
      handle->entry = nullptr;
    }
    fuse_reply_buf(req, buffer.data(), used);
  }

  static void DoReleasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    auto* handle = reinterpret_cast<DirHandle*>(fi->fh);
    {
      std::lock_guard lock(Of(req).handlesLock_);
      Of(req).openDirs_.erase(handle);
    }
    delete handle;
    fuse_reply_err(req, 0);
  }

  static void DoFsyncdir(fuse_req_t req, fuse_ino_t, int datasync, fuse_file_info* fi) {
    int fd = dirfd(reinterpret_cast<DirHandle*>(fi->fh)->dir);
    fuse_reply_err(req, (datasync ? fdatasync(fd) : fsync(fd)) < 0 ? errno : 0);
  }

  // The file of a create: its entry for the reply, and where it was made, so
  // that a create failing after it made the file takes the file away again.
  struct CreatedFile {
    fuse_entry_param entry;
    InodeEntry* dir;
    const char* name;
    bool madeByRequest;  // the exclusive create made it; false when it existed
  };

  // Removes the file a failing create made: by its name in its folder, under
  // the caller's credentials as it was made, and only while that name still
  // holds the very file open on `fd` (never a file someone else put there).
  void RemoveCreated(fuse_req_t req, const CreatedFile& created, int fd) {
    if (!created.madeByRequest) return;
    struct stat made, named;
    if (fstat(fd, &made) != 0) return;
    const PinnedPath dir = created.dir->PathFd();  // pinned as root (see MakeNode)
    Result<FsImpersonation> caller = FsImpersonation::Begin(CallerOf(req));
    if (!caller.ok()) return;
    if (fstatat(dir, created.name, &named, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (named.st_dev != made.st_dev || named.st_ino != made.st_ino) return;
    unlinkat(dir, created.name, 0);
  }

  // Equips an opened descriptor as a FUSE handle and replies; `created` for a
  // create, null for an open.
  void ReplyOpened(fuse_req_t req, const std::shared_ptr<InodeEntry>& entry, int fd, fuse_file_info* fi,
                   CreateData* data, bool withCallback, CreatedFile* created) {
    auto fileObject = std::make_unique<FileObject>(entry, fd, fi->flags, RequestorOf(req));
    {
      std::lock_guard lock(entry->Lock());
      entry->AddOpenHandleLocked(1);
    }
    if (withCallback) {
      NtStatus status = ops_.PostCreate(*data, *fileObject);
      if (!NtSuccess(status)) {
        Release(*fileObject);
        if (created != nullptr) {
          RemoveCreated(req, *created, fd);
          Forget(created->entry.ino, 1);
        }
        return ReplyStatus(req, status);
      }
    }
    if (fi->flags & O_TRUNC) DropSetIdBits(req, InoOf(*entry), *entry);
    // A create has just read the new file's attributes.
    const int backingId = ChooseIoPath(*entry, *fileObject, created != nullptr ? &created->entry.attr : nullptr);
    {
      std::lock_guard lock(entry->cacheLock);
      if (entry->xattrFd < 0) entry->xattrFd = fd;
    }
    struct stat st;
    if (backingId < 0 && fstat(fd, &st) == 0) {
      std::lock_guard lock(entry->cacheLock);
      fi->keep_cache = entry->cachedSize == st.st_size && entry->cachedMtime.tv_sec == st.st_mtim.tv_sec &&
                       entry->cachedMtime.tv_nsec == st.st_mtim.tv_nsec;
      entry->cachedSize = st.st_size;
      entry->cachedMtime = st.st_mtim;
    }
    HandOut(fi, std::move(fileObject));
    KernelPassthrough::ReplyThroughBacking replyScope(backingId);
    if (created != nullptr) {
      if (fuse_reply_create(req, &created->entry, fi) != 0) {
        // The caller is gone (interrupted): it never gets the file.
        std::unique_ptr<FileObject> unused = TakeBack(fi);
        Release(*unused);
        RemoveCreated(req, *created, fd);
        Forget(created->entry.ino, 1);
      }
    } else if (fuse_reply_open(req, fi) != 0) {
      std::unique_ptr<FileObject> unused = TakeBack(fi);
      Release(*unused);
    }
  }

  // The flags a user's open or create opens the file below with. Never
  // O_DIRECT: the host reads and writes through buffers of its own (requests
  // arrive at any place in its buffers, and the kept copies read through the
  // same descriptor), which direct I/O would refuse (EINVAL) unless aligned.
  // The user's direct I/O still bypasses the mount's page cache: the kernel
  // sends it as requests, and handles served by passthrough open their
  // backing file with the user's own flags.
  static int BelowFlags(int userFlags) { return userFlags & ~(O_NOCTTY | O_NOFOLLOW | O_DIRECT); }

  static CreateData CreateDataOf(fuse_req_t req, int flags, bool existing) {
    CreateData data;
    data.requestor = RequestorOf(req);
    int access = flags & O_ACCMODE;
    data.overwrite = (flags & O_TRUNC) != 0;
    data.writeIntent = access == O_WRONLY || access == O_RDWR || data.overwrite || (flags & O_APPEND);
    data.existing = existing;
    return data;
  }

  static void DoOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    Impl& self = Of(req);
    std::shared_ptr<InodeEntry> entry = self.Shared(ino);
    int flags = BelowFlags(fi->flags) & ~(O_CREAT | O_EXCL);
    CreateData data = CreateDataOf(req, fi->flags, true);
    if (data.writeIntent && self.Filtered(entry.get()) && entry->IsRegularFile() &&
        self.HeldBack([req, ino, copy = *fi]() mutable { DoOpen(req, ino, &copy); })) {
      return;
    }
    // Truncated as root (the caller's set-id bits are dropped after).
    if (fi->flags & O_TRUNC) RestoreSetIdOverrideOfThisThread();
    PreOpResult result;
    if (self.Filtered(entry.get()) && entry->IsRegularFile()) {
      std::optional<FileNameInformation> nameInfo = self.NameOf(entry.get());
      if (!nameInfo) return (void)fuse_reply_err(req, ELOOP);
      data.nameInfo = std::move(*nameInfo);
      data.stream = entry;
      result = self.ops_.PreCreate(data);
      if (result.status == PreOpStatus::kComplete) return self.ReplyStatus(req, result.completionStatus);
      if (result.status == PreOpStatus::kSuccessWithCallback) flags &= ~O_TRUNC;
    }
    int fd = open(ProcPath(entry->PathFd()).c_str(), flags | O_CLOEXEC);
    if (fd < 0) return (void)fuse_reply_err(req, errno);
    std::shared_lock<std::shared_mutex> gate;
    if (!self.MayCountWriter(*entry, data.writeIntent, gate)) {
      close(fd);
      return (void)fuse_reply_err(req, ENOENT);
    }
    self.ReplyOpened(req, entry, fd, fi, &data, result.status == PreOpStatus::kSuccessWithCallback, nullptr);
  }

  // Whether a handle for writing to `entry`, just opened, may be counted and
  // given: not when the file was deleted (taken over by the filter) while it
  // was being opened, as if the open came after. `gate` holds the file's
  // ChangeGate until the handle is counted.
  bool MayCountWriter(InodeEntry& entry, bool writeIntent, std::shared_lock<std::shared_mutex>& gate) {
    if (!writeIntent || !Filtered(&entry) || !entry.IsRegularFile()) return true;
    gate = std::shared_lock(entry.ChangeGate());
    return !ops_.TakenOver(entry);
  }

  static void DoCreate(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, fuse_file_info* fi) {
    Impl& self = Of(req);
    InodeEntry* dir = self.Entry(parent);
    bool filtered = self.Filtered(dir);
    CreateData data = CreateDataOf(req, fi->flags, false);
    PreOpResult result;
    if (filtered) {
      std::optional<FileNameInformation> nameInfo = self.NameOf(dir, name);
      if (!nameInfo) return (void)fuse_reply_err(req, ELOOP);
      data.nameInfo = std::move(*nameInfo);
      result = self.ops_.PreCreate(data);
      if (result.status == PreOpStatus::kComplete) return self.ReplyStatus(req, result.completionStatus);
    }
    int flags = BelowFlags(fi->flags);
    int fd;
    int openError = 0;
    bool existing = false;
    // Root's new file keeps a set-group-id bit in a set-group-id folder of
    // another group.
    if ((mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP)) RestoreSetIdOverrideOfThisThread();
    {
      const PinnedPath dirPath = dir->PathFd();  // pinned as root (see MakeNode)
      Result<FsImpersonation> caller = FsImpersonation::Begin(self.CallerOf(req));
      if (!caller.ok()) return (void)fuse_reply_err(req, EACCES);
      fd = openat(dirPath, name, (flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC) & ~O_TRUNC, mode);
      if (fd < 0 && errno == EEXIST && !(fi->flags & O_EXCL)) {
        // The file appeared after the kernel's lookup: an open of an existing
        // file, never truncated without the filter seeing it.
        existing = true;
        int openFlags = flags & ~(O_CREAT | O_EXCL);
        if (result.status == PreOpStatus::kSuccessWithCallback) openFlags &= ~O_TRUNC;
        if (openFlags & O_TRUNC) RestoreSetIdOverrideOfThisThread();  // only while acting as root
        fd = openat(dirPath, name, openFlags | O_NOFOLLOW | O_CLOEXEC);
      }
      openError = errno;
    }
    if (fd < 0) return (void)fuse_reply_err(req, openError);
    CreatedFile created{{}, dir, name, !existing};
    std::shared_ptr<InodeEntry> stream;
    int error = self.Lookup(parent, name, &created.entry, true, &stream, true);
    if (error != 0) {
      self.RemoveCreated(req, created, fd);
      close(fd);
      return (void)fuse_reply_err(req, error);
    }
    // The name may lead to another file by now (deleted or replaced since
    // the open), and the file opened may have been taken over: the handle is
    // given only for the file it writes to, still the user's.
    struct stat opened;
    std::shared_lock<std::shared_mutex> gate;
    if (fstat(fd, &opened) != 0 || static_cast<uint64_t>(opened.st_dev) != stream->Device() ||
        static_cast<uint64_t>(opened.st_ino) != stream->Inode() || !self.MayCountWriter(*stream, data.writeIntent, gate)) {
      gate = {};
      self.RemoveCreated(req, created, fd);
      close(fd);
      self.Forget(created.entry.ino, 1);
      return (void)fuse_reply_err(req, ENOENT);
    }
    data.existing = existing;
    bool withCallback = filtered && result.status == PreOpStatus::kSuccessWithCallback;
    self.ReplyOpened(req, stream, fd, fi, &data, withCallback, &created);
  }

  // How the kernel serves a new handle; the backing id when by passthrough,
  // -1 when through the host. Passthrough only when the filter need not see
  // the handle's writes, the file has no set-id bit and no handle of the
  // inode goes through the host. The kernel serves an inode one way at a time
  // and fails an open that asks the other (EIO): a handle the filter watches
  // on an inode already served by passthrough has its copy kept now, at the
  // open, and joins the passthrough handles.
  // `known`: the file's attributes as just read, if they were.
  int ChooseIoPath(InodeEntry& entry, FileObject& fileObject, const struct stat* known) {
    using IoPath = FileObject::IoPath;
    const bool eligible = passthrough_.DataPassthrough() && entry.IsRegularFile();
    bool watched = eligible && Filtered(&entry) && ops_.WatchesWrites(fileObject);
    struct stat st;
    if (eligible && known == nullptr && fstat(fileObject.Fd(), &st) == 0) known = &st;
    const bool setId = !eligible || known == nullptr || (known->st_mode & (S_ISUID | S_ISGID)) != 0;
    // A user's writes go through the host, which writes as the user (quotas
    // and root's reserve apply); only when the inode is served by
    // passthrough already do they join it (whose writes never run as root).
    const bool usersWrites = fileObject.CanWrite() && fileObject.OpenedBy().uid != 0;
    // Asked only where it can matter: it looks at the file's name.
    const bool mayRegister =
        eligible && !setId && !usersWrites && (!Filtered(&entry) || ops_.MayPassThrough(entry));
    while (true) {
      std::unique_lock lock(entry.cacheLock);
      IoPaths& paths = entry.ioPaths;
      const bool byKernelNow = paths.kernelHandles > 0;
      if (byKernelNow && watched) {
        lock.unlock();
        ops_.PreWrite(fileObject, false);
        watched = false;
        continue;
      }
      if (byKernelNow || (paths.hostHandles == 0 && !watched && mayRegister)) {
        if (paths.backingId < 0 && known != nullptr) {
          paths.backingId = passthrough_.OpenBacking(fileObject.Fd(), BackingWriterOf(fileObject, *known));
        }
        if (paths.backingId >= 0) {
          ++paths.kernelHandles;
          if (fileObject.CanWrite()) ++paths.kernelWriters;
          fileObject.SetIoPath(IoPath::kKernel);
          return paths.backingId;
        }
      }
      ++paths.hostHandles;
      fileObject.SetIoPath(IoPath::kHost);
      return -1;
    }
  }

  // Whom the kernel writes as through an inode's backing file. Every
  // passthrough handle of the inode shares the registration, whoever opened
  // it, so it is never root (whom ext4 lets use the blocks kept back for
  // root): the opener of the handle that registers it, or for root's handles
  // the file's owner, or for root's own files the overflow id. Root's writes
  // by passthrough therefore meet the reserve too; set-id files, whose
  // writes by root must keep their bits, never pass through.
  static CallerIdentity BackingWriterOf(const FileObject& fileObject, const struct stat& file) {
    constexpr uint32_t kOverflowId = 65534;
    if (fileObject.OpenedBy().uid != 0) return OpenerOf(fileObject);
    if (file.st_uid != 0) return CallerIdentity::FromCredentials(file.st_uid, file.st_gid, {});
    return CallerIdentity::FromCredentials(kOverflowId, kOverflowId, {});
  }

  fuse_ino_t InoOf(const InodeEntry& entry) const {
    return &entry == root_.get() ? FUSE_ROOT_ID : reinterpret_cast<fuse_ino_t>(&entry);
  }

  // With KILLPRIV_V2 the host drops the set-id bits that a write or a
  // truncation by the caller drops on the file system below (the host itself
  // writes as root, which keeps them), as the kernel does for a caller
  // without CAP_FSETID: set-user-id always, set-group-id when the group may
  // execute or the caller is not in the file's group. The kernel's cached
  // attributes of the inode are dropped with them.
  void DropSetIdBits(fuse_req_t req, fuse_ino_t ino, const InodeEntry& entry) {
    if (!passthrough_.HostDropsSetIdBits() || fuse_req_ctx(req)->uid == 0) return;
    const PinnedPath path = entry.PathFd();
    struct stat st;
    if (fstatat(path, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
    mode_t drop = st.st_mode & S_ISUID;
    if ((st.st_mode & S_ISGID) && ((st.st_mode & S_IXGRP) || !CallerOf(req).InGroup(st.st_gid))) drop |= S_ISGID;
    if (drop == 0) return;
    RestoreSetIdOverrideOfThisThread();  // a set-group-id bit that stays must stay
    if (chmod(ProcPath(path).c_str(), st.st_mode & 07777 & ~drop) == 0) {
      fuse_lowlevel_notify_inval_inode(session_, ino, -1, 0);
    }
  }

  void Release(FileObject& fileObject) {
    auto& entry = static_cast<InodeEntry&>(fileObject.Stream());
    bool last;
    {
      std::lock_guard lock(entry.Lock());
      entry.AddOpenHandleLocked(-1);
      last = entry.OpenHandleCountLocked() == 0;
    }
    {
      std::lock_guard lock(entry.cacheLock);
      IoPaths& paths = entry.ioPaths;
      struct stat st;
      if (fileObject.GetIoPath() == FileObject::IoPath::kKernel) {
        if (fileObject.CanWrite()) --paths.kernelWriters;
        if (--paths.kernelHandles == 0) {
          // The registration goes once no caller waits (the kernel already
          // let go of the file at its last close); the next open registers
          // the file afresh.
          if (requests_ && RequestLoop::OnFrontThread()) {
            requests_->WhenIdle([this, id = paths.backingId] { passthrough_.CloseBacking(id); });
          } else {
            passthrough_.CloseBacking(paths.backingId);
          }
          paths.backingId = -1;
        }
        // Writes by passthrough bypass the mount's page cache: what it
        // holds of the file may be stale now.
        if (fileObject.CanWrite()) entry.cachedSize = -1;
      } else {
        if (fileObject.GetIoPath() == FileObject::IoPath::kHost) --paths.hostHandles;
        if (fstat(fileObject.Fd(), &st) == 0) {
          entry.cachedSize = st.st_size;
          entry.cachedMtime = st.st_mtim;
        }
      }
      fileObject.SetIoPath(FileObject::IoPath::kUnset);
      if (entry.xattrFd == fileObject.Fd()) entry.xattrFd = -1;
    }
    if (Filtered(&entry)) ops_.PostCleanup(fileObject, last);
  }

  static void DoRelease(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    std::unique_ptr<FileObject> fileObject = Of(req).TakeBack(fi);
    Of(req).Release(*fileObject);
    fuse_reply_err(req, 0);
  }

  static void DoFsync(fuse_req_t req, fuse_ino_t, int datasync, fuse_file_info* fi) {
    int fd = reinterpret_cast<FileObject*>(fi->fh)->Fd();
    fuse_reply_err(req, (datasync ? fdatasync(fd) : fsync(fd)) < 0 ? errno : 0);
  }

  // Reads into a buffer the thread keeps: a fresh buffer per request would
  // fault in every page of it again, which costs more than the copy.
  static void DoRead(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* fi) {
    thread_local std::vector<char> buffer;
    if (buffer.size() < size) buffer.resize(std::max<size_t>(size, kMaxRequestBytes));
    int fd = reinterpret_cast<FileObject*>(fi->fh)->Fd();
    size_t done = 0;
    while (done < size) {
      ssize_t got = pread(fd, buffer.data() + done, size - done, offset + static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return (void)fuse_reply_err(req, errno);
      if (got == 0) break;
      done += static_cast<size_t>(got);
    }
    fuse_reply_buf(req, buffer.data(), done);
  }

  static void DoWriteBuf(fuse_req_t req, fuse_ino_t ino, fuse_bufvec* in, off_t offset, fuse_file_info* fi) {
    Impl& self = Of(req);
    auto* fileObject = reinterpret_cast<FileObject*>(fi->fh);
    auto* entry = static_cast<InodeEntry*>(&fileObject->Stream());
    std::shared_ptr<std::vector<char>> bytes;  // taken out of `in` to be held
    fuse_bufvec taken = FUSE_BUFVEC_INIT(0);
    if (fi->writepage == 0 && self.Filtered(entry) && self.heldChanges_ && self.heldChanges_->Holding()) {
      int error = 0;
      bytes = CopiedBytes(in, error);
      if (!bytes) return (void)fuse_reply_err(req, error);
      if (self.HeldBack([req, ino, offset, copy = *fi, bytes]() mutable { WriteCopied(req, ino, offset, copy, *bytes); })) {
        return;
      }
      // Served now after all (the filter stopped holding meanwhile): from
      // the copy, as the bytes were taken out of `in`.
      taken.buf[0].size = bytes->size();
      taken.buf[0].mem = bytes->data();
      in = &taken;
    }
    if (self.Filtered(entry)) self.ops_.PreWrite(*fileObject, fi->writepage != 0);
    if (fi->writepage == 0) self.DropSetIdBits(req, ino, *entry);
    if (fileObject->OpenedBy().uid == 0) RestoreSetIdOverrideOfThisThread();  // root's writes keep set-id bits
    fuse_bufvec out = FUSE_BUFVEC_INIT(fuse_buf_size(in));
    out.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
    out.buf[0].fd = fileObject->Fd();
    out.buf[0].pos = offset;
    ssize_t written;
    {
      std::shared_lock dataLock(fileObject->Stream().DataLock());
      std::optional<FsImpersonation> writer;
      if (!AsUser(OpenerOf(*fileObject), writer)) return (void)fuse_reply_err(req, EACCES);
      written = fuse_buf_copy(&out, in, static_cast<fuse_buf_copy_flags>(0));
    }
    if (written < 0) return (void)fuse_reply_err(req, static_cast<int>(-written));
    fuse_reply_write(req, static_cast<size_t>(written));
  }

  static void DoStatfs(fuse_req_t req, fuse_ino_t ino) {
    struct statvfs st;
    if (fstatvfs(Of(req).Entry(ino)->PathFd(), &st) < 0) return (void)fuse_reply_err(req, errno);
    fuse_reply_statfs(req, &st);
  }

  static void DoFallocate(fuse_req_t req, fuse_ino_t ino, int mode, off_t offset, off_t length,
                          fuse_file_info* fi) {
    Impl& self = Of(req);
    auto* fileObject = reinterpret_cast<FileObject*>(fi->fh);
    if (!IsPagingOrPreallocation(mode) && self.Filtered(static_cast<InodeEntry*>(&fileObject->Stream()))) {
      if (self.HeldBack([req, ino, mode, offset, length, copy = *fi]() mutable {
            DoFallocate(req, ino, mode, offset, length, &copy);
          })) {
        return;
      }
      self.ops_.PreWrite(*fileObject, false);
    }
    std::shared_lock dataLock(fileObject->Stream().DataLock());
    if (fileObject->OpenedBy().uid == 0) RestoreSetIdOverrideOfThisThread();  // as root's writes
    int rc;
    int error;
    {
      std::optional<FsImpersonation> writer;
      if (!AsUser(OpenerOf(*fileObject), writer)) return (void)fuse_reply_err(req, EACCES);
      rc = fallocate(fileObject->Fd(), mode, offset, length);
      error = errno;
    }
    fuse_reply_err(req, rc < 0 ? error : 0);
  }

  static void DoGetxattr(fuse_req_t req, fuse_ino_t ino, const char* name, size_t size) {
    InodeEntry* entry = Of(req).Entry(ino);
    std::vector<char> value(size);
    ssize_t length = -1;
    int error = 0;
    bool read = false;
    {
      std::lock_guard lock(entry->cacheLock);
      if (entry->xattrFd >= 0) {
        length = fgetxattr(entry->xattrFd, name, size ? value.data() : nullptr, size);
        error = errno;
        read = true;
      }
    }
    if (!read) {
      const PinnedPath path = entry->PathFd();
      length = getxattr(ProcPath(path).c_str(), name, size ? value.data() : nullptr, size);
      error = errno;
    }
    if (length < 0) return (void)fuse_reply_err(req, error);
    if (size == 0) return (void)fuse_reply_xattr(req, static_cast<size_t>(length));
    fuse_reply_buf(req, value.data(), static_cast<size_t>(length));
  }

  static void DoListxattr(fuse_req_t req, fuse_ino_t ino, size_t size) {
    const PinnedPath path = Of(req).Entry(ino)->PathFd();
    const std::string proc = ProcPath(path);
    std::vector<char> value(size);
    ssize_t length = listxattr(proc.c_str(), size ? value.data() : nullptr, size);
    if (length < 0) return (void)fuse_reply_err(req, errno);
    if (size == 0) return (void)fuse_reply_xattr(req, static_cast<size_t>(length));
    fuse_reply_buf(req, value.data(), static_cast<size_t>(length));
  }

  static void DoSetxattr(fuse_req_t req, fuse_ino_t ino, const char* name, const char* value, size_t size,
                         int flags) {
    InodeEntry* entry = Of(req).Entry(ino);
    const PinnedPath path = entry->PathFd();
    const std::string proc = ProcPath(path);
    RestoreSetIdOverrideOfThisThread();  // an ACL set as root keeps a set-group-id bit
    const int error = setxattr(proc.c_str(), name, value, size, flags) < 0 ? errno : 0;
    entry->ForgetPermissions();  // an ACL may have changed
    fuse_reply_err(req, error);
  }

  static void DoRemovexattr(fuse_req_t req, fuse_ino_t ino, const char* name) {
    InodeEntry* entry = Of(req).Entry(ino);
    const PinnedPath path = entry->PathFd();
    const std::string proc = ProcPath(path);
    const int error = removexattr(proc.c_str(), name) < 0 ? errno : 0;
    entry->ForgetPermissions();  // an ACL may have gone
    fuse_reply_err(req, error);
  }

  // ---- Front thread or worker -------------------------------------------
  //
  // Requests that can take long run on a worker (see RequestLoop): opens
  // that may copy or truncate, size and other attribute changes, renames
  // (a copy of the file and of the one replaced), reads (the disk), syncs,
  // preallocation, and writes that keep a copy first, wait for one, or are
  // large. Everything else is answered on the front thread.

  // Runs `work` on a worker when called on the front thread, else here.
  static void OffTheFront(fuse_req_t req, std::function<void()> work) {
    Impl& self = Of(req);
    if (self.requests_ && RequestLoop::OnFrontThread()) return self.requests_->Defer(std::move(work));
    work();
  }

  static std::optional<fuse_file_info> CopyOf(const fuse_file_info* fi) {
    return fi != nullptr ? std::optional<fuse_file_info>(*fi) : std::nullopt;
  }
  static fuse_file_info* PointerTo(std::optional<fuse_file_info>& fi) { return fi ? &*fi : nullptr; }

  static void FrontOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    const int access = fi->flags & O_ACCMODE;
    if (access == O_RDONLY && (fi->flags & O_TRUNC) == 0) return DoOpen(req, ino, fi);
    OffTheFront(req, [req, ino, copy = *fi]() mutable { DoOpen(req, ino, &copy); });
  }

  static void FrontSetattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int valid, fuse_file_info* fi) {
    OffTheFront(req, [req, ino, attrCopy = *attr, valid, copy = CopyOf(fi)]() mutable {
      DoSetattr(req, ino, &attrCopy, valid, PointerTo(copy));
    });
  }

  static void FrontRename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newParent,
                          const char* newName, unsigned int flags) {
    OffTheFront(req, [req, parent, from = std::string(name), newParent, to = std::string(newName), flags] {
      DoRename(req, parent, from.c_str(), newParent, to.c_str(), flags);
    });
  }

  static void FrontRead(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info* fi) {
    OffTheFront(req, [req, ino, size, offset, copy = *fi]() mutable { DoRead(req, ino, size, offset, &copy); });
  }

  static void FrontFsync(fuse_req_t req, fuse_ino_t ino, int datasync, fuse_file_info* fi) {
    OffTheFront(req, [req, ino, datasync, copy = *fi]() mutable { DoFsync(req, ino, datasync, &copy); });
  }

  static void FrontFsyncdir(fuse_req_t req, fuse_ino_t ino, int datasync, fuse_file_info* fi) {
    OffTheFront(req, [req, ino, datasync, copy = *fi]() mutable { DoFsyncdir(req, ino, datasync, &copy); });
  }

  static void FrontFallocate(fuse_req_t req, fuse_ino_t ino, int mode, off_t offset, off_t length,
                             fuse_file_info* fi) {
    OffTheFront(req, [req, ino, mode, offset, length, copy = *fi]() mutable {
      DoFallocate(req, ino, mode, offset, length, &copy);
    });
  }

  // Small writes that need no copy and wait for none stay on the front
  // thread; the others take their bytes along to a worker (the front
  // thread's buffer holds the next request).
  static void FrontWriteBuf(fuse_req_t req, fuse_ino_t ino, fuse_bufvec* in, off_t offset, fuse_file_info* fi) {
    constexpr size_t kFrontWriteBytes = 128 * 1024;
    Impl& self = Of(req);
    if (!self.requests_ || !RequestLoop::OnFrontThread()) return DoWriteBuf(req, ino, in, offset, fi);
    auto* fileObject = reinterpret_cast<FileObject*>(fi->fh);
    const size_t size = fuse_buf_size(in);
    auto* entry = static_cast<InodeEntry*>(&fileObject->Stream());
    bool fast = size <= kFrontWriteBytes && fi->writepage == 0 &&
                !(self.Filtered(entry) && self.ops_.WatchesWrites(*fileObject));
    if (fast) {
      std::shared_lock dataLock(entry->DataLock(), std::try_to_lock);
      fast = dataLock.owns_lock();  // else a copy of the file runs now
    }
    if (fast) return DoWriteBuf(req, ino, in, offset, fi);
    int error = 0;
    std::shared_ptr<std::vector<char>> bytes = CopiedBytes(in, error);
    if (!bytes) return (void)fuse_reply_err(req, error);
    self.requests_->Defer([req, ino, offset, copy = *fi, bytes]() mutable { WriteCopied(req, ino, offset, copy, *bytes); });
  }

  // The bytes of a write taken out of the buffer they came in, which holds
  // the next request once the handler returns; null (`error` set) when they
  // could not be read.
  static std::shared_ptr<std::vector<char>> CopiedBytes(fuse_bufvec* in, int& error) {
    auto bytes = std::make_shared<std::vector<char>>(fuse_buf_size(in));
    fuse_bufvec memory = FUSE_BUFVEC_INIT(bytes->size());
    memory.buf[0].mem = bytes->data();
    const ssize_t copied = fuse_buf_copy(&memory, in, static_cast<fuse_buf_copy_flags>(0));
    if (copied < 0) {
      error = static_cast<int>(-copied);
      return nullptr;
    }
    bytes->resize(static_cast<size_t>(copied));
    return bytes;
  }

  // A write whose bytes were taken out (CopiedBytes), served later.
  static void WriteCopied(fuse_req_t req, fuse_ino_t ino, off_t offset, fuse_file_info& fi, std::vector<char>& bytes) {
    fuse_bufvec data = FUSE_BUFVEC_INIT(bytes.size());
    data.buf[0].mem = bytes.data();
    DoWriteBuf(req, ino, &data, offset, &fi);
  }

  static fuse_lowlevel_ops Operations() {
    fuse_lowlevel_ops ops{};
    ops.init = Init;
    ops.lookup = DoLookup;
    ops.forget = DoForget;
    ops.forget_multi = DoForgetMulti;
    ops.getattr = DoGetattr;
    ops.setattr = FrontSetattr;
    ops.readlink = DoReadlink;
    ops.mknod = DoMknod;
    ops.mkdir = DoMkdir;
    ops.symlink = DoSymlink;
    ops.link = DoLink;
    ops.unlink = DoUnlink;
    ops.rmdir = DoRmdir;
    ops.rename = FrontRename;
    ops.opendir = DoOpendir;
    ops.readdir = DoReaddir;
    ops.releasedir = DoReleasedir;
    ops.fsyncdir = FrontFsyncdir;
    ops.open = FrontOpen;
    ops.create = DoCreate;
    ops.release = DoRelease;
    // No flush: the kernel stops sending it after the first ENOSYS, saving a
    // round trip at every close.
    ops.fsync = FrontFsync;
    ops.read = FrontRead;
    ops.write_buf = FrontWriteBuf;
    ops.statfs = DoStatfs;
    ops.fallocate = FrontFallocate;
    ops.getxattr = DoGetxattr;
    ops.listxattr = DoListxattr;
    ops.setxattr = DoSetxattr;
    ops.removexattr = DoRemovexattr;
    return ops;
  }
};

// ---- Attach and detach -----------------------------------------------------

namespace {

// Binds the root's underlying tree at its raw view and makes the bind private,
// so that the FUSE mount made over the root later does not propagate onto it.
Status BindRawView(const std::string& rootPath, const std::string& rawViewPath) {
  std::string folder = rawViewPath.substr(0, rawViewPath.rfind('/'));
  if (mkdir(folder.c_str(), 0700) < 0 && errno != EEXIST) {
    return StatusFromErrno(errno, "mkdir " + folder, MissingMeans::kPath);
  }
  chmod(folder.c_str(), 0700);
  umount2(rawViewPath.c_str(), MNT_DETACH);  // a view left by an earlier run
  if (mkdir(rawViewPath.c_str(), 0700) < 0 && errno != EEXIST) {
    return StatusFromErrno(errno, "mkdir " + rawViewPath, MissingMeans::kPath);
  }
  if (mount(rootPath.c_str(), rawViewPath.c_str(), nullptr, MS_BIND, nullptr) < 0) {
    return StatusFromErrno(errno, "bind " + rootPath + " at " + rawViewPath);
  }
  if (mount(nullptr, rawViewPath.c_str(), nullptr, MS_PRIVATE, nullptr) < 0) {
    Status status = StatusFromErrno(errno, "make " + rawViewPath + " private");
    umount2(rawViewPath.c_str(), MNT_DETACH);
    return status;
  }
  return Status::Ok();
}

// The kernel reads ahead in a FUSE mount no more than its backing device
// info allows, 128 KiB by default whatever the session asks at init: one
// read request per 128 KiB. Widened to the largest request the session takes.
void WidenReadahead(const std::string& rootPath) {
  Result<std::vector<MountEntry>> mounts = ReadMountInfo();
  if (!mounts.ok()) return;
  const MountEntry* mount = FindMountHolding(*mounts, rootPath);
  if (mount == nullptr || mount->mountPoint != rootPath || mount->fileSystemType.rfind("fuse", 0) != 0) return;
  const std::string knob = "/sys/class/bdi/" + std::to_string(mount->deviceMajor) + ":" +
                           std::to_string(mount->deviceMinor) + "/read_ahead_kb";
  int fd = open(knob.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  const std::string value = std::to_string(kMaxRequestBytes / 1024);
  if (write(fd, value.data(), value.size()) < 0) {
    // Left at the default: slower reads, nothing else.
  }
  close(fd);
}

void UnbindRawView(const std::string& rawViewPath) {
  umount2(rawViewPath.c_str(), MNT_DETACH);
  rmdir(rawViewPath.c_str());
}

}  // namespace

Result<std::unique_ptr<FilterVolume>> FilterVolume::Attach(const Options& options,
                                                           FilterOperations& operations) {
  std::unique_ptr<FilterVolume> volume(new FilterVolume());
  volume->impl_ = std::make_unique<Impl>(*volume, operations);
  Impl& impl = *volume->impl_;
  volume->rootPath_ = options.rootPath;
  volume->volumeGuidName_ = options.volumeGuidName;
  volume->rawViewPath_ = options.rawViewPath;
  impl.maxOpenPaths_ = std::max<size_t>(options.maxOpenPaths, 16);

  // The underlying root, opened before anything is mounted over it.
  volume->rootFd_ = open(options.rootPath.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (volume->rootFd_ < 0) return StatusFromErrno(errno, "open " + options.rootPath, MissingMeans::kPath);
  // open_by_handle_at takes no O_PATH descriptor for the file system.
  volume->handleMountFd_ = openat(volume->rootFd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (volume->handleMountFd_ < 0) return StatusFromErrno(errno, "open " + options.rootPath);
  struct stat st;
  if (fstat(volume->rootFd_, &st) < 0) return StatusFromErrno(errno, "stat " + options.rootPath);
  volume->rootDevice_ = st.st_dev;
  impl.numbers_ = std::make_unique<InodeNumbers>(st.st_dev, options.rootPath);
  int rootFdForEntry = dup(volume->rootFd_);
  impl.root_ = std::make_shared<InodeEntry>(*volume, rootFdForEntry, st.st_dev, st.st_ino, st.st_mode);

  // The folders above the root, opened before the root is covered.
  if (Status above = volume->rootAncestors_.Open(options.rootPath); !above.ok()) {
    HostTrace("ZOVFlt: the folders above %s cannot be read (%s): only the volume's own folders count\n",
              options.rootPath.c_str(), above.ToString().c_str());
  }

  if (!options.rawViewPath.empty()) {
    Status bound = BindRawView(options.rootPath, options.rawViewPath);
    if (!bound.ok()) return bound;
    impl.rawBound_ = true;
  }

  std::vector<std::string> arguments = {
      "ZOVFlt", "-o",
      "allow_other,default_permissions,auto_unmount,fsname=ZOVFlt,subtype=zovflt"};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  fuse_lowlevel_ops ops = Impl::Operations();
  // The kernel decides at the mount whether it offers the ring; the volume
  // holds its share of the machine-wide switch until it is detached.
  if (options.kernelRing != KernelRing::kNever) {
    impl.ringSwitch_ = KernelRingSwitch::Take(options.kernelRing == KernelRing::kEnable);
  }
  const bool kernelOffersRing = impl.ringSwitch_ != nullptr && impl.ringSwitch_->On();
  impl.session_ = fuse_session_new(&args, &ops, sizeof ops, &impl);
  fuse_opt_free_args(&args);
  if (impl.session_ == nullptr) return Status::Error(win32::kNotSupported, "fuse_session_new failed");
  if (fuse_session_mount(impl.session_, options.rootPath.c_str()) != 0) {
    return Status::Error(win32::kAccessDenied, "cannot mount the filter over " + options.rootPath);
  }
  impl.mounted_ = true;
  if (!impl.passthrough_.Install(impl.session_)) {
    HostTrace("ZOVFlt: no kernel passthrough over %s: the host serves every read and write\n",
              options.rootPath.c_str());
  }
  WidenReadahead(options.rootPath);
  impl.serving_ = true;
  unsigned maxThreads = options.maxThreads;
  impl.requests_ = std::make_unique<RequestLoop>(impl.session_, maxThreads);
  impl.heldChanges_ = std::make_unique<HeldChanges>(operations, *impl.requests_);
  // Answers reach a ring entry only through the device hook.
  if (kernelOffersRing && impl.passthrough_.DeviceHooked()) {
    impl.requests_->OfferRing(impl.passthrough_);
    impl.deadMountGuard_ = DeadMountGuard::Start(options.rootPath);
  }
  impl.loop_ = std::thread([&impl, maxThreads] {
    // The workers this thread starts serve users' writes: without the
    // override of quotas and the root reserve.
    if (!DropResourceOverrideOfThisThread()) {
      HostTrace("ZOVFlt: cannot drop CAP_SYS_RESOURCE for %s\n", impl.volume_.RootPath().c_str());
    }
    if (!impl.requests_->Run()) {
      // No polling front thread: every request on libfuse's own threads.
      fuse_loop_config* config = fuse_loop_cfg_create();
      fuse_loop_cfg_set_max_threads(config, maxThreads);
      fuse_loop_cfg_set_idle_threads(config, 4);
      fuse_session_loop_mt(impl.session_, config);
      fuse_loop_cfg_destroy(config);
    }
    impl.serving_ = false;
  });
  return volume;
}

std::vector<std::shared_ptr<FileStream>> FilterVolume::FolderChain(const FileStream& stream) {
  std::vector<std::shared_ptr<FileStream>> chain;
  std::lock_guard lock(impl_->namesLock_);
  const auto& entry = static_cast<const InodeEntry&>(stream);
  for (std::shared_ptr<InodeEntry> at = entry.parent; at; at = at->parent) {
    if (chain.size() == kMaxWalkSteps) {
      // A loop: every folder on it, once each, so that none of them is left
      // out of what the file's permissions are judged by.
      impl_->ReportLoop();
      std::sort(chain.begin(), chain.end());
      chain.erase(std::unique(chain.begin(), chain.end()), chain.end());
      break;
    }
    chain.push_back(at);
    if (at == impl_->root_) break;
  }
  if (chain.empty() || chain.back() != impl_->root_) chain.push_back(impl_->root_);
  return {chain.rbegin(), chain.rend()};
}

FileNameInformation FilterVolume::FileName(const FileStream& stream) {
  std::optional<FileNameInformation> name = impl_->NameOf(static_cast<const InodeEntry*>(&stream));
  return name ? std::move(*name) : FileNameInformation{};
}

void FilterVolume::TrimOpenPaths() {
  if (impl_) impl_->TrimOpenPaths();
}

void FilterVolume::MeasureRequests() {
  if (impl_ && impl_->requests_) impl_->requests_->MeasureRequests();
}

std::string FilterVolume::RequestTimes() const {
  return impl_ && impl_->requests_ ? impl_->requests_->RequestTimes() : std::string();
}

uint64_t FilterVolume::RingRequests() const {
  return impl_ && impl_->requests_ ? impl_->requests_->RingRequests() : 0;
}

size_t FilterVolume::HeldRequests() const {
  return impl_ && impl_->heldChanges_ ? impl_->heldChanges_->Count() : 0;
}

std::vector<std::string> FilterVolume::FoldersNotKept() const {
  std::lock_guard lock(impl_->notKeptLock_);
  return impl_->foldersNotKept_;
}

bool FilterVolume::Serving() const { return impl_ && impl_->serving_; }

void FilterVolume::Detach() {
  if (!impl_) return;
  Impl& impl = *impl_;
  // Held changes are served while the workers still run: nothing would end
  // their wait once the volume is gone.
  if (impl.heldChanges_) impl.heldChanges_->Stop();
  if (impl.session_ != nullptr) {
    fuse_session_exit(impl.session_);
    if (impl.mounted_) fuse_session_unmount(impl.session_);
    impl.mounted_ = false;
    if (impl.loop_.joinable()) impl.loop_.join();
    fuse_session_destroy(impl.session_);
    impl.session_ = nullptr;
    impl.deadMountGuard_.reset();
    // No request comes any more: handles whose release never arrived are
    // freed here.
    {
      std::lock_guard lock(impl.handlesLock_);
      for (FileObject* fileObject : impl.openHandles_) delete fileObject;
      impl.openHandles_.clear();
      for (DirHandle* folder : impl.openDirs_) delete folder;
      impl.openDirs_.clear();
    }
    // The filter's state of the volume goes while the volume is still whole:
    // it may finish work it took over from requests.
    SetInstanceContext(nullptr);
  }
  if (impl.rawBound_) UnbindRawView(rawViewPath_);
  impl.rawBound_ = false;
  impl.ringSwitch_.reset();
}

FilterVolume::~FilterVolume() {
  Detach();
  if (impl_) {
    // Parent links cut first: folders moved behind the mount may have left
    // them in a loop, which would keep its entries (and descriptors) alive.
    for (auto& [key, entry] : impl_->table_) entry->parent.reset();
    impl_->table_.clear();
    impl_->root_.reset();
  }
  if (rootFd_ >= 0) close(rootFd_);
  if (handleMountFd_ >= 0) close(handleMountFd_);
}

}  // namespace zov::platform::filter

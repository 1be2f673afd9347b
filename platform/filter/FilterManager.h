// Filter manager: the small layer between the filter host's FUSE sessions and
// the driver's logic. It plays the part a file-system filter manager plays for
// a kernel filter: it attaches to covered volumes, turns every request that
// arrives on a volume into a call of the registered operations (create, write,
// set-information, cleanup, namespace changes), and keeps one stream per file
// and one file object per open handle with a context slot on each. The file
// operations a filter uses for its own keeping actions are in
// platform/filter/FileOperations.h.
//
// Threads: the operations are called on the FUSE worker threads of a volume,
// many at once; everything here is safe to call from them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PosixSecurity.h"
#include "platform/UniqueFd.h"
#include "platform/filter/FoldersAboveRoot.h"
#include "platform/filter/NtStatus.h"

namespace zov::platform::filter {

// Who made a request: the caller's file-system uid and gid, and the calling
// thread's id (0 when the caller lives in another pid namespace or in the
// kernel, as for write-back of mapped pages and for every release).
struct Requestor {
  uint32_t uid = 0;
  uint32_t gid = 0;
  int32_t pid = 0;
};

// The name of a file as the filter sees it at the moment of an operation.
struct FileNameInformation {
  std::string name;            // root path + relative path: "/srv/data/a/b.txt"
  size_t rootLength = 0;       // the root path's bytes at the start of `name`
  std::string parentDir;       // the folder inside the volume: "/a/", the root "/"
  std::string finalComponent;  // "b.txt"
  std::string extension;       // text after the last ".", or ""
};

// Builds the name information of `relativePath` ("/a/b.txt") on a volume
// whose root is `rootPath`.
FileNameInformation MakeFileNameInformation(std::string_view rootPath,
                                            std::string_view relativePath);

// Base of every context the driver hangs on a stream or a file object; the
// layer owns it and destroys it with its stream or file object.
class FilterContext {
 public:
  virtual ~FilterContext() = default;
};

class FilterInstance;
class FileStream;

// A stream's O_PATH descriptor, kept open while this object lives (layer
// use). Converts to the descriptor, -1 when the file could not be reopened.
class PinnedPath {
 public:
  // Holds `stream` alive as well: a request may still use the descriptor
  // while the kernel's forget of the same inode drops it from the table.
  PinnedPath(std::shared_ptr<const FileStream> stream, int fd) : stream_(std::move(stream)), fd_(fd) {}
  PinnedPath(PinnedPath&& other) noexcept : stream_(std::move(other.stream_)), fd_(other.fd_) {}
  PinnedPath(const PinnedPath&) = delete;
  PinnedPath& operator=(const PinnedPath&) = delete;
  ~PinnedPath();
  operator int() const { return fd_; }

 private:
  std::shared_ptr<const FileStream> stream_;
  int fd_;
};

// One file (or folder) of a volume, for as long as the kernel knows it.
//
// Its O_PATH descriptor may be closed while the stream is idle (no pin, no
// open handle) to bound what the host holds, and is reopened by the file's
// handle at its next use; a stream without a file handle keeps its
// descriptor.
class FileStream : public std::enable_shared_from_this<FileStream> {
 public:
  // `reopenable`: the descriptor may be given back while idle and the file
  // reopened by its handle on the volume's file system (read from the
  // descriptor when it is first given back, so that a file never given back
  // costs no read of its handle).
  FileStream(FilterInstance& instance, int pathFd, uint64_t device, uint64_t inode, uint32_t mode,
             bool reopenable = false);
  virtual ~FileStream();
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  FilterInstance& Instance() const { return instance_; }
  bool IsRegularFile() const;
  bool IsDirectory() const;
  // True while a handle that writes without the host is open (kernel
  // passthrough): such writes cannot be held while the file is copied.
  virtual bool WrittenWithoutHost() { return false; }

  // The stream context, created with `make` when there is none yet; two
  // racing callers end with the same context. May be called under Lock().
  FilterContext* GetStreamContext(const std::function<std::unique_ptr<FilterContext>()>& make);
  FilterContext* StreamContext();

  // Orders the open-handle count against the driver's own bookkeeping of the
  // stream (records waiting for the last handle).
  std::mutex& Lock() { return lock_; }
  int OpenHandleCountLocked() const { return openHandles_; }

  // Layer use: the O_PATH descriptor, pinned open for the life of the
  // returned object (keep it while a /proc/self/fd path of it is in use), and
  // the lock that makes writes and truncations wait while a copy of the file
  // runs.
  PinnedPath PathFd() const;
  // Closes the descriptor when nothing uses it; true when it did.
  bool ReleaseIdlePath();
  // Whether this stream is the file just found under its inode number.
  // Numbers are reused once a file is gone: a stream holding its descriptor
  // keeps its number from reuse, one that gave it back is compared by its
  // handle, which carries the inode's generation (`handleOfFound` gives the
  // found file's; "" when it has none, which counts as the same file).
  bool IsFileFound(const std::function<std::string()>& handleOfFound) const;
  std::shared_mutex& DataLock() { return dataLock_; }
  // Orders a delete or a replacement of the file against its opens for
  // writing (the kernel orders truncations, links and deletes of one file
  // itself, but not opens): an open holds it shared from its last look at
  // whether the filter took the file over until its handle is counted, a
  // delete exclusively until the file is taken over. A handle is then either
  // counted before the delete (the record waits for it) or never given.
  std::shared_mutex& ChangeGate() { return changeGate_; }
  uint64_t Device() const { return device_; }
  uint64_t Inode() const { return inode_; }
  void AddOpenHandleLocked(int delta) { openHandles_ += delta; }

  // Layer use: the permissions of a folder as last read, with its mode
  // then (see FltQueryFileSecurity); forgotten when they are changed through
  // the mount.
  struct ReadPermissions {
    PosixPermissions permissions;
    uint32_t mode = 0;
    std::chrono::steady_clock::time_point readAt;
  };
  std::mutex& PermissionsLock() { return permissionsLock_; }
  std::optional<ReadPermissions>& LastPermissions() { return lastPermissions_; }
  void ForgetPermissions() {
    std::lock_guard lock(permissionsLock_);
    lastPermissions_.reset();
  }

 private:
  friend class PinnedPath;
  FilterInstance& instance_;
  mutable std::mutex pathLock_;
  mutable int pathFd_;
  mutable int pins_ = 0;
  bool reopenable_;
  std::string fileHandle_;  // "" until the descriptor is first given back
  uint64_t device_;
  uint64_t inode_;
  uint32_t mode_;
  std::mutex lock_;
  std::mutex contextLock_;
  std::shared_mutex dataLock_;
  std::shared_mutex changeGate_;
  std::mutex permissionsLock_;
  std::optional<ReadPermissions> lastPermissions_;  // guarded by permissionsLock_
  int openHandles_ = 0;
  std::unique_ptr<FilterContext> streamContext_;
};

// Layer use: the bytes of the handle of the file open on `pathFd`, for
// FileStream; "" where the file system gives none.
std::string FileHandleOf(int pathFd);
// The same for `name` in the folder open on `dirFd` (not following a link).
std::string FileHandleAt(int dirFd, const char* name);

// One open handle of a file: a FUSE handle, or a transient one made for an
// operation that has no handle (truncate by path).
class FileObject {
 public:
  FileObject(std::shared_ptr<FileStream> stream, int fd, int openFlags, const Requestor& requestor);
  ~FileObject();
  FileObject(const FileObject&) = delete;
  FileObject& operator=(const FileObject&) = delete;

  FileStream& Stream() const { return *stream_; }
  const std::shared_ptr<FileStream>& StreamPtr() const { return stream_; }
  const Requestor& OpenedBy() const { return requestor_; }

  FilterContext* HandleContext() const { return handleContext_.get(); }
  void SetHandleContext(std::unique_ptr<FilterContext> context) { handleContext_ = std::move(context); }

  // Layer use: the descriptor (-1 for a transient object) and its flags.
  int Fd() const { return fd_; }
  int OpenFlags() const { return openFlags_; }
  // Opened for writing (write, read-write).
  bool CanWrite() const;

  // Layer use: how the kernel serves the handle's reads and writes.
  enum class IoPath { kUnset, kHost, kKernel };
  IoPath GetIoPath() const { return ioPath_; }
  void SetIoPath(IoPath path) { ioPath_ = path; }

 private:
  std::shared_ptr<FileStream> stream_;
  int fd_;
  int openFlags_;
  IoPath ioPath_ = IoPath::kUnset;
  Requestor requestor_;
  std::unique_ptr<FilterContext> handleContext_;
};

// A name in a folder: where a file is, for renames and deletes.
struct FileLocation {
  std::shared_ptr<FileStream> parent;  // the folder
  std::string name;                    // the name inside it
};

// ---- Operations and their data ------------------------------------------

struct CreateData {
  Requestor requestor;
  FileNameInformation nameInfo;
  bool writeIntent = false;  // write, append or truncate asked
  bool overwrite = false;    // O_TRUNC: the contents are to be replaced
  bool existing = false;     // an existing file is being opened
  // The file an open names (a create has none yet).
  std::shared_ptr<FileStream> stream;
};

enum class PreOpStatus {
  kSuccessNoCallback,    // pass: the request goes on unchanged
  kSuccessWithCallback,  // go on; an overwrite is left to PostCreate
  kComplete,             // done: answer `status` without doing it
};

struct PreOpResult {
  PreOpStatus status = PreOpStatus::kSuccessNoCallback;
  NtStatus completionStatus = ntstatus::kSuccess;
};

enum class FileInformationClass {
  kRename = 10,
  kDisposition = 13,
  kEndOfFile = 20,
};

struct FileStandardInformation {
  uint64_t endOfFile = 0;
  uint64_t allocationSize = 0;
  uint32_t numberOfLinks = 0;
  bool directory = false;
  bool regularFile = false;
};

struct SetInformationData {
  FileInformationClass infoClass = FileInformationClass::kEndOfFile;
  Requestor requestor;
  std::shared_ptr<FileStream> stream;    // the file the request changes
  FileObject* fileObject = nullptr;      // its handle, when the request has one
  FileLocation location;                 // where the file is (delete, rename)
  FileNameInformation nameInfo;          // its name now
  uint64_t newSize = 0;                  // end of file
  // Rename: the new place, the file it replaces (or none) and the flags.
  FileLocation target;
  FileNameInformation targetNameInfo;
  std::shared_ptr<FileStream> replaced;
  bool noReplace = false;
  bool exchange = false;
  // The file's standard information as the request's own look-up of the
  // name just read it, when it did (a delete): no need to read it again.
  std::optional<FileStandardInformation> standard;
  // Whatever the pre-operation hands to the post-operation.
  std::shared_ptr<FilterContext> completionContext;
};

enum class NamespaceChange { kCreateDirectory, kCreateNode, kCreateSymlink, kLink, kRemoveDirectory };

struct NamespaceChangeData {
  NamespaceChange change;
  Requestor requestor;
  FileNameInformation nameInfo;  // the name created or removed
  std::shared_ptr<FileStream> linked;  // a hard link: the file given the new name
};

// What a filter registers: the operations of the requests it wants to see.
class FilterOperations {
 public:
  virtual ~FilterOperations() = default;
  // An open or create of a regular file; kComplete refuses it.
  virtual PreOpResult PreCreate(CreateData& data) = 0;
  // After a kSuccessWithCallback open: equip the file object; an overwrite
  // must be completed here (FltSetEndOfFile). A failure fails the open.
  virtual NtStatus PostCreate(CreateData& data, FileObject& fileObject) = 0;
  // Before a write through `fileObject`; `pagingIo` for write-back of pages.
  virtual void PreWrite(FileObject& fileObject, bool pagingIo) = 0;
  // Before a delete, a rename or a change of the end of file. kComplete with
  // success means the filter did the operation itself.
  virtual PreOpResult PreSetInformation(SetInformationData& data) = 0;
  // After a rename that the pre-operation let through.
  virtual void PostSetInformation(SetInformationData& data, bool succeeded) = 0;
  // At the release of a handle; `lastHandle` when the stream has no other.
  virtual void PostCleanup(FileObject& fileObject, bool lastHandle) = 0;
  // Before a folder, node, symlink or hard link is made or a folder removed.
  virtual NtStatus PreNamespaceChange(const NamespaceChangeData& data) = 0;
  // True for a name the filter's own folders use, left out of listings
  // (still reachable by name).
  virtual bool HiddenFromListing(std::string_view name) = 0;
  // True for a file the filter has taken into its own keeping (a deleted
  // file moved into its bin): it is never again opened for writing through
  // the mount, and its name in the bin is left out of its link count. Asked
  // under the file's ChangeGate where an open depends on it.
  virtual bool TakenOver(FileStream& stream) {
    (void)stream;
    return false;
  }
  // False for a file whose later handles may still need a copy kept before
  // their first write: its handles all go through the host, which holds its
  // writes while a copy is made (writes by kernel passthrough cannot be held,
  // and one handle joining passthrough makes every later one join it).
  virtual bool MayPassThrough(FileStream& stream) {
    (void)stream;
    return true;
  }
  // True while writes through `fileObject` still need PreWrite (a copy is due
  // before the first one). Other handles may be served by the kernel alone:
  // their writes never reach the filter.
  virtual bool WatchesWrites(FileObject& fileObject) {
    (void)fileObject;
    return true;
  }
  // True while the filter holds back the requests that may change a file (it
  // cannot judge them yet): an open of an existing file for writing or to
  // truncate it, a write, a preallocation that changes data, a change of
  // size, a delete and a rename. The layer keeps them without a thread (see
  // HeldChanges.h) and serves them once this turns false, which it never
  // turns back; every other request is served meanwhile. Asked at each such
  // request: it must be cheap once false.
  virtual bool HoldsChanges() { return false; }
  // Waits at most `most` for HoldsChanges to turn false; true once it has.
  virtual bool AwaitChanges(std::chrono::milliseconds most) {
    (void)most;
    return true;
  }
};

// ---- Volumes --------------------------------------------------------------

// One covered volume: its root, the FUSE session over it and its raw view.
class FilterInstance {
 public:
  virtual ~FilterInstance() = default;
  const std::string& RootPath() const { return rootPath_; }
  const std::string& VolumeGuidName() const { return volumeGuidName_; }  // "Volume{...}"
  const std::string& RawViewPath() const { return rawViewPath_; }
  // Layer use: the root of the underlying file system, and its device.
  int RootFd() const { return rootFd_; }
  // A readable descriptor of the root, for reopening files by handle.
  int HandleMountFd() const { return handleMountFd_; }
  uint64_t RootDevice() const { return rootDevice_; }
  // Layer use: the folders from the volume's root down to the one holding
  // `stream`, and the folders above the root.
  virtual std::vector<std::shared_ptr<FileStream>> FolderChain(const FileStream& stream) = 0;
  // The name a file has now, from its live folder chain.
  virtual FileNameInformation FileName(const FileStream& stream) = 0;
  FoldersAboveRoot& RootAncestors() { return rootAncestors_; }
  // The instance context: the filter's own state of the volume, or null.
  // Set once the volume serves; the layer destroys it when the volume stops
  // serving, before anything else of the volume goes.
  FilterContext* InstanceContext() const { return instanceContext_.load(std::memory_order_acquire); }
  void SetInstanceContext(std::unique_ptr<FilterContext> context);
  // Layer use: the descriptor of the host's folder `name` at the root, held
  // open between uses (see OpenHostFolder); guarded by HostFolderLock.
  struct HeldFolder {
    std::string name;
    std::shared_ptr<const UniqueFd> fd;  // closed with its last user
    uint64_t device = 0;
    uint64_t inode = 0;
  };
  std::mutex& HostFolderLock() { return hostFolderLock_; }
  HeldFolder& HostFolder() { return hostFolder_; }
  // Layer use: how many stream descriptors of the volume are open now, and
  // the step that gives idle ones back once there are too many.
  std::atomic<int64_t>& OpenPathCount() { return openPaths_; }
  virtual void TrimOpenPaths() {}

 protected:
  std::atomic<int64_t> openPaths_{0};
  std::mutex instanceContextLock_;
  std::unique_ptr<FilterContext> ownedInstanceContext_;  // guarded by instanceContextLock_
  std::atomic<FilterContext*> instanceContext_{nullptr};
  std::mutex hostFolderLock_;
  HeldFolder hostFolder_;
  FoldersAboveRoot rootAncestors_;
  std::string rootPath_;
  std::string volumeGuidName_;
  std::string rawViewPath_;
  int rootFd_ = -1;
  int handleMountFd_ = -1;
  uint64_t rootDevice_ = 0;
};

}  // namespace zov::platform::filter

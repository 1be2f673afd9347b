// Filter manager: the small layer between the filter host's FUSE sessions and
// the driver's logic. It plays the part a file-system filter manager plays for
// a kernel filter: it attaches to covered volumes, turns every request that
// arrives on a volume into a call of the registered operations (create, write,
// set-information, cleanup, namespace changes), keeps one stream per file and
// one file object per open handle with a context slot on each, and offers the
// file operations a filter needs for its own keeping actions (create a file in
// a folder of the volume, copy a file's bytes, rename or link a file into a
// folder, query a file), all on the volume's underlying file system, as root.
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
#include "platform/SecurityDescriptor.h"
#include "platform/UniqueFd.h"
#include "platform/filter/FoldersAboveRoot.h"

struct stat;

namespace zov::platform::filter {

// Kernel-style status values of the filter's own calls; 0 is success.
using NtStatus = uint32_t;
namespace ntstatus {
inline constexpr NtStatus kSuccess = 0x00000000;
inline constexpr NtStatus kUnsuccessful = 0xC0000001;
inline constexpr NtStatus kInvalidParameter = 0xC000000D;
inline constexpr NtStatus kAccessDenied = 0xC0000022;
inline constexpr NtStatus kObjectNameNotFound = 0xC0000034;
inline constexpr NtStatus kObjectNameCollision = 0xC0000035;
inline constexpr NtStatus kObjectPathNotFound = 0xC000003A;
inline constexpr NtStatus kDiskFull = 0xC000007F;
inline constexpr NtStatus kInsufficientResources = 0xC000009A;
inline constexpr NtStatus kNotSameDevice = 0xC00000D4;
inline constexpr NtStatus kNameTooLong = 0xC0000106;
inline constexpr NtStatus kIoDeviceError = 0xC0000185;
inline constexpr NtStatus kConnectionCountLimit = 0xC0000246;
inline constexpr NtStatus kEndOfFile = 0xC0000011;
}  // namespace ntstatus

inline bool NtSuccess(NtStatus status) { return status < 0x80000000u; }

// errno to status and back. An errno without a status of its own travels as
// 0xE0000000 | errno, so it comes back unchanged.
NtStatus NtStatusFromErrno(int error);
int ErrnoFromNtStatus(NtStatus status);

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
  // the mount. Asked under the file's ChangeGate.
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
};

// ---- The file operations of a filter ------------------------------------

NtStatus FltQueryStandardInformation(FileStream& stream, FileStandardInformation& out);
// The same, from attributes already read.
FileStandardInformation StandardInformationOf(const struct ::stat& st);

// The self-relative security descriptor of a file (owner, group, DACL), made
// from its owner, group, mode and ACL; group and everyone are granted only
// where every folder above the file lets them search.
NtStatus FltQueryFileSecurity(FileStream& stream, std::string& selfRelative);

// The two halves of FltQueryFileSecurity, for a file about to move: the
// permissions of the folders above `stream`, outermost first (read again at
// most once a second per folder, unless it changed), taken while the file is
// still in them; and later the descriptor of the file itself, found by
// `name` in the volume's root-level `folder` (not following a link), judged
// by those folders.
NtStatus FltQueryFolderPermissions(FileStream& stream, std::vector<PosixPermissions>& folders);
NtStatus FltQueryFileSecurityInFolder(FilterInstance& instance, std::string_view folder, std::string_view name,
                                      const std::vector<PosixPermissions>& folders, std::string& selfRelative);

// A file the filter created for itself (a data copy or a record).
class FltFile {
 public:
  FltFile() = default;
  explicit FltFile(int fd) : fd_(fd) {}
  ~FltFile();
  FltFile(FltFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FltFile& operator=(FltFile&& other) noexcept;
  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  NtStatus Close();  // the close's own result

 private:
  int fd_ = -1;
};

// Creates folder `name` at the volume's root, root-owned, mode 0700. An
// existing root-owned folder counts as success and is made 0700 again; any
// other existing object of that name (a user's folder, a file, a symlink) is
// moved aside as "<name>.refused.<n>" with what it holds, and a new folder is
// made, so that nothing another user planted is ever taken for the host's.
NtStatus FltCreateDirectory(FilterInstance& instance, std::string_view name);

// True when anything of `name` exists at the volume's root.
bool FltFolderNameExists(FilterInstance& instance, std::string_view name);

// The names in folder `folder` (at the volume's root), "." and ".." left out.
NtStatus FltListFolder(FilterInstance& instance, std::string_view folder, std::vector<std::string>& names);

// The calls below that take a `folder` at the volume's root check it through
// its descriptor at every use: it must be a real folder, root's, mode 0700.
// Anything else under that name is moved aside and the folder made afresh
// (see FltCreateDirectory) before the call goes on.

// While a pin lives, the calls of its thread that take `folder` of its
// instance act on the folder the pin found (still checked through its
// descriptor, no longer by name): a sequence of them stays in one folder even
// when the name is swapped behind the mount meanwhile.
class FltFolderPin {
 public:
  FltFolderPin() = default;
  ~FltFolderPin();
  FltFolderPin(const FltFolderPin&) = delete;
  FltFolderPin& operator=(const FltFolderPin&) = delete;

 private:
  friend NtStatus FltPinFolder(FilterInstance& instance, std::string_view folder, FltFolderPin& pin);
  friend class FltFolderPinAccess;
  const FilterInstance* instance_ = nullptr;
  std::string folder_;
  std::shared_ptr<const UniqueFd> fd_;
  const FltFolderPin* previous_ = nullptr;
  bool active_ = false;
};

// Pins `folder` (at the volume's root) for this thread; an empty pin may be
// given only once.
NtStatus FltPinFolder(FilterInstance& instance, std::string_view folder, FltFolderPin& pin);

// Creates `name` in folder `folder` (at the volume's root), O_EXCL, mode 0600.
// A missing folder is kObjectPathNotFound; an existing name kObjectNameCollision.
NtStatus FltCreateFile(FilterInstance& instance, std::string_view folder, std::string_view name,
                       FltFile& out);

// Appends all of `bytes`; a short write is a failure.
NtStatus FltWriteFile(FltFile& file, std::string_view bytes);

// Copies all bytes of the stream (through `source` when it can read, else a
// new read-only descriptor of the same inode) into `target`, writes and
// truncations of the stream waiting meanwhile. A read or write failure or a
// short copy fails the copy. `copied` receives the byte count. While the
// stream is written without the host (WrittenWithoutHost), the copy is a
// clone where the file system makes them, else a copy during which the file
// did not change (tried again a few times; kUnsuccessful, and nothing in
// `target`, when it changed every time): always one state of the file.
NtStatus FltCopyFileData(FileStream& stream, FileObject* source, FltFile& target, uint64_t& copied);

// Gives `target` the owner, group, permission bits, POSIX ACL and access
// and modification times of the stream's file: a kept copy is the file as it
// was, so a version restored later is the owner's again. Call it after the
// bytes are copied (writes would change the times).
NtStatus FltCopyFileAttributes(FileStream& stream, FltFile& target);

// The bytes of the volume's file system that users without privileges may
// still use (root may use a reserve beyond them).
NtStatus FltQueryAvailableSpace(FilterInstance& instance, uint64_t& available);

// Renames `from` to `newName` inside `folder` (at the volume's root), never
// replacing an existing file.
NtStatus FltRenameIntoFolder(FilterInstance& instance, const FileLocation& from,
                             std::string_view folder, std::string_view newName);

// Adds the hard link `newName` inside `folder` to the file at `from`.
NtStatus FltLinkIntoFolder(FilterInstance& instance, const FileLocation& from,
                           std::string_view folder, std::string_view newName);

// Opens `name` in folder `folder` (at the volume's root) for appending,
// created when missing (mode 0600); anything but a regular file of root's
// under that name is refused. `size` receives its present size.
NtStatus FltOpenAppendFile(FilterInstance& instance, std::string_view folder, std::string_view name, FltFile& out,
                           uint64_t& size);

// Sets the end of file of a file the filter created for itself.
NtStatus FltSetFileSize(FltFile& file, uint64_t size);

// Reads all of `name` in folder `folder` (at the volume's root), at most
// `maxBytes` (more is kInvalidParameter).
NtStatus FltReadFolderFile(FilterInstance& instance, std::string_view folder, std::string_view name,
                           uint64_t maxBytes, std::string& bytes);

// True when `name` exists in folder `folder` (at the volume's root).
bool FltFolderEntryExists(FilterInstance& instance, std::string_view folder, std::string_view name);

// The standard information of `name` in folder `folder` (at the volume's
// root), not following a link.
NtStatus FltQueryFolderEntryInformation(FilterInstance& instance, std::string_view folder, std::string_view name,
                                        FileStandardInformation& out);

// Renames, never replacing, and deletes names inside `folder`.
NtStatus FltRenameInFolder(FilterInstance& instance, std::string_view folder,
                           std::string_view from, std::string_view to);
NtStatus FltDeleteInFolder(FilterInstance& instance, std::string_view folder, std::string_view name);

// Sets the end of file of an open file (writes waiting on a running copy).
NtStatus FltSetEndOfFile(FileObject& fileObject, uint64_t size);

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

// Filter manager: the streams and file objects of a volume, and the name
// information the filter sees.
#include "platform/filter/FilterManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace zov::platform::filter {

// Example: root "/srv/data" and "/a/b.txt" give name "/srv/data/a/b.txt", rootLength 9, parentDir
// "/a/", finalComponent "b.txt", extension "txt"; "/b.txt" gives parentDir "/".
FileNameInformation MakeFileNameInformation(std::string_view rootPath, std::string_view relativePath) {
  FileNameInformation info;
  info.name = std::string(rootPath) + std::string(relativePath);
  info.rootLength = rootPath.size();
  // Without a slash, rfind gives npos and npos + 1 wraps to 0, so parentDir is "" and
  // finalComponent is the whole path.
  size_t slash = relativePath.rfind('/');
  info.parentDir = std::string(relativePath.substr(0, slash + 1));
  info.finalComponent = std::string(relativePath.substr(slash + 1));
  size_t dot = info.finalComponent.rfind('.');
  // Only the last dot counts: "x.tar.gz" gives "gz", ".bashrc" gives "bashrc", and "README" leaves
  // extension "".
  if (dot != std::string::npos) info.extension = info.finalComponent.substr(dot + 1);
  return info;
}

FileStream::FileStream(FilterInstance& instance, int pathFd, uint64_t device, uint64_t inode, uint32_t mode,
                       bool reopenable)
    : instance_(instance), pathFd_(pathFd), reopenable_(reopenable), device_(device), inode_(inode), mode_(mode) {
  // Only a real descriptor is counted, so the destructor's decrement stays balanced with this one.
  if (pathFd_ >= 0) instance_.OpenPathCount().fetch_add(1);
}

FileStream::~FileStream() {
  if (pathFd_ >= 0) {
    close(pathFd_);
    instance_.OpenPathCount().fetch_sub(1);
  }
}

PinnedPath FileStream::PathFd() const {
  std::unique_lock lock(pathLock_);
  bool reopened = false;
  // A descriptor given back by ReleaseIdlePath is reopened here from the stored handle; if the
  // reopen fails, pathFd_ stays -1 and the pin carries -1.
  if (pathFd_ < 0 && !fileHandle_.empty()) {
    // Reopened by its handle: the same inode, wherever its names went.
    std::vector<char> buffer(sizeof(file_handle) + fileHandle_.size());
    auto* handle = reinterpret_cast<file_handle*>(buffer.data());
    // The stored bytes are the handle type (sizeof(int) bytes) followed by the handle itself, as
    // FileHandleAt lays them out.
    handle->handle_bytes = static_cast<unsigned>(fileHandle_.size() - sizeof(int));
    std::memcpy(&handle->handle_type, fileHandle_.data(), sizeof(int));
    std::memcpy(handle->f_handle, fileHandle_.data() + sizeof(int), handle->handle_bytes);
    pathFd_ = open_by_handle_at(instance_.HandleMountFd(), handle, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (pathFd_ >= 0) instance_.OpenPathCount().fetch_add(1);
    reopened = pathFd_ >= 0;
  }
  // While pins_ is nonzero, ReleaseIdlePath refuses to close the descriptor; ~PinnedPath undoes
  // this count.
  ++pins_;
  PinnedPath pinned(weak_from_this().lock(), pathFd_);
  lock.unlock();
  // A trim is asked for only when this call added an open descriptor, and only after pathLock_ is
  // released.
  if (reopened) instance_.TrimOpenPaths();
  return pinned;
}

PinnedPath::~PinnedPath() {
  if (stream_ == nullptr) return;  // moved from, or a stream not owned by a shared pointer
  std::lock_guard lock(stream_->pathLock_);
  --stream_->pins_;
}

bool FileStream::ReleaseIdlePath() {
  std::unique_lock lock(pathLock_, std::try_to_lock);
  // Both locks are only tried, so a trim skips a busy stream instead of blocking on it.
  if (!lock.owns_lock() || pins_ != 0 || pathFd_ < 0 || !reopenable_) return false;
  std::unique_lock handles(lock_, std::try_to_lock);
  if (!handles.owns_lock() || openHandles_ != 0) return false;
  // The handle is read at the first give-back only and kept afterwards, even after the descriptor
  // is reopened.
  if (fileHandle_.empty()) fileHandle_ = FileHandleOf(pathFd_);
  if (fileHandle_.empty()) return false;  // no handle to reopen it by: it keeps its descriptor
  close(pathFd_);
  pathFd_ = -1;
  instance_.OpenPathCount().fetch_sub(1);
  return true;
}

bool FileStream::IsFileFound(const std::function<std::string()>& handleOfFound) const {
  std::string givenBack;
  {
    std::lock_guard lock(pathLock_);
    // A held descriptor keeps the inode number from being reused, so that case needs no
    // comparison.
    if (pathFd_ >= 0 || fileHandle_.empty()) return true;
    givenBack = fileHandle_;
  }
  // The look-up runs outside pathLock_; its handle is compared with the kept one, which carries
  // the inode's generation.
  const std::string found = handleOfFound();
  return found.empty() || found == givenBack;
}

std::string FileHandleOf(int pathFd) { return FileHandleAt(pathFd, ""); }

std::string FileHandleAt(int dirFd, const char* name) {
  std::vector<char> buffer(sizeof(file_handle) + MAX_HANDLE_SZ);
  auto* handle = reinterpret_cast<file_handle*>(buffer.data());
  handle->handle_bytes = MAX_HANDLE_SZ;
  int mountId = 0;
  // An empty name means the descriptor itself (AT_EMPTY_PATH); without AT_SYMLINK_FOLLOW a link is
  // not followed. On failure the result is "".
  if (name_to_handle_at(dirFd, name, handle, &mountId, name[0] == '\0' ? AT_EMPTY_PATH : 0) != 0) return {};
  std::string bytes(sizeof(int) + handle->handle_bytes, '\0');
  std::memcpy(bytes.data(), &handle->handle_type, sizeof(int));
  std::memcpy(bytes.data() + sizeof(int), handle->f_handle, handle->handle_bytes);
  return bytes;
}

bool FileStream::IsRegularFile() const { return S_ISREG(mode_); }
bool FileStream::IsDirectory() const { return S_ISDIR(mode_); }

FilterContext* FileStream::GetStreamContext(const std::function<std::unique_ptr<FilterContext>()>& make) {
  std::lock_guard lock(contextLock_);
  // Under contextLock_, only the first of racing callers runs `make`; later ones get the same
  // context.
  if (!streamContext_) streamContext_ = make();
  return streamContext_.get();
}

FilterContext* FileStream::StreamContext() {
  std::lock_guard lock(contextLock_);
  return streamContext_.get();
}

void FilterInstance::SetInstanceContext(std::unique_ptr<FilterContext> context) {
  std::unique_ptr<FilterContext> old;
  {
    std::lock_guard lock(instanceContextLock_);
    // The new pointer is published with release ordering before the old owner is swapped out,
    // pairing with the acquire in InstanceContext.
    instanceContext_.store(context.get(), std::memory_order_release);
    old = std::move(ownedInstanceContext_);
    ownedInstanceContext_ = std::move(context);
  }
  old.reset();  // outside the lock: its destructor may still use the volume
}

FileObject::FileObject(std::shared_ptr<FileStream> stream, int fd, int openFlags, const Requestor& requestor)
    : stream_(std::move(stream)), fd_(fd), openFlags_(openFlags), requestor_(requestor) {}

FileObject::~FileObject() {
  handleContext_.reset();
  if (fd_ >= 0) close(fd_);
}

bool FileObject::CanWrite() const {
  // Only the access mode counts: O_RDONLY with O_TRUNC or O_APPEND is not a write here.
  const int access = openFlags_ & O_ACCMODE;
  return access == O_WRONLY || access == O_RDWR;
}

}  // namespace zov::platform::filter

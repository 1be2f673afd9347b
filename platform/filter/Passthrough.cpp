// KernelPassthrough: INIT flags, open flags and backing files of the kernel's
// FUSE protocol (ABI 7.40), written into the replies libfuse builds.
#include "platform/filter/Passthrough.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>

#include "platform/filter/HostSystem.h"

namespace zov::platform::filter {

namespace {

// From the kernel's FUSE ABI 7.40 (the installed headers stop at 7.38).
constexpr uint32_t kInitHandleKillprivV2 = 1u << 28;
constexpr uint32_t kInitExtendedFlags = 1u << 30;
constexpr uint32_t kInitFlags2Passthrough = 1u << (37 - 32);
constexpr uint32_t kOpenDirectIo = 1u << 0;
constexpr uint32_t kOpenKeepCache = 1u << 1;
constexpr uint32_t kOpenPassthrough = 1u << 7;
struct BackingMap {
  int32_t fd;
  uint32_t flags;
  uint64_t padding;
};
constexpr unsigned long kBackingOpen = _IOW(229, 1, BackingMap);
constexpr unsigned long kBackingClose = _IOW(229, 2, uint32_t);

// Where the fields sit in the replies: fuse_init_out (flags, flags2,
// max_stack_depth), fuse_open_out (open_flags, backing_id), and a create's
// fuse_entry_out in front of its fuse_open_out.
constexpr size_t kInitFlagsAt = 12, kInitFlags2At = 32, kInitStackDepthAt = 36;
constexpr size_t kOpenOutSize = 16, kOpenFlagsAt = 8, kBackingIdAt = 12;
constexpr size_t kEntryOutSize = 128;
// Passthrough onto a file system that is not itself stacked (ext4, xfs, ...).
constexpr uint32_t kStackDepth = 1;

thread_local KernelPassthrough* tlsInitOf = nullptr;  // the next reply is INIT's
thread_local int tlsBackingId = -1;                   // the next open reply's backing file

uint32_t Load32(const char* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

void Store32(char* at, uint32_t value) { std::memcpy(at, &value, sizeof value); }

}  // namespace

bool KernelPassthrough::Install(fuse_session* session) {
  static const fuse_custom_io io = {WriteReply, ReadRequest, SpliceRequest, SpliceRequest};
  deviceFd_ = fuse_session_fd(session);
  return deviceFd_ >= 0 && fuse_session_custom_io(session, &io, deviceFd_) == 0;
}

void KernelPassthrough::AskAtInit() {
  if (deviceFd_ >= 0) tlsInitOf = this;
}

int KernelPassthrough::OpenBacking(int fd) const {
  if (!passthrough_) return -1;
  // Never register root's full rights for users' writes. The thread goes on
  // without the two (the host's paths that need CAP_FSETID take it back),
  // so that the next registration on it changes no credentials.
  if (!LeaveOutWriteOverridesOfThisThread()) return -1;
  BackingMap map{fd, 0, 0};
  int id = ioctl(deviceFd_, kBackingOpen, &map);
  return id > 0 ? id : -1;
}

void KernelPassthrough::CloseBacking(int id) const {
  if (id < 0) return;
  uint32_t backingId = static_cast<uint32_t>(id);
  ioctl(deviceFd_, kBackingClose, &backingId);
}

KernelPassthrough::ReplyThroughBacking::ReplyThroughBacking(int id) { tlsBackingId = id; }
KernelPassthrough::ReplyThroughBacking::~ReplyThroughBacking() { tlsBackingId = -1; }

ssize_t KernelPassthrough::WriteReply(int fd, struct iovec* iov, int count, void*) {
  if (tlsInitOf != nullptr && count >= 2 && iov[1].iov_len >= kInitStackDepthAt + 4) {
    KernelPassthrough& self = *tlsInitOf;
    tlsInitOf = nullptr;
    char* out = static_cast<char*>(iov[1].iov_base);
    uint32_t flags = Load32(out + kInitFlagsAt) | kInitHandleKillprivV2;
    self.killprivV2_ = true;
    if (flags & kInitExtendedFlags) {
      Store32(out + kInitFlags2At, Load32(out + kInitFlags2At) | kInitFlags2Passthrough);
      Store32(out + kInitStackDepthAt, kStackDepth);
      self.passthrough_ = true;
    }
    Store32(out + kInitFlagsAt, flags);
  } else if (tlsBackingId > 0 && count >= 2) {
    const size_t at = iov[1].iov_len == kOpenOutSize                   ? 0
                      : iov[1].iov_len == kEntryOutSize + kOpenOutSize ? kEntryOutSize
                                                                       : SIZE_MAX;
    if (at != SIZE_MAX) {
      char* out = static_cast<char*>(iov[1].iov_base) + at;
      const uint32_t openFlags = Load32(out + kOpenFlagsAt);
      Store32(out + kOpenFlagsAt, (openFlags | kOpenPassthrough) & ~(kOpenKeepCache | kOpenDirectIo));
      Store32(out + kBackingIdAt, static_cast<uint32_t>(tlsBackingId));
    }
    tlsBackingId = -1;
  }
  return writev(fd, iov, count);
}

ssize_t KernelPassthrough::ReadRequest(int fd, void* buffer, size_t size, void*) { return read(fd, buffer, size); }

ssize_t KernelPassthrough::SpliceRequest(int fdIn, off_t* offIn, int fdOut, off_t* offOut, size_t length,
                                         unsigned int flags, void*) {
  return splice(fdIn, offIn, fdOut, offOut, length, flags);
}

}  // namespace zov::platform::filter

// KernelPassthrough: INIT flags, open flags and backing files of the kernel's
// FUSE protocol (ABI 7.40, and 7.42 for the request ring), written into the
// replies libfuse builds.
#include "platform/filter/Passthrough.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/filter/HostSystem.h"
#include "platform/filter/RequestRing.h"

namespace zov::platform::filter {

namespace {

// From the kernel's FUSE ABI 7.40 (the installed headers stop at 7.38).
constexpr uint32_t kInitHandleKillprivV2 = 1u << 28;
constexpr uint32_t kInitExtendedFlags = 1u << 30;
constexpr uint32_t kInitFlags2Passthrough = 1u << (37 - 32);
constexpr uint32_t kInitFlags2OverIoUring = 1u << (41 - 32);
constexpr uint32_t kOpcodeInit = 26;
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

// Where the fields sit in the INIT request (fuse_in_header, then
// fuse_init_in's flags and flags2), in the replies: fuse_init_out (flags,
// max_write, max_pages, flags2, max_stack_depth), fuse_open_out (open_flags,
// backing_id), and a create's fuse_entry_out in front of its fuse_open_out.
constexpr size_t kInHeaderSize = 40, kOpcodeAt = 4;
constexpr size_t kInitInFlagsAt = kInHeaderSize + 12, kInitInFlags2At = kInHeaderSize + 16;
constexpr size_t kInitFlagsAt = 12, kInitMaxWriteAt = 20, kInitMaxPagesAt = 28, kInitFlags2At = 32,
                 kInitStackDepthAt = 36;
// The kernel's smallest request buffer: a ring entry's payload is never less.
constexpr size_t kMinimumRequestBuffer = 8192;
constexpr size_t kOpenOutSize = 16, kOpenFlagsAt = 8, kBackingIdAt = 12;
constexpr size_t kEntryOutSize = 128;
// Passthrough onto a file system that is not itself stacked (ext4, xfs, ...).
constexpr uint32_t kStackDepth = 1;

thread_local KernelPassthrough* tlsInitOf = nullptr;  // the next reply is INIT's
thread_local int tlsBackingId = -1;                   // the next open reply's backing file
thread_local bool tlsInitOffersRing = false;          // the INIT request read offers the ring

uint32_t Load32(const char* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

uint16_t Load16(const char* at) {
  uint16_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

void Store32(char* at, uint32_t value) { std::memcpy(at, &value, sizeof value); }

}  // namespace

bool KernelPassthrough::Install(fuse_session* session) {
  static const fuse_custom_io io = {WriteReply, ReadRequest, SpliceRequest, SpliceRequest};
  deviceFd_ = fuse_session_fd(session);
  hooked_ = deviceFd_ >= 0 && fuse_session_custom_io(session, &io, deviceFd_) == 0;
  return hooked_;
}

void KernelPassthrough::AskAtInit() {
  if (deviceFd_ >= 0) tlsInitOf = this;
}

int KernelPassthrough::OpenBacking(int fd, const CallerIdentity& writer) const {
  if (!passthrough_ || writer.uid() == 0) return -1;
  // The kernel keeps the registering thread's credentials for every write
  // through the backing file. Without the two overrides (the host's paths
  // that need CAP_FSETID take it back), and as `writer`: the registration
  // needs only CAP_SYS_ADMIN, which a change of file-system ids leaves.
  if (!LeaveOutWriteOverridesOfThisThread()) return -1;
  Result<FsImpersonation> as = FsImpersonation::Begin(writer);
  if (!as.ok()) return -1;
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
      uint32_t flags2 = Load32(out + kInitFlags2At) | kInitFlags2Passthrough;
      Store32(out + kInitStackDepthAt, kStackDepth);
      self.passthrough_ = true;
      if (self.wantRing_ && tlsInitOffersRing) {
        flags2 |= kInitFlags2OverIoUring;
        // The kernel sizes a ring entry's payload as its largest request
        // or answer: max_write, or max_pages pages.
        const size_t pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        self.ringPayloadBytes_ = std::max({kMinimumRequestBuffer, size_t{Load32(out + kInitMaxWriteAt)},
                                           size_t{Load16(out + kInitMaxPagesAt)} * pageSize});
      }
      Store32(out + kInitFlags2At, flags2);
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
  if (RequestRing::Answer(iov, count)) {
    size_t total = 0;
    for (int i = 0; i < count; ++i) total += iov[i].iov_len;
    return static_cast<ssize_t>(total);
  }
  return writev(fd, iov, count);
}

ssize_t KernelPassthrough::ReadRequest(int fd, void* buffer, size_t size, void*) {
  const ssize_t got = read(fd, buffer, size);
  // Whether the kernel offers the request ring shows only in its INIT
  // request (libfuse keeps no flag it does not know); the thread that reads
  // INIT also answers it.
  const char* in = static_cast<const char*>(buffer);
  if (got >= static_cast<ssize_t>(kInitInFlags2At + 4) && Load32(in + kOpcodeAt) == kOpcodeInit) {
    tlsInitOffersRing = (Load32(in + kInitInFlagsAt) & kInitExtendedFlags) != 0 &&
                        (Load32(in + kInitInFlags2At) & kInitFlags2OverIoUring) != 0;
  }
  return got;
}

ssize_t KernelPassthrough::SpliceRequest(int fdIn, off_t* offIn, int fdOut, off_t* offOut, size_t length,
                                         unsigned int flags, void*) {
  return splice(fdIn, offIn, fdOut, offOut, length, flags);
}

}  // namespace zov::platform::filter

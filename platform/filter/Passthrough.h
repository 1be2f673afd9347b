// KernelPassthrough: the parts of the kernel's FUSE protocol that the
// installed libfuse does not speak, added through its custom device I/O:
//   - kernel passthrough of file data: reads and writes of a handle go
//     straight to the underlying file, without a request to the host;
//   - FUSE_HANDLE_KILLPRIV_V2: the host, not the kernel, drops set-user-id
//     and set-group-id bits on writes and truncation, so that the kernel
//     asks no security.capability before every write;
//   - FUSE_OVER_IO_URING: requests through the kernel's per-CPU ring
//     (RequestRing), when the host wants it and the kernel offers it.
// All are asked for in the INIT reply; the kernel decides what it grants.
// Answers to requests taken from the ring go into their ring entries
// (RequestRing::Answer), every other write to the device.
//
// Passthrough writes run with the credentials the backing file was
// registered with: the host's less CAP_FSETID and CAP_SYS_RESOURCE, under a
// file-system identity other than root's (ext4 lets uid 0 use the blocks it
// keeps back for root, capabilities or not), so that they drop set-id bits
// and meet reserves and quotas as a user's write does.
//
// The kernel serves one inode either through the host or through passthrough,
// never both at once: IoPaths counts the open handles of each kind per inode.
#pragma once

#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/Identity.h"

namespace zov::platform::filter {

// How the open handles of one inode are served. Guarded by the caller.
struct IoPaths {
  int backingId = -1;     // registered backing file while kernel handles are open
  int kernelHandles = 0;  // handles served by passthrough
  int kernelWriters = 0;  // of those, handles open for writing
  int hostHandles = 0;    // handles whose requests reach the host
};

class KernelPassthrough {
 public:
  // Hooks the session's device I/O: after the mount, before the loop runs.
  // False when the hook could not be set (nothing is asked then).
  bool Install(fuse_session* session);
  bool DeviceHooked() const { return hooked_; }

  // Called from the session's init callback: the INIT reply this thread
  // writes next asks for passthrough and KILLPRIV_V2.
  void AskAtInit();

  // Before INIT: the INIT reply asks for the request ring when the kernel's
  // INIT request offers it.
  void AskForRing() { wantRing_ = true; }
  // Once INIT is answered: the payload buffer each ring entry needs when the
  // reply asked for the ring, else 0.
  size_t RingPayloadBytes() const { return ringPayloadBytes_; }

  // What the kernel granted (known once INIT is answered).
  bool DataPassthrough() const { return passthrough_; }
  bool HostDropsSetIdBits() const { return killprivV2_; }

  // Registers the file open on `fd` (any descriptor of it, O_PATH too) as a
  // backing file whose writes run as `writer` (file-system ids and groups;
  // never root: see above); its id, or -1 when the kernel refuses.
  int OpenBacking(int fd, const CallerIdentity& writer) const;
  void CloseBacking(int id) const;

  // While one lives, the open or create reply this thread writes hands the
  // handle to passthrough over backing file `id`.
  class ReplyThroughBacking {
   public:
    explicit ReplyThroughBacking(int id);
    ~ReplyThroughBacking();
    ReplyThroughBacking(const ReplyThroughBacking&) = delete;
    ReplyThroughBacking& operator=(const ReplyThroughBacking&) = delete;
  };

 private:
  static ssize_t WriteReply(int fd, struct iovec* iov, int count, void* userdata);
  static ssize_t ReadRequest(int fd, void* buffer, size_t size, void* userdata);
  static ssize_t SpliceRequest(int fdIn, off_t* offIn, int fdOut, off_t* offOut, size_t length,
                               unsigned int flags, void* userdata);

  int deviceFd_ = -1;
  bool hooked_ = false;
  std::atomic<bool> passthrough_{false};
  std::atomic<bool> killprivV2_{false};
  std::atomic<bool> wantRing_{false};
  std::atomic<size_t> ringPayloadBytes_{0};
};

}  // namespace zov::platform::filter

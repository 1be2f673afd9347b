// RequestRing: serves a FUSE session's requests through the kernel's
// io_uring queues instead of reads and writes of the device.
//
// The kernel puts each request into the queue of the CPU its caller runs
// on. Each queue has a thread pinned to that CPU with its own io_uring and a
// few registered entries (a header block and a payload buffer); a completion
// means a request sits in an entry, and the answer is written back into the
// same entry and committed with the fetch of the next request. The caller is
// thus woken on its own CPU, which on a virtual machine costs a fraction of
// waking it from another one (an inter-processor interrupt leaves the guest).
//
// The device still carries INIT, FORGET, INTERRUPT and the host's
// notifications: the RequestLoop's front thread keeps reading it.
//
// The kernel turns to the ring only once every queue has an entry; a
// connection that asked for it at INIT holds its callers until then. So when
// any queue cannot be set up, Start takes every queue down again and makes
// the kernel drop the ring for this connection (a registration it refuses),
// and everything goes on through the device.
//
// Handlers answer as they always do (fuse_reply_*): the session's device
// writes come to Answer, which puts an answer into the entry of the request
// the calling thread is handling. A handler that hands its request to a
// worker takes the entry along (CurrentEntry, AnsweringFor); the queue's
// thread commits it when the worker has answered.
//
// Threads: Prepare, Start and Stop from the thread that serves the device,
// the destructor once it is done; Answer, CurrentEntry and AnsweringFor from
// any thread.
#pragma once

#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>
#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zov::platform::filter {

class RequestLoop;

class RequestRing {
 public:
  struct Entry;
  class Queue;

  // Entries registered per queue: enough that the requests a queue's
  // handlers hand to workers (copies before overwrites) leave entries for the
  // other callers on that CPU.
  static constexpr unsigned kEntriesPerQueue = 16;

  // A ring for the session on device `deviceFd`, served with `loop`'s handlers,
  // or null when this machine cannot make the rings (then INIT must not ask
  // for them). Holds one small ring from now on, so that a connection that
  // asked can always be told to drop the ring again.
  static std::unique_ptr<RequestRing> Prepare(int deviceFd, RequestLoop& loop);
  ~RequestRing();
  RequestRing(const RequestRing&) = delete;
  RequestRing& operator=(const RequestRing&) = delete;

  // After INIT asked for the ring: a pinned thread per possible CPU, each
  // with its entries registered (payload buffers of `payloadBytes`). False
  // when any part failed: then no thread runs and the kernel was told to
  // serve this connection through the device.
  bool Start(size_t payloadBytes);

  // Ends the queues' threads (each runs its idle work first). Answers that
  // workers still give go into their entries' memory, which lives until the
  // ring is destroyed, and are never committed.
  void Stop();

  // Requests taken from the ring so far.
  uint64_t Requests() const { return requests_.load(std::memory_order_relaxed); }

  // The reply hook: when the calling thread handles a request taken from an
  // entry and `iov` (out header first) answers it, copies the answer into the
  // entry, hands it to its queue's thread to commit and returns true; false
  // for every other write (notifications, requests read from the device).
  static bool Answer(const struct iovec* iov, int count);

  // The entry of the request the calling thread handles, or null.
  static Entry* CurrentEntry();

  // While one lives, answers written on this thread go into `entry` (null:
  // to the device).
  class AnsweringFor {
   public:
    explicit AnsweringFor(Entry* entry);
    ~AnsweringFor();
    AnsweringFor(const AnsweringFor&) = delete;
    AnsweringFor& operator=(const AnsweringFor&) = delete;

   private:
    Entry* saved_;
  };

 private:
  RequestRing(int deviceFd, RequestLoop& loop, std::vector<unsigned> cpus);
  void Decline();

  int deviceFd_;
  RequestLoop& loop_;
  std::vector<unsigned> cpus_;  // the possible CPUs: queue i serves CPU i
  struct ControlRing;
  std::unique_ptr<ControlRing> control_;
  std::vector<std::unique_ptr<Queue>> queues_;
  std::atomic<uint64_t> requests_{0};
};

}  // namespace zov::platform::filter

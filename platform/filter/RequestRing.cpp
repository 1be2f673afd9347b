// RequestRing: the kernel's FUSE request ring (ABI 7.42), over liburing.
#include "platform/filter/RequestRing.h"

#include <liburing.h>
#include <linux/fuse.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/filter/RequestLoop.h"
#include "platform/filter/HostTrace.h"

namespace zov::platform::filter {

namespace {

// From the kernel's FUSE ABI 7.42 (the installed headers stop at 7.38).
constexpr uint32_t kCommandRegister = 1;        // register an entry and fetch a request into it
constexpr uint32_t kCommandCommitAndFetch = 2;  // commit the entry's answer and fetch the next request
// Written by the kernel with each request, and by the host with each answer.
struct EntryInOut {
  uint64_t flags;
  uint64_t commitId;     // names the request in the commit
  uint32_t payloadSize;  // bytes used in the payload buffer
  uint32_t padding;
  uint64_t reserved;
};
// An entry's header block: the in or out header, the request's operation
// header (its first argument), then EntryInOut.
struct EntryHeaders {
  char inOut[128];
  char opIn[128];
  EntryInOut ring;
};
static_assert(sizeof(EntryHeaders) == 288);
// The command area of a 128-byte submission entry.
struct Command {
  uint64_t flags;
  uint64_t commitId;
  uint16_t queueId;
  uint8_t padding[6];
};
static_assert(sizeof(Command) == 24);

const char kPossibleCpus[] = "/sys/devices/system/cpu/possible";
constexpr uint64_t kWakeTag = ~0ull;  // the completion of a read of the queue's event counter
constexpr size_t kPage = 4096;
// Of a buffer that a large request or answer filled, what stays in memory;
// the rest is given back, so that the queues of a volume hold a few MiB and
// not their buffers' full size.
constexpr size_t kKeptBytes = 128 * 1024;
// A queue that declines the ring names one the kernel cannot have.
constexpr uint16_t kNoSuchQueue = 0xFFFF;

thread_local RequestRing::Entry* tlsEntry = nullptr;  // the request being handled here came from it
thread_local RequestRing::Queue* tlsQueue = nullptr;  // the queue this thread serves

// "0-7" or "0,2-3": the CPUs named, in order; empty when unreadable.
std::vector<unsigned> ReadCpuList(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  if (!std::getline(in, text)) return {};
  std::vector<unsigned> cpus;
  std::stringstream ranges(text);
  std::string range;
  while (std::getline(ranges, range, ',')) {
    unsigned first = 0, last = 0;
    if (std::sscanf(range.c_str(), "%u-%u", &first, &last) == 2) {
      if (last < first || last - first > 4096) return {};
    } else if (std::sscanf(range.c_str(), "%u", &first) == 1) {
      last = first;
    } else {
      return {};
    }
    for (unsigned cpu = first; cpu <= last; ++cpu) cpus.push_back(cpu);
  }
  return cpus;
}

// Sets up `ring` with 128-byte submission entries; the cheaper ways of
// running completions first, where this kernel has them.
bool MakeRing(unsigned depth, io_uring& ring) {
  const unsigned tries[] = {IORING_SETUP_SQE128 | IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_COOP_TASKRUN,
                            IORING_SETUP_SQE128};
  for (unsigned flags : tries) {
    io_uring_params params{};
    params.flags = flags;
    if (io_uring_queue_init_params(depth, &ring, &params) == 0) return true;
  }
  return false;
}

// A submission entry of these rings is twice the size of io_uring_sqe, its
// command area running into the second half.
size_t WholePages(size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }

// Gives back the pages of `buffer` beyond kKeptBytes that its uses since
// the last call (of `used` bytes at most) filled. An entry's buffer only once
// the kernel has taken the answer in it: the kernel copies an answer when
// its commit is submitted, not when it is queued.
void GiveBack(char* buffer, size_t used) {
  if (used <= kKeptBytes) return;
  madvise(buffer + kKeptBytes, WholePages(used) - kKeptBytes, MADV_DONTNEED);
}

void ClearSubmission(io_uring_sqe* sqe) { std::memset(sqe, 0, 2 * sizeof(io_uring_sqe)); }

void SetCommand(io_uring_sqe* sqe, const Command& command) { std::memcpy(sqe->cmd, &command, sizeof command); }

// A free submission entry. The queues' rings have room for a command of
// every entry and the read of the event counter, so one is always free once
// what waits was submitted.
io_uring_sqe* FreeSubmission(io_uring& ring) {
  io_uring_sqe* sqe = io_uring_get_sqe(&ring);
  if (sqe != nullptr) return sqe;
  io_uring_submit(&ring);
  return io_uring_get_sqe(&ring);
}

}  // namespace

// ---- Entries and queues ----------------------------------------------------

struct RequestRing::Entry {
  Queue* queue = nullptr;
  uint64_t index = 0;
  EntryHeaders* headers = nullptr;
  char* payload = nullptr;
  size_t payloadCapacity = 0;
  iovec buffers[2]{};     // what the registration hands the kernel
  uint64_t unique = 0;    // of the request in the entry
  uint64_t commitId = 0;  // of the request in the entry
  size_t payloadUsed = 0;  // payload bytes the answer filled since the buffer was last trimmed
};

class RequestRing::Queue {
 public:
  Queue(RequestRing& owner, uint16_t id, unsigned cpu)
      : owner_(owner), id_(id), cpu_(cpu), wake_(eventfd(0, EFD_CLOEXEC)) {}

  ~Queue() {
    if (memory_ != nullptr) munmap(memory_, memorySize_);
    if (wake_ >= 0) close(wake_);
  }

  // Starts the queue's thread, which sets up its ring and registers the
  // first `firstEntries` entries, then reports whether that worked; the
  // rest follow once Continue is called.
  std::future<bool> Launch(size_t payloadBytes, unsigned firstEntries) {
    std::promise<bool> ready;
    std::future<bool> result = ready.get_future();
    firstEntries_ = firstEntries;
    thread_ = std::thread([this, payloadBytes, promise = std::move(ready)]() mutable {
      Serve(payloadBytes, std::move(promise));
    });
    return result;
  }

  // Lets the thread register the rest of its entries.
  void Continue() {
    continue_ = true;
    Wake();
  }

  void Stop() {
    stopping_ = true;
    Wake();
    if (thread_.joinable()) thread_.join();
  }

  // An answer sits in `entry`: the thread commits it.
  void Answered(Entry* entry) {
    {
      std::lock_guard lock(lock_);
      answered_.push_back(entry);
    }
    if (tlsQueue != this) Wake();
  }

 private:
  void Wake() {
    if (wake_ >= 0) eventfd_write(wake_, 1);
  }

  bool MapEntries(size_t payloadBytes) {
    // Each entry: its header block on a page of its own, then its payload
    // buffer; mapped untouched, so a buffer costs memory only as far as
    // answers and requests have filled it.
    const size_t payloadSpan = WholePages(payloadBytes);
    const size_t span = kPage + payloadSpan;
    // After the entries: the request as libfuse reads it (in header,
    // operation header, payload).
    const size_t requestSpan = WholePages(sizeof(fuse_in_header) + sizeof(EntryHeaders::opIn) + payloadSpan);
    memorySize_ = span * kEntriesPerQueue + requestSpan;
    void* memory = mmap(nullptr, memorySize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return false;
    memory_ = static_cast<char*>(memory);
    entries_.resize(kEntriesPerQueue);
    for (unsigned i = 0; i < kEntriesPerQueue; ++i) {
      Entry& entry = entries_[i];
      entry.queue = this;
      entry.index = i;
      entry.headers = reinterpret_cast<EntryHeaders*>(memory_ + i * span);
      entry.payload = memory_ + i * span + kPage;
      entry.payloadCapacity = payloadSpan;
      entry.buffers[0] = {entry.headers, sizeof(EntryHeaders)};
      entry.buffers[1] = {entry.payload, payloadSpan};
    }
    request_ = memory_ + span * kEntriesPerQueue;
    return true;
  }

  void QueueCommand(uint32_t command, Entry& entry) {
    io_uring_sqe* sqe = FreeSubmission(ring_);
    if (sqe == nullptr) return;
    ClearSubmission(sqe);
    sqe->opcode = IORING_OP_URING_CMD;
    sqe->fd = owner_.deviceFd_;
    sqe->cmd_op = command;
    if (command == kCommandRegister) {
      sqe->addr = reinterpret_cast<uint64_t>(entry.buffers);
      sqe->len = 2;
    }
    SetCommand(sqe, Command{0, entry.commitId, id_, {}});
    sqe->user_data = entry.index;
  }

  void ArmWake() {
    io_uring_sqe* sqe = FreeSubmission(ring_);
    if (sqe == nullptr) return;
    ClearSubmission(sqe);
    io_uring_prep_read(sqe, wake_, &wakeCount_, sizeof wakeCount_, 0);
    sqe->user_data = kWakeTag;
  }

  // Registers entries [from, to) and submits; false when the kernel refused
  // any of them at once (its refusals complete inline).
  bool Register(unsigned from, unsigned to) {
    for (unsigned i = from; i < to; ++i) QueueCommand(kCommandRegister, entries_[i]);
    if (io_uring_submit_and_get_events(&ring_) < 0) return false;
    live_ += to - from;
    bool refused = false;
    unsigned head;
    io_uring_cqe* cqe;
    io_uring_for_each_cqe(&ring_, head, cqe) {
      if (cqe->user_data >= from && cqe->user_data < to && cqe->res < 0) {
        if (!refused) {
          HostTrace("ZOVFlt: the kernel refused a request ring entry on CPU %u: %s\n", cpu_,
                    std::strerror(-cqe->res));
        }
        refused = true;
      }
    }
    return !refused;
  }

  void Serve(size_t payloadBytes, std::promise<bool> ready) {
    // On its own CPU the queue's thread is woken, and wakes its callers,
    // without an interrupt to another CPU. Where the CPU is not ours to run
    // on (an offline one, a narrower cpuset), it serves from elsewhere.
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(cpu_, &only);
    sched_setaffinity(0, sizeof only, &only);
    char name[16];
    std::snprintf(name, sizeof name, "ZOVFlt ring %u", cpu_);
    pthread_setname_np(pthread_self(), name);
    RequestLoop::FrontScope front(idleWork_);
    tlsQueue = this;

    const bool made = wake_ >= 0 && MapEntries(payloadBytes) && MakeRing(2 * kEntriesPerQueue + 2, ring_);
    if (!made) {
      HostTrace("ZOVFlt: no request ring queue for CPU %u: %s\n", cpu_, std::strerror(errno));
      ready.set_value(false);
      return;
    }
    ArmWake();
    const bool registered = Register(0, firstEntries_);
    ready.set_value(registered);
    if (registered) {
      if (firstEntries_ < kEntriesPerQueue) {
        while (!continue_ && !stopping_) Step();
        if (!stopping_) Register(firstEntries_, kEntriesPerQueue);
      }
      while (!stopping_ && live_ > 0) Step();
    }
    RequestLoop::RunIdleWork(idleWork_);
    io_uring_queue_exit(&ring_);
    tlsQueue = nullptr;
  }

  // Waits for completions and handles them, commits what was answered, and
  // runs idle work when nothing waits.
  void Step() {
    const int submitted = io_uring_submit_and_wait(&ring_, 1);
    if (submitted < 0 && submitted != -EINTR && submitted != -EAGAIN && submitted != -EBUSY) {
      HostTrace("ZOVFlt: request ring on CPU %u failed: %s\n", cpu_, std::strerror(-submitted));
      stopping_ = true;  // the connection cannot be served from here any more
      return;
    }
    unsigned head, seen = 0;
    io_uring_cqe* cqe;
    io_uring_for_each_cqe(&ring_, head, cqe) {
      ++seen;
      Completed(cqe->user_data, cqe->res);
    }
    io_uring_cq_advance(&ring_, seen);
    CommitAnswered();
    if (!idleWork_.empty() && io_uring_cq_ready(&ring_) == 0) {
      RequestLoop::RunIdleWork(idleWork_);
      CommitAnswered();
    }
  }

  void Completed(uint64_t tag, int result) {
    if (tag == kWakeTag) {
      if (!stopping_) ArmWake();
      return;
    }
    if (tag >= entries_.size()) return;
    Entry& entry = entries_[tag];
    if (result < 0) {
      // The connection ended (ENOTCONN) or the ring is going (ECANCELED):
      // the kernel holds the entry no more.
      --live_;
      return;
    }
    Handle(entry);
  }

  void Handle(Entry& entry) {
    fuse_in_header in;
    std::memcpy(&in, entry.headers->inOut, sizeof in);
    EntryInOut ring;
    std::memcpy(&ring, &entry.headers->ring, sizeof ring);
    entry.unique = in.unique;
    entry.commitId = ring.commitId;
    // The request's length counts its headers and every argument: what the
    // payload does not hold is the operation header.
    const size_t payload = ring.payloadSize;
    if (payload > entry.payloadCapacity || in.len < sizeof in + payload ||
        in.len - sizeof in - payload > sizeof entry.headers->opIn) {
      Trim(entry, std::min(payload, entry.payloadCapacity));
      AnswerError(entry, EIO);
      return;
    }
    const size_t operationHeader = in.len - sizeof in - payload;
    char* request = request_;
    std::memcpy(request, &in, sizeof in);
    std::memcpy(request + sizeof in, entry.headers->opIn, operationHeader);
    std::memcpy(request + sizeof in + operationHeader, entry.payload, payload);
    Trim(entry, payload);
    fuse_buf buffer{};
    buffer.size = in.len;
    buffer.mem = request;
    owner_.requests_.fetch_add(1, std::memory_order_relaxed);
    {
      RequestRing::AnsweringFor answering(&entry);
      owner_.loop_.Process(buffer);
    }
    // The host's own copy: handlers copy what they hand to workers.
    GiveBack(request_, in.len);
  }

  // With a new request in `entry` (of `payload` bytes, copied out or not
  // needed): the kernel has taken the entry's last answer, so the pages that
  // answer and this request filled can go.
  void Trim(Entry& entry, size_t payload) {
    GiveBack(entry.payload, std::max(entry.payloadUsed, payload));
    entry.payloadUsed = 0;
  }

  void AnswerError(Entry& entry, int error) {
    const fuse_out_header out{sizeof(fuse_out_header), -error, entry.unique};
    std::memcpy(entry.headers->inOut, &out, sizeof out);
    const EntryInOut ring{0, entry.commitId, 0, 0, 0};
    std::memcpy(&entry.headers->ring, &ring, sizeof ring);
    Answered(&entry);
  }

  void CommitAnswered() {
    {
      std::lock_guard lock(lock_);
      committing_.swap(answered_);
    }
    // The buffers keep their answers: the kernel copies them only when the
    // commits are submitted (trimmed at the entry's next request).
    for (Entry* entry : committing_) QueueCommand(kCommandCommitAndFetch, *entry);
    committing_.clear();
  }

  RequestRing& owner_;
  const uint16_t id_;
  const unsigned cpu_;
  unsigned firstEntries_ = kEntriesPerQueue;
  std::thread thread_;
  std::atomic<bool> continue_{false};
  std::atomic<bool> stopping_{false};
  const int wake_;          // event counter: answers from workers, Continue, Stop
  uint64_t wakeCount_ = 0;  // read into by the ring
  io_uring ring_{};
  char* memory_ = nullptr;
  size_t memorySize_ = 0;
  std::vector<Entry> entries_;
  unsigned live_ = 0;  // entries the kernel holds or that wait for their answer
  char* request_ = nullptr;  // in memory_
  std::mutex lock_;
  std::vector<Entry*> answered_;    // guarded by lock_
  std::vector<Entry*> committing_;  // the thread's own
  std::vector<std::function<void()>> idleWork_;
};

// ---- The ring ----------------------------------------------------------------

// A ring of its own for telling the kernel to drop the request ring.
struct RequestRing::ControlRing {
  io_uring ring{};
  bool made = false;
  ~ControlRing() {
    if (made) io_uring_queue_exit(&ring);
  }
};

std::unique_ptr<RequestRing> RequestRing::Prepare(int deviceFd, RequestLoop& loop) {
  // The kernel numbers its queues after the possible CPUs: served only when
  // those are 0..n-1.
  std::vector<unsigned> cpus = ReadCpuList(kPossibleCpus);
  if (cpus.empty() || cpus.size() > kNoSuchQueue) return nullptr;
  for (size_t i = 0; i < cpus.size(); ++i) {
    if (cpus[i] != i) return nullptr;
  }
  std::unique_ptr<RequestRing> ring(new RequestRing(deviceFd, loop, std::move(cpus)));
  ring->control_ = std::make_unique<ControlRing>();
  ring->control_->made = MakeRing(2, ring->control_->ring);
  return ring->control_->made ? std::move(ring) : nullptr;
}

RequestRing::RequestRing(int deviceFd, RequestLoop& loop, std::vector<unsigned> cpus)
    : deviceFd_(deviceFd), loop_(loop), cpus_(std::move(cpus)) {}

RequestRing::~RequestRing() { Stop(); }

bool RequestRing::Start(size_t payloadBytes) {
  // The kernel turns to the ring the moment every queue has an entry, and
  // cannot turn back: queue 0 registers only once every other queue has
  // all its entries, and its first entry alone, so that no failure can come
  // after that moment.
  for (size_t i = 0; i < cpus_.size(); ++i) {
    queues_.push_back(std::make_unique<Queue>(*this, static_cast<uint16_t>(i), cpus_[i]));
  }
  bool ok = true;
  std::vector<std::future<bool>> others;
  for (size_t i = 1; i < queues_.size(); ++i) others.push_back(queues_[i]->Launch(payloadBytes, kEntriesPerQueue));
  for (auto& ready : others) ok = ready.get() && ok;
  if (ok) ok = queues_[0]->Launch(payloadBytes, 1).get();
  if (!ok) {
    Stop();
    Decline();
    return false;
  }
  queues_[0]->Continue();
  return true;
}

void RequestRing::Stop() {
  for (auto& queue : queues_) queue->Stop();
}

void RequestRing::Decline() {
  // A registration the kernel refuses makes it drop the ring for this
  // connection and release the callers it holds.
  if (!control_ || !control_->made) return;
  io_uring_sqe* sqe = io_uring_get_sqe(&control_->ring);
  if (sqe == nullptr) return;
  ClearSubmission(sqe);
  sqe->opcode = IORING_OP_URING_CMD;
  sqe->fd = deviceFd_;
  sqe->cmd_op = kCommandRegister;
  sqe->len = 2;
  SetCommand(sqe, Command{0, 0, kNoSuchQueue, {}});
  io_uring_cqe* cqe = nullptr;
  if (io_uring_submit_and_wait(&control_->ring, 1) >= 0 && io_uring_peek_cqe(&control_->ring, &cqe) == 0) {
    io_uring_cqe_seen(&control_->ring, cqe);
  }
}

bool RequestRing::Answer(const struct iovec* iov, int count) {
  Entry* entry = tlsEntry;
  if (entry == nullptr || count < 1 || iov[0].iov_len != sizeof(fuse_out_header)) return false;
  fuse_out_header out;
  std::memcpy(&out, iov[0].iov_base, sizeof out);
  if (out.unique != entry->unique) return false;  // not this request's answer
  size_t body = 0;
  for (int i = 1; i < count; ++i) body += iov[i].iov_len;
  if (body > entry->payloadCapacity) {
    out.error = -EIO;  // larger than any answer the kernel can take
    body = 0;
  } else {
    char* at = entry->payload;
    for (int i = 1; i < count; ++i) {
      std::memcpy(at, iov[i].iov_base, iov[i].iov_len);
      at += iov[i].iov_len;
    }
  }
  out.len = static_cast<uint32_t>(sizeof out + body);
  entry->payloadUsed = std::max(entry->payloadUsed, body);
  std::memcpy(entry->headers->inOut, &out, sizeof out);
  const EntryInOut ring{0, entry->commitId, static_cast<uint32_t>(body), 0, 0};
  std::memcpy(&entry->headers->ring, &ring, sizeof ring);
  tlsEntry = nullptr;  // answered once
  entry->queue->Answered(entry);
  return true;
}

RequestRing::Entry* RequestRing::CurrentEntry() { return tlsEntry; }

RequestRing::AnsweringFor::AnsweringFor(Entry* entry) : saved_(tlsEntry) { tlsEntry = entry; }
RequestRing::AnsweringFor::~AnsweringFor() { tlsEntry = saved_; }

}  // namespace zov::platform::filter

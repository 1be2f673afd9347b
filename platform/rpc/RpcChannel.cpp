/*
 * Frames go out through SendFrame, which seals the body when a seal is set, puts its u32 length in
 * front and writes it with SendAll. They come in through ReceiveFrame, which reads the length with
 * ReadExactly, checks it against the cap and the admission, then reads the head and the body in
 * steps. ReadExactly waits through WaitReadable, which uses the idle limit before a frame's first
 * byte and the stall limit after it, either one cut short by a deadline.
 */
#include "platform/rpc/RpcChannel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>

#include "platform/LargeMemory.h"
#include "platform/rpc/RpcMessage.h"

namespace zov::platform::rpc {

namespace {

// Bodies grow in steps of this size as their bytes arrive.
constexpr size_t kGrowthStep = 1024 * 1024;

// Loops until every byte is written, since a stream send may take only part; MSG_NOSIGNAL makes a
// closed peer an error instead of SIGPIPE, and a send time-out also ends here as false.
bool SendAll(int fd, const uint8_t* data, size_t count) {
  while (count > 0) {
    const ssize_t sent = send(fd, data, count, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += sent;
    count -= static_cast<size_t>(sent);
  }
  return true;
}

}  // namespace

RpcChannel::RpcChannel(UniqueFd socket) : socket_(std::move(socket)) {}

Status RpcChannel::SendFrame(std::span<const uint8_t> body) {
  std::vector<uint8_t> sealedBody;
  if (seal_) {
    Result<std::vector<uint8_t>> sealed = seal_->Seal(body);
    if (!sealed.ok()) return sealed.status();
    sealedBody = std::move(sealed).value();
    body = sealedBody;
  }
  // The length field holds 32 bits, and the length checked is the sealed one.
  if (body.size() > UINT32_MAX) return Status::Error(kStatusOutOfMemory, "frame too large");
  const uint32_t length = static_cast<uint32_t>(body.size());
  // Least significant byte first: a 300-byte body gives 2C 01 00 00.
  uint8_t header[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                       static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
  // One send for small frames keeps a request in one segment.
  if (body.size() <= 64 * 1024) {
    std::vector<uint8_t> frame(header, header + 4);
    frame.insert(frame.end(), body.begin(), body.end());
    if (!SendAll(socket_.get(), frame.data(), frame.size())) {
      return Status::Error(kStatusCallFailed, "connection lost while sending");
    }
    return Status::Ok();
  }
  // Larger frames go as header then body, so the body is never copied.
  if (!SendAll(socket_.get(), header, 4) || !SendAll(socket_.get(), body.data(), body.size())) {
    return Status::Error(kStatusCallFailed, "connection lost while sending");
  }
  return Status::Ok();
}

bool RpcChannel::WaitReadable(bool insideFrame) {
  const std::chrono::milliseconds wait = insideFrame ? limits_.stall : limits_.idle;
  // With no limits the blocking recv waits alone, bounded only by any SO_RCVTIMEO.
  if (wait.count() == 0 && !limits_.deadline) return true;
  for (;;) {
    int64_t timeout = wait.count() == 0 ? -1 : wait.count();
    if (limits_.deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *limits_.deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      // The deadline shortens the wait: with a 30000 ms idle limit and 5000 ms left, poll waits
      // 5000.
      if (timeout < 0 || left.count() < timeout) timeout = left.count();
    }
    pollfd readable{socket_.get(), POLLIN, 0};
    const int ready = poll(&readable, 1, static_cast<int>(timeout));
    if (ready > 0) return true;
    if (ready == 0) return false;
    // A signal restarts the wait, with the deadline's remaining time worked out again.
    if (errno != EINTR) return false;
  }
}

bool RpcChannel::ReadExactly(uint8_t* data, size_t count, bool& sawAny) {
  while (count > 0) {
    // sawAny picks the limit: idle until the frame's first byte arrives, stall after it.
    if (!WaitReadable(sawAny)) return false;
    const ssize_t got = recv(socket_.get(), data, count, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Zero bytes means the peer closed.
    if (got == 0) return false;
    sawAny = true;
    data += got;
    count -= static_cast<size_t>(got);
  }
  return true;
}

RpcChannel::Received RpcChannel::ReceiveFrame(size_t maxBody, size_t headBytes,
                                              const FrameAdmission& admit) {
  Received received;
  uint8_t header[4];
  bool sawAny = false;
  if (!ReadExactly(header, 4, sawAny)) {
    // No byte yet means a clean close between frames; a partial header is a broken frame.
    received.end = sawAny ? ReceiveEnd::kBroken : ReceiveEnd::kClosed;
    return received;
  }
  const size_t length = uint32_t{header[0]} | (uint32_t{header[1]} << 8) |
                        (uint32_t{header[2]} << 16) | (uint32_t{header[3]} << 24);
  if (length > maxBody) {
    received.end = ReceiveEnd::kTooLarge;
    return received;
  }
  // Admission sees only lengths within the cap.
  if (admit && !admit(length)) {
    received.end = ReceiveEnd::kNoRoom;
    return received;
  }
  // A sealed body is unsealed as a whole and split afterwards.
  const size_t headLength = seal_ ? 0 : std::min(headBytes, length);
  // With headBytes 4 and a 10-byte frame, head takes 4 bytes and body the other 6; a 2-byte frame
  // gives a 2-byte head and an empty body.
  received.head.resize(headLength);
  if (!ReadExactly(received.head.data(), headLength, sawAny)) {
    received.end = ReceiveEnd::kBroken;
    return received;
  }
  // Address space for the whole body at once, so that it is never copied
  // as it grows; its pages are touched (and so take memory) only as the
  // bytes arrive.
  const size_t bodyLength = length - headLength;
  std::vector<uint8_t> body;
  ReserveBytes(body, bodyLength);
  while (body.size() < bodyLength) {
    const size_t have = body.size();
    // A 2.5 MiB body is read as 1 MiB, 1 MiB, then 0.5 MiB.
    const size_t step = std::min(bodyLength - have, kGrowthStep);
    body.resize(have + step);
    if (!ReadExactly(body.data() + have, step, sawAny)) {
      received.end = ReceiveEnd::kBroken;
      return received;
    }
  }
  if (seal_) {
    // An unseal failure is kRefused rather than kBroken, because the frame arrived whole.
    Result<std::vector<uint8_t>> unsealed = seal_->Unseal(body);
    if (!unsealed.ok()) {
      received.end = ReceiveEnd::kRefused;
      return received;
    }
    body = std::move(unsealed).value();
    const size_t sealedHead = std::min(headBytes, body.size());
    received.head.assign(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(sealedHead));
    body.erase(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(sealedHead));
  }
  received.ok = true;
  received.body = std::move(body);
  return received;
}

void RpcChannel::SetReceiveTimeout(std::chrono::milliseconds timeout) {
  timeval value{};
  // 2500 ms becomes 2 s and 500000 µs; zero leaves both fields zero, which the socket takes as no
  // time-out.
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
}

void RpcChannel::SetSendTimeout(std::chrono::milliseconds timeout) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  setsockopt(socket_.get(), SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

// A receive blocked in another thread then sees end of stream.
void RpcChannel::ShutdownReceive() { shutdown(socket_.get(), SHUT_RD); }

void RpcChannel::Shutdown() { shutdown(socket_.get(), SHUT_RDWR); }

}  // namespace zov::platform::rpc

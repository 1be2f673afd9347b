// RPC channel: one connected stream socket carrying frames, each a u32
// little-endian body length followed by the body. A sealed channel passes
// every body through its MessageSeal (the remote transport's GSS-API
// wrapping) before it goes out and after it comes in.
//
// A frame's length is checked against the receiver's cap before any of it
// is trusted. The body's buffer reserves address space for the announced
// length but is filled (its pages used) only as its bytes arrive, so an
// announced length never makes the receiver take that memory up front.
//
// Sends never raise SIGPIPE (the client library also runs inside other
// programs). A channel belongs to one thread at a time, except Shutdown*,
// which another thread may call to end a blocked receive.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Status.h"
#include "platform/SafePath.h"

namespace zov::platform::rpc {

// Seals and unseals message bodies (confidentiality and integrity).
class MessageSeal {
 public:
  virtual ~MessageSeal() = default;
  virtual Result<std::vector<uint8_t>> Seal(std::span<const uint8_t> body) = 0;
  // A message that was tampered with, replayed or not sealed fails with 5.
  virtual Result<std::vector<uint8_t>> Unseal(std::span<const uint8_t> sealed) = 0;
};

// Why a receive ended without a frame.
enum class ReceiveEnd {
  kClosed,     // the peer closed before the first byte of a frame
  kBroken,     // the connection failed or closed inside a frame
  kTooLarge,   // the announced length is above the cap
  kRefused,    // the seal refused the body
  kNoRoom,     // the receiver's admission refused the announced length
};

// How long a server's receives may wait (see SetReceiveLimits). Zero waits
// for ever.
struct ReceiveLimits {
  std::chrono::milliseconds idle{0};   // for the first byte of a frame
  std::chrono::milliseconds stall{0};  // for each further byte of a begun frame
  // Every receive ends by then, however the bytes come; nullopt: no end.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// Asked with a frame's announced length before any of its body is read or
// any memory taken for it; false refuses the frame (kNoRoom).
using FrameAdmission = std::function<bool(size_t length)>;

class RpcChannel {
 public:
  explicit RpcChannel(UniqueFd socket);

  // Sends one frame (sealed when a seal is set). 1726 when the connection
  // fails part way.
  Status SendFrame(std::span<const uint8_t> body);

  // Receives one frame of at most `maxBody` bytes (the sealed length for a
  // sealed channel). The frame's first `headBytes` bytes (all of them when it
  // is shorter) are kept apart in `head` and the rest in `body`, so that a
  // reply's status never has to be cut off the front of a large body.
  struct Received {
    bool ok = false;
    ReceiveEnd end = ReceiveEnd::kClosed;
    std::vector<uint8_t> head;
    std::vector<uint8_t> body;
  };
  Received ReceiveFrame(size_t maxBody, size_t headBytes = 0, const FrameAdmission& admit = {});

  // From now on every frame is sealed.
  void SetSeal(std::unique_ptr<MessageSeal> seal) { seal_ = std::move(seal); }
  bool sealed() const { return seal_ != nullptr; }
  // The seal in use, or nullptr.
  MessageSeal* seal() const { return seal_.get(); }

  // A receive that waits longer than `timeout` ends as kBroken; zero waits
  // for ever.
  void SetReceiveTimeout(std::chrono::milliseconds timeout);
  // Bounds on the waits of later receives, checked with poll; a wait that
  // passes one ends the receive (kClosed before a frame's first byte,
  // kBroken inside it).
  void SetReceiveLimits(const ReceiveLimits& limits) { limits_ = limits; }

  // A send that the peer does not take within `timeout` fails (1726); zero
  // waits for ever.
  void SetSendTimeout(std::chrono::milliseconds timeout);

  // Ends further receives (a blocked one returns kClosed); sends still work.
  void ShutdownReceive();
  // Ends the connection both ways.
  void Shutdown();
  // Closes the socket; the channel is of no further use.
  void Close() { socket_.reset(); }

  int fd() const { return socket_.get(); }

 private:
  bool ReadExactly(uint8_t* data, size_t count, bool& sawAny);
  // Waits until the socket has bytes within the limits; false when a limit
  // passed first.
  bool WaitReadable(bool insideFrame);

  UniqueFd socket_;
  ReceiveLimits limits_;
  std::unique_ptr<MessageSeal> seal_;
};

}  // namespace zov::platform::rpc

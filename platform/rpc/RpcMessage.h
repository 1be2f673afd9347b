// RPC messages: the byte form of requests and replies inside a frame.
//
//   request: interface UUID (16 bytes), version major and minor (u16 each),
//            procedure number (u32), then the procedure's in parameters
//   reply:   status (u32), then the out parameters, present only when the
//            status is 0; a procedure's nonzero result or a raised code is
//            the status alone
//
// Parameters: `long` as i32, counts and lengths as u32, all little-endian;
// a text as u32 byte length + UTF-8 bytes (no NUL inside); a byte array as
// u32 length + bytes; a context handle as 16 bytes (all zero: null).
//
// MessageReader never reads past its buffer; every length is checked
// against the bytes left and a cap before it is used. A malformed message
// throws RpcFault(1783), which the dispatcher turns into the reply status.
//
// Writers and readers belong to one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rpc/InterfaceId.h"

namespace zov::platform::rpc {

// RPC statuses of the runtime itself (Win32 values).
inline constexpr uint32_t kStatusAccessDenied = 5;
inline constexpr uint32_t kStatusInvalidHandle = 6;
inline constexpr uint32_t kStatusOutOfMemory = 14;
inline constexpr uint32_t kStatusInvalidParameter = 87;
inline constexpr uint32_t kStatusInternalError = 1359;
inline constexpr uint32_t kStatusUnknownInterface = 1717;   // RPC_S_UNKNOWN_IF
inline constexpr uint32_t kStatusServerUnavailable = 1722;  // RPC_S_SERVER_UNAVAILABLE
inline constexpr uint32_t kStatusServerTooBusy = 1723;      // RPC_S_SERVER_TOO_BUSY
inline constexpr uint32_t kStatusCallFailed = 1726;         // RPC_S_CALL_FAILED
inline constexpr uint32_t kStatusCallFailedDne = 1727;      // RPC_S_CALL_FAILED_DNE
inline constexpr uint32_t kStatusProcedureOutOfRange = 1745;
inline constexpr uint32_t kStatusBadStubData = 1783;        // RPC_X_BAD_STUB_DATA
inline constexpr uint32_t kStatusSecurityPackageError = 1825;

// Bounds of what a peer may send.
inline constexpr size_t kMaxTextBytes = 32 * 1024;             // names, paths, criteria
inline constexpr size_t kMaxXmlBytes = 16 * 1024 * 1024;       // settings and bins XML
inline constexpr size_t kMaxRequestFrame = 64 * 1024 * 1024;   // what a server accepts
inline constexpr size_t kMaxReplyFrame = size_t{1} << 31;      // what a client accepts
inline constexpr size_t kMaxHandshakeFrame = 64 * 1024;        // before authentication

// A raised RPC code: thrown by a procedure (or by the reader on malformed
// input) and sent back as the reply's status.
class RpcFault : public std::exception {
 public:
  explicit RpcFault(uint32_t code) : code_(code) {}
  uint32_t code() const { return code_; }
  const char* what() const noexcept override { return "RPC fault"; }

 private:
  uint32_t code_;
};

using ContextHandle = std::array<uint8_t, 16>;

class MessageWriter {
 public:
  void PutU16(uint16_t value);
  void PutU32(uint32_t value);
  void PutI32(int32_t value) { PutU32(static_cast<uint32_t>(value)); }
  void PutText(std::string_view utf8);
  void PutBytes(std::span<const uint8_t> bytes);
  void PutRaw(std::span<const uint8_t> bytes);
  void PutHandle(const ContextHandle& handle) { PutRaw(handle); }

  size_t size() const { return bytes_.size(); }
  std::vector<uint8_t>& bytes() { return bytes_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

class MessageReader {
 public:
  explicit MessageReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  uint16_t ReadU16();
  uint32_t ReadU32();
  int32_t ReadI32() { return static_cast<int32_t>(ReadU32()); }
  // A text of at most `maxBytes`; one holding a NUL is refused.
  std::string ReadText(size_t maxBytes = kMaxTextBytes);
  // A byte array of at most `maxBytes`.
  std::vector<uint8_t> ReadBytes(size_t maxBytes);
  // A byte array as a view into the message (valid as long as it is).
  std::span<const uint8_t> ReadBytesView(size_t maxBytes);
  ContextHandle ReadHandle();
  // Throws unless every byte was read: trailing bytes are malformed input.
  void ExpectEnd() const;

  size_t remaining() const { return bytes_.size() - offset_; }

 private:
  std::span<const uint8_t> Take(size_t count);

  std::span<const uint8_t> bytes_;
  size_t offset_ = 0;
};

}  // namespace zov::platform::rpc

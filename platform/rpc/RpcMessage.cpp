/*
 * Encodes and decodes little-endian message fields. MessageWriter appends to a growing byte
 * vector, while MessageReader walks a borrowed span with an offset and routes every read through
 * Take, so no field can run past the buffer. Length-prefixed fields are checked against their cap
 * before Take checks them against the bytes left. Any failure throws RpcFault with the
 * bad-stub-data status.
 */
#include "platform/rpc/RpcMessage.h"

#include <algorithm>
#include <cstring>

namespace zov::platform::rpc {

// Low byte first: 0x1234 goes out as 0x34 then 0x12.
void MessageWriter::PutU16(uint16_t value) {
  bytes_.push_back(static_cast<uint8_t>(value));
  bytes_.push_back(static_cast<uint8_t>(value >> 8));
}

void MessageWriter::PutU32(uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes_.push_back(static_cast<uint8_t>(value >> shift));
}

void MessageWriter::PutText(std::string_view utf8) {
  PutU32(static_cast<uint32_t>(utf8.size()));
  bytes_.insert(bytes_.end(), utf8.begin(), utf8.end());
}

void MessageWriter::PutBytes(std::span<const uint8_t> bytes) {
  PutU32(static_cast<uint32_t>(bytes.size()));
  PutRaw(bytes);
}

void MessageWriter::PutRaw(std::span<const uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

std::span<const uint8_t> MessageReader::Take(size_t count) {
  // Comparing with remaining() instead of adding count to offset_ cannot overflow, even for a
  // forged huge count.
  if (count > remaining()) throw RpcFault(kStatusBadStubData);
  std::span<const uint8_t> taken = bytes_.subspan(offset_, count);
  offset_ += count;
  return taken;
}

uint16_t MessageReader::ReadU16() {
  std::span<const uint8_t> b = Take(2);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t MessageReader::ReadU32() {
  std::span<const uint8_t> b = Take(4);
  return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

std::string MessageReader::ReadText(size_t maxBytes) {
  const uint32_t length = ReadU32();
  // A length that fits in the buffer but passes the cap is still refused, e.g. 40000 bytes against
  // the default 32 KiB.
  if (length > maxBytes) throw RpcFault(kStatusBadStubData);
  std::span<const uint8_t> text = Take(length);
  // Any zero byte refuses the whole text, so a returned string never holds a NUL.
  if (std::find(text.begin(), text.end(), uint8_t{0}) != text.end()) {
    throw RpcFault(kStatusBadStubData);
  }
  return std::string(text.begin(), text.end());
}

std::span<const uint8_t> MessageReader::ReadBytesView(size_t maxBytes) {
  const uint32_t length = ReadU32();
  if (length > maxBytes) throw RpcFault(kStatusBadStubData);
  return Take(length);
}

std::vector<uint8_t> MessageReader::ReadBytes(size_t maxBytes) {
  std::span<const uint8_t> bytes = ReadBytesView(maxBytes);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

ContextHandle MessageReader::ReadHandle() {
  ContextHandle handle;
  // No length prefix: exactly 16 raw bytes, as PutHandle writes them.
  std::span<const uint8_t> bytes = Take(handle.size());
  std::copy(bytes.begin(), bytes.end(), handle.begin());
  return handle;
}

void MessageReader::ExpectEnd() const {
  if (remaining() != 0) throw RpcFault(kStatusBadStubData);
}

}  // namespace zov::platform::rpc

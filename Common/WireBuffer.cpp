#include "Common/WireBuffer.h"

#include "platform/Text.h"

namespace zov {
namespace {

Status Truncated(const char* what) {
  return Status::Error(win32::kInvalidData, std::string("wire buffer ends inside ") + what);
}

}  // namespace

size_t WireTextSize(std::string_view utf8) {
  return 2 * platform::Utf8ToUtf16(utf8).size() + 2;
}

WireWriter::WireWriter(size_t expectedBytes) { bytes_.reserve(expectedBytes); }

void WireWriter::PutU32(uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes_.push_back(static_cast<uint8_t>(value >> shift));
}

void WireWriter::PutI64(int64_t value) {
  const auto bits = static_cast<uint64_t>(value);
  for (int shift = 0; shift < 64; shift += 8) bytes_.push_back(static_cast<uint8_t>(bits >> shift));
}

void WireWriter::PutText(std::string_view utf8) {
  for (const char16_t unit : platform::Utf8ToUtf16(utf8)) {
    bytes_.push_back(static_cast<uint8_t>(unit & 0xFF));
    bytes_.push_back(static_cast<uint8_t>(unit >> 8));
  }
  bytes_.push_back(0);
  bytes_.push_back(0);
}

void WireWriter::PutBytes(WireView bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }

Result<uint32_t> WireReader::ReadU32() {
  if (remaining() < 4) return Truncated("a 32-bit number");
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes_[offset_ + static_cast<size_t>(i)];
  offset_ += 4;
  return value;
}

Result<int64_t> WireReader::ReadI64() {
  if (remaining() < 8) return Truncated("a 64-bit number");
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | bytes_[offset_ + static_cast<size_t>(i)];
  offset_ += 8;
  return static_cast<int64_t>(bits);
}

Result<std::string> WireReader::ReadText() {
  std::u16string utf16;
  size_t at = offset_;
  for (;;) {
    if (bytes_.size() - at < 2) return Truncated("a text (no NUL)");
    const auto unit = static_cast<char16_t>(bytes_[at] | (bytes_[at + 1] << 8));
    at += 2;
    if (unit == 0) break;
    utf16 += unit;
  }
  Result<std::string> utf8 = platform::Utf16ToUtf8(utf16);
  if (!utf8) return Status::Error(win32::kInvalidData, utf8.status().message());
  offset_ = at;
  return utf8;
}

Result<WireView> WireReader::ReadBytes(size_t count) {
  if (remaining() < count) return Truncated("a byte run");
  const WireView bytes = bytes_.subspan(offset_, count);
  offset_ += count;
  return bytes;
}

}  // namespace zov

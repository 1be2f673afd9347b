#include "Common/WireBuffer.h"

#include <algorithm>

#include "platform/LargeMemory.h"
#include "platform/Text.h"

namespace zov {
namespace {

Status Truncated(const char* what) {
  return Status::Error(win32::kInvalidData, std::string("wire buffer ends inside ") + what);
}

// Most names, dates, SIDs and descriptors are ASCII. An ASCII byte is its own
// UTF-16 code unit both ways, so those texts skip the general conversion (and
// its temporary strings); the result is the same byte for byte.
bool IsAscii(std::string_view utf8) {
  return std::all_of(utf8.begin(), utf8.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

size_t WireTextSize(std::string_view utf8) {
  if (IsAscii(utf8)) return 2 * utf8.size() + 2;
  return 2 * platform::Utf8ToUtf16(utf8).size() + 2;
}

WireWriter::WireWriter(size_t expectedBytes) { own_.reserve(expectedBytes); }

uint8_t* WireWriter::Append(size_t count) {
  const size_t at = bytes_->size();
  // Grown by doubling as a vector grows, but through ReserveBytes, so that
  // a large buffer's new storage is advised before the copy touches it.
  if (count > bytes_->capacity() - at) {
    platform::ReserveBytes(*bytes_, std::max(at + count, 2 * bytes_->capacity()));
  }
  bytes_->resize(at + count);
  return bytes_->data() + at;
}

void WireWriter::PutU32(uint32_t value) { StoreU32(Append(4), value); }

void WireWriter::PutI64(int64_t value) { StoreI64(Append(8), value); }

void WireWriter::PutText(std::string_view utf8) { StoreText(Append(WireTextSize(utf8)), utf8); }

void WireWriter::PutBytes(WireView bytes) {
  if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), Append(bytes.size()));
}

uint8_t* StoreU32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
  return out + 4;
}

uint8_t* StoreI64(uint8_t* out, int64_t value) {
  const auto bits = static_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
  return out + 8;
}

uint8_t* StoreText(uint8_t* out, std::string_view utf8) {
  if (IsAscii(utf8)) {
    for (const char c : utf8) {
      *out++ = static_cast<uint8_t>(c);
      *out++ = 0;
    }
  } else {
    for (const char16_t unit : platform::Utf8ToUtf16(utf8)) {
      *out++ = static_cast<uint8_t>(unit & 0xFF);
      *out++ = static_cast<uint8_t>(unit >> 8);
    }
  }
  out[0] = 0;
  out[1] = 0;
  return out + 2;
}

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
  // Find the NUL first, noting whether every unit is ASCII on the way.
  const uint8_t* const start = bytes_.data() + offset_;
  const size_t units = remaining() / 2;
  size_t length = 0;
  bool ascii = true;
  for (;; ++length) {
    if (length == units) return Truncated("a text (no NUL)");
    const uint8_t low = start[2 * length];
    const uint8_t high = start[2 * length + 1];
    if (low == 0 && high == 0) break;
    if (high != 0 || low >= 0x80) ascii = false;
  }
  std::string utf8;
  if (ascii) {
    utf8.resize(length);
    for (size_t i = 0; i < length; ++i) utf8[i] = static_cast<char>(start[2 * i]);
  } else {
    std::u16string utf16(length, u'\0');
    for (size_t i = 0; i < length; ++i) {
      utf16[i] = static_cast<char16_t>(start[2 * i] | (start[2 * i + 1] << 8));
    }
    Result<std::string> converted = platform::Utf16ToUtf8(utf16);
    if (!converted) return Status::Error(win32::kInvalidData, converted.status().message());
    utf8 = std::move(converted).value();
  }
  offset_ += 2 * length + 2;
  return utf8;
}

Result<WireView> WireReader::ReadBytes(size_t count) {
  if (remaining() < count) return Truncated("a byte run");
  const WireView bytes = bytes_.subspan(offset_, count);
  offset_ += count;
  return bytes;
}

}  // namespace zov

// Wire buffer: the little-endian byte forms that the system's records take on
// the wire (item records, item lists, folder summaries). WireWriter appends
// fixed-size numbers and NUL-terminated UTF-16LE texts; WireReader reads them
// back from a buffer that came from another process or machine and never reads
// past its end, whatever the bytes say.
//
// Numbers and texts are read byte by byte, so fields may sit at any offset.
// Texts are UTF-8 inside the programs and UTF-16LE on the wire (see
// platform/Text.h for names that are not valid UTF-8).
//
// Each writer and reader belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Status.h"

namespace zov {

using WireBytes = std::vector<uint8_t>;
using WireView = std::span<const uint8_t>;

// Bytes a text takes on the wire: 2 per UTF-16 code unit plus the 2-byte NUL.
size_t WireTextSize(std::string_view utf8);

class WireWriter {
 public:
  WireWriter() = default;
  // Reserves room for `expectedBytes` so that a record is built in one block.
  explicit WireWriter(size_t expectedBytes);
  // Appends to `target` in place (a reply under construction, say), which
  // must outlive the writer; Take() is then not used.
  explicit WireWriter(WireBytes& target) : bytes_(&target) {}
  WireWriter(const WireWriter&) = delete;
  WireWriter& operator=(const WireWriter&) = delete;

  void PutU32(uint32_t value);
  void PutI64(int64_t value);
  // The text as UTF-16LE code units, then a 2-byte NUL. A NUL inside the text
  // would end it early on the reader's side; callers never pass one.
  void PutText(std::string_view utf8);
  void PutBytes(WireView bytes);
  // Room for `count` more bytes at the end, for the caller to fill (with the
  // Store functions below); returns where they start. A record whose length
  // is known is written with one call.
  uint8_t* Append(size_t count);

  size_t size() const { return bytes_->size(); }
  // The bytes written so far; the writer is empty afterwards.
  WireBytes Take() { return std::move(*bytes_); }

 private:
  WireBytes own_;
  WireBytes* bytes_ = &own_;
};

// Each writes one value at `out` and returns the end of what it wrote:
// 4, 8 and WireTextSize(utf8) bytes.
uint8_t* StoreU32(uint8_t* out, uint32_t value);
uint8_t* StoreI64(uint8_t* out, int64_t value);
uint8_t* StoreText(uint8_t* out, std::string_view utf8);

class WireReader {
 public:
  explicit WireReader(WireView bytes) : bytes_(bytes) {}

  size_t offset() const { return offset_; }
  size_t remaining() const { return bytes_.size() - offset_; }

  // Each read fails with 13 (invalid data) when the buffer ends first, and
  // then leaves the reader where it was.
  Result<uint32_t> ReadU32();
  Result<int64_t> ReadI64();
  // A UTF-16LE text up to its 2-byte NUL, which must lie inside the buffer.
  // Also 13 when the text holds an unpaired surrogate it cannot carry.
  Result<std::string> ReadText();
  // The next `count` bytes as a view into the buffer.
  Result<WireView> ReadBytes(size_t count);

 private:
  WireView bytes_;
  size_t offset_ = 0;
};

}  // namespace zov

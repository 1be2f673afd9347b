// FilterMessage: the bytes of one message to the filter host's port, as the
// engine builds them and the host reads them. Layout, little-endian:
//   offset 0, 4 bytes: Command (a PortCommand)
//   offset 4, 4 bytes: reserved (zero)
//   offset 8, 8 bytes: Value (the size commands)
//   offset 16: Text, UTF-16 with a 16-bit NUL (the text commands); a single
//   16-bit NUL when the command carries no text
// A message is 24 + 2(n+1) bytes with a text of n characters, 24 without.
//
// Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zov {

enum class PortCommand : uint32_t {
  SetInclusionFilter = 0xBB000001,
  SetExclusionFilter = 0xBB000002,
  SetVersionedFileTypes = 0xBB000003,
  SetMaxVersionedFileSize = 0xBB000004,
  SetMaxDeletedFileSize = 0xBB000005,
  AddDeniedUserSid = 0xBB000006,
  RemoveDeniedUserSid = 0xBB000007,
};

inline constexpr size_t kFilterMessageTextOffset = 16;

// The bytes of a message (reserved and padding bytes zero). An empty text is
// still a text (26 bytes: it empties a list); no text (nullptr) is 24 bytes.
std::string BuildFilterMessage(PortCommand command, uint64_t value, const std::u16string* text);

}  // namespace zov

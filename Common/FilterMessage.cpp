// FilterMessage: building the message bytes.
#include "Common/FilterMessage.h"

namespace zov {

// The buffer starts all zero, so the reserved bytes, the NUL and the tail need no writes: text
// "ab" puts 'a',0,'b',0 at 16 to 19 in a 30-byte message.
std::string BuildFilterMessage(PortCommand command, uint64_t value, const std::u16string* text) {
  std::string bytes(text != nullptr ? 24 + 2 * (text->size() + 1) : 24, '\0');
  // The command is stored low byte first, and the value is stored the same way at offset 8.
  for (size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>(static_cast<uint32_t>(command) >> (8 * i));
  for (size_t i = 0; i < 8; ++i) bytes[8 + i] = static_cast<char>(value >> (8 * i));
  if (text != nullptr) {
    for (size_t i = 0; i < text->size(); ++i) {
      bytes[16 + 2 * i] = static_cast<char>((*text)[i] & 0xFF);
      bytes[17 + 2 * i] = static_cast<char>((*text)[i] >> 8);
    }
  }
  return bytes;
}

}  // namespace zov

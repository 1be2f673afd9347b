/*
 * Produces a random version-4 GUID as text: sixteen system random bytes, with the version nibble
 * of byte 6 and the variant bits of byte 8 forced, printed as 32 lower-case hex digits grouped
 * 8-4-4-4-12.
 */
#include "BinStore/GuidText.h"

#include <cstdint>
#include <cstdio>

#include "platform/Random.h"

namespace zov {

std::string MakeGuidText() {
  uint8_t bytes[16];
  if (!platform::FillRandomBytes(bytes, sizeof bytes).ok()) return std::string();
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4: random
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant

  // The 36 characters and the NUL fit in 40.
  char text[40];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7],
                bytes[8], bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14],
                bytes[15]);
  return text;
}

}  // namespace zov

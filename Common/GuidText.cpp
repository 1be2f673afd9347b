/*
 * Makes a random version-4 GUID as 36 lowercase hexadecimal characters in 8-4-4-4-12 groups.
 */
#include "Common/GuidText.h"

#include <sys/random.h>

#include <cerrno>

#include <cstdint>
#include <cstdio>

namespace zov {

std::string MakeGuidText() {
  uint8_t bytes[16];
  size_t filled = 0;
  // getrandom may return fewer bytes than asked for, so the loop keeps reading until all 16 are
  // filled.
  while (filled < sizeof bytes) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      // A signal interrupting the call is retried; any other failure yields an empty string
      // instead of a GUID from partial bytes.
      if (errno == EINTR) continue;
      return std::string();
    }
    filled += static_cast<size_t>(got);
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4: random
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant

  char text[40];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7],
                bytes[8], bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14],
                bytes[15]);
  return text;
}

}  // namespace zov

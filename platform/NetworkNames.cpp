/*
 * Checks typed names: IsIpAddressLiteral asks inet_pton to read IPv4 and then IPv6 syntax, and
 * IsHostNameSyntax walks the dot-separated labels by hand.
 */
#include "platform/NetworkNames.h"

#include <arpa/inet.h>

#include <string>

namespace zov::platform {

bool IsIpAddressLiteral(std::string_view text) {
  const std::string copy(text);
  // An embedded '\0' would make c_str end early, so inet_pton would see only a prefix of the text.
  if (copy.size() != text.size() || copy.find('\0') != std::string::npos) return false;
  unsigned char address[16];
  return inet_pton(AF_INET, copy.c_str(), address) == 1 ||
         inet_pton(AF_INET6, copy.c_str(), address) == 1;
}

bool IsHostNameSyntax(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  size_t start = 0;
  bool lastLabelAllDigits = false;
  // With <=, a trailing dot leads to one more pass with an empty label, so "a." is refused.
  while (start <= text.size()) {
    size_t end = text.find('.', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view label = text.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    bool allDigits = true;
    for (char c : label) {
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      const bool digit = c >= '0' && c <= '9';
      if (!letter && !digit && c != '-') return false;
      if (!digit) allDigits = false;
    }
    lastLabelAllDigits = allDigits;
    start = end + 1;
  }
  return !lastLabelAllDigits;
}

}  // namespace zov::platform

#include "driver/DbgPrint.h"

#include <cstdarg>
#include <cstdio>

namespace zov {

void DbgPrint(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
}

std::string LoggedName(std::string_view name) {
  std::string logged;
  logged.reserve(name.size());
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '\\') {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      logged += escape;
    } else {
      logged += c;
    }
  }
  return logged;
}

}  // namespace zov

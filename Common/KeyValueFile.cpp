/*
 * Reads one key from a "key=value" text file, trimming blanks and letting the last matching line
 * win.
 */
#include "Common/KeyValueFile.h"

#include <fstream>

namespace zov {

namespace {

std::string_view Trimmed(std::string_view text) {
  // The trimmed set includes '\r', so files with CRLF line ends give the same keys and values.
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::string> ReadKeyValue(const std::string& path, std::string_view key) {
  std::ifstream file(path);
  std::optional<std::string> value;
  std::string line;
  // A file that cannot be opened makes the first getline fail, so the result is nullopt.
  while (std::getline(file, line)) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string_view text(line);
    // The line is split at its first '=', so "a = b=c" gives key "a" the value "b=c".
    if (Trimmed(text.substr(0, equals)) == key) value = std::string(Trimmed(text.substr(equals + 1)));
  }
  return value;
}

}  // namespace zov

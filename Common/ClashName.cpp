/*
 * Splits file names at their extension and renders a stored delete time as a bracketed local-time
 * stamp, which together form the name given to a file whose name clashes with an existing one.
 */
#include "Common/ClashName.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "Common/DateText.h"

namespace zov {

std::pair<std::string, std::string> SplitExtension(std::string_view fileName) {
  // The last dot decides, so "archive.tar.gz" splits into "archive.tar" and ".gz", and "file."
  // into "file" and ".".
  const size_t dot = fileName.rfind('.');
  // A dot at 0 is part of the name, and a name without a dot keeps an empty extension.
  if (dot == std::string_view::npos || dot == 0) return {std::string(fileName), std::string()};
  return {std::string(fileName.substr(0, dot)), std::string(fileName.substr(dot))};
}

std::string BracketedDeleteTime(std::string_view deleteTime) {
  const uint64_t fileTime = ParseFileTimeText(deleteTime);
  // Zero is what the parser returns for text that is not a date, so no brackets are made for it.
  if (fileTime == 0) return std::string();
  const UnixTime moment = UnixTimeFromFileTime(fileTime);
  const time_t seconds = static_cast<time_t>(moment.seconds);
  const int milliseconds = static_cast<int>(moment.nanoseconds / 1000000);
  struct tm local {};
  // Converting the moment itself, rather than today, applies the offset that was in force on the
  // delete date.
  if (localtime_r(&seconds, &local) == nullptr) return std::string();
  char text[64];
  std::snprintf(text, sizeof text, "[%04d-%02d-%02d %02d-%02d-%02d-%03d]", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                milliseconds);
  return text;
}

}  // namespace zov

#include "client/QtText.h"

#include <algorithm>

#include "platform/Text.h"

namespace zov::client {

QString ToQString(std::string_view utf8) {
  // Plain ASCII, the common case, needs no decoding.
  const bool ascii = std::all_of(utf8.begin(), utf8.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return QString::fromLatin1(utf8.data(), static_cast<int>(utf8.size()));
  return QString::fromStdU16String(platform::Utf8ToUtf16(utf8));
}

std::string FromQString(const QString& text) {
  std::u16string utf16 = text.toStdU16String();
  Result<std::string> utf8 = platform::Utf16ToUtf8(utf16);
  if (utf8.ok()) return std::move(utf8).value();
  // Typed text with a stray surrogate: keep the rest, mark the stray unit.
  for (size_t i = 0; i < utf16.size(); ++i) {
    const char16_t unit = utf16[i];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    if (high && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      ++i;  // a valid pair
    } else if ((unit >= 0xD800 && unit <= 0xDFFF) && !(unit >= 0xDC80 && unit <= 0xDCFF)) {
      utf16[i] = 0xFFFD;
    }
  }
  utf8 = platform::Utf16ToUtf8(utf16);
  return utf8.ok() ? std::move(utf8).value() : text.toStdString();
}

}  // namespace zov::client

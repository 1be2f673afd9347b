// Text: UTF-8 inside the programs, UTF-16LE in the byte formats that cross a
// wire or a file (item wire buffer, folder summary, port messages, ObjectInfo
// records, XML on the wire).
//
// Linux names are bytes. A byte that is not part of valid UTF-8 travels as the
// lone surrogate U+DC80 + byte and comes back byte-exact; valid UTF-8 never
// holds a surrogate, so the mapping is unambiguous. Any other unpaired
// surrogate is malformed input and is refused, never replaced: two different
// names must never become one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Common/Status.h"

namespace zov::platform {

// UTF-8 (possibly invalid) to UTF-16; never fails.
std::u16string Utf8ToUtf16(std::string_view utf8);

// UTF-16 to UTF-8; U+DC80..U+DCFF become the raw byte they carry.
// Fails with 1783 (bad stub data) on any other unpaired surrogate.
Result<std::string> Utf16ToUtf8(std::u16string_view utf16);

// UTF-16 code units as little-endian bytes, and back (odd length: 13 invalid data).
std::string Utf16ToLittleEndianBytes(std::u16string_view utf16);
Result<std::u16string> LittleEndianBytesToUtf16(std::string_view bytes);

// Escapes the separator characters that a system text uses ('|' in criteria,
// ';' in pattern lists, '\n' in sub-folder lists) wherever a name enters such
// a text, and undoes it. A name without separators and without the escape
// character comes out unchanged.
std::string EscapeSeparators(std::string_view name, std::string_view separators);
std::string UnescapeSeparators(std::string_view escaped);

}  // namespace zov::platform

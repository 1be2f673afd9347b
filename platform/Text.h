// Text: UTF-8 inside the programs, UTF-16LE in the byte formats that cross a
// wire or a file (item wire buffer, folder summary, port messages, ObjectInfo
// records, XML on the wire); and the escaping of separator characters in the
// system's separated texts.
//
// Linux names are bytes. A byte that is not part of valid UTF-8 travels as the
// lone surrogate U+DC80 + byte and comes back byte-exact; valid UTF-8 never
// holds a surrogate, so the mapping is unambiguous. Any other unpaired
// surrogate is malformed input and is refused, never replaced: two different
// names must never become one.
//
// Separator escaping: a name may hold the characters that the system's texts
// use as separators ('|' between criteria pairs and remembered paths, ';'
// between patterns, a newline between sub-folders). Where a name enters such a
// text it is escaped with a backslash:
//     '\'  -> "\\"      (always, so that the escape itself is unambiguous)
//     '|'  -> "\|"      ';' -> "\;"      newline -> "\n" (backslash, letter n)
// Only the separators the caller names are escaped besides the backslash. A
// reader splits the text at unescaped separators first (SplitAtSeparators) and
// unescapes each piece last. Unescaping is lenient: a backslash followed by
// anything else (as typed by a user into a pattern list) stays a backslash.
//
// ASCII letter case: identifiers, keys and pattern texts that match without
// regard to case fold only 'A'..'Z' to 'a'..'z'; every other byte (UTF-8
// sequences included) stays as it is.
//
// All functions are pure and may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Status.h"

namespace zov::platform {

// UTF-8 (possibly invalid) to UTF-16; never fails. Each byte outside a valid,
// shortest-form UTF-8 sequence of a scalar value becomes U+DC00 + byte.
std::u16string Utf8ToUtf16(std::string_view utf8);

// UTF-16 to UTF-8; U+DC80..U+DCFF become the raw byte they carry. Fails with
// 1783 (bad stub data) on any other unpaired surrogate, and on carried bytes
// that would read back as valid UTF-8 (the text would then have two forms).
// Postcondition on success: Utf8ToUtf16(result) == utf16.
Result<std::string> Utf16ToUtf8(std::u16string_view utf16);

// UTF-16 code units as little-endian bytes, and back (odd length: 13 invalid data).
std::string Utf16ToLittleEndianBytes(std::u16string_view utf16);
Result<std::u16string> LittleEndianBytesToUtf16(std::string_view bytes);

// A text as one log line: control characters (below 0x20, and 0x7F) and
// the backslash become "\\xNN", so a name with a newline or a terminal
// escape cannot forge or hide lines of a log. Printable text is unchanged.
std::string EscapeControlCharacters(std::string_view text);

// The characters EscapeSeparators can escape: '|', ';' and newline.
inline constexpr std::string_view kEscapableSeparators = "|;\n";

// Escapes every backslash, and every character of `separators` (a subset of
// kEscapableSeparators; others are ignored), as described above. A name
// without those characters and without a backslash comes out unchanged.
std::string EscapeSeparators(std::string_view name, std::string_view separators);

// Undoes EscapeSeparators: "\\" "\|" "\;" give the character, "\n" a newline;
// any other backslash is kept as it is.
std::string UnescapeSeparators(std::string_view escaped);

// Splits `text` at every separator of `separators` that is not escaped. The
// pieces stay escaped (so they can be split again at another separator);
// unescape each with UnescapeSeparators. "a;b;" gives "a", "b", "".
std::vector<std::string> SplitAtSeparators(std::string_view text,
                                           std::string_view separators);

// `c`, or its lower-case letter when it is 'A'..'Z'.
char AsciiLower(char c);
// `text` with every 'A'..'Z' made lower case.
std::string AsciiLower(std::string_view text);
// True when `a` and `b` are equal once their ASCII letters are lower case.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);
// True when `text` begins with `prefix`, ASCII letters compared as above.
bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix);

// The code points of a UTF-8 name in the simple upper case of the C.UTF-8
// locale, whatever the process's own locale is; a byte that is not part of
// valid UTF-8 becomes U+DC80 + byte and matches only itself. This is the one
// case folding of the pattern lists (folders and file types match without
// regard to case).
std::u32string UpperCaseCodePoints(std::string_view utf8);

// The wildcard match of a pattern list: "*" matches any run of code points,
// "?" exactly one, anything else itself. Both sides are upper-cased already
// (UpperCaseCodePoints), so the match ignores case.
bool IsNameInExpression(std::u32string_view expression, std::u32string_view name);

}  // namespace zov::platform

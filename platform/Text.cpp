/*
 * Converts between UTF-8 and UTF-16 so that any byte string makes a round trip. A byte of 0x80 or
 * above that does not start a valid sequence is carried as one unit in U+DC80–U+DCFF, and
 * Utf16ToUtf8 turns such units back into bytes, refusing any form that would not convert back to
 * itself. The file also escapes and splits separator-delimited text and folds ASCII case. It
 * upper-cases code points and matches them against "*" and "?" patterns. It escapes control
 * characters as well.
 */
#include "platform/Text.h"

#include <locale.h>
#include <wctype.h>

namespace zov::platform {
namespace {

// Carried bytes are always 0x80 or above because ValidSequenceLength accepts every byte below
// 0x80. For example, byte 0xFF becomes U+DCFF.
constexpr char16_t kCarriedByteBase = 0xDC00;  // a carried byte b is U+DC00 + b (b >= 0x80)
constexpr char kEscape = '\\';

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the valid, shortest-form UTF-8 sequence of a scalar value at the
// start of `rest`, or 0 when the first byte does not start one.
size_t ValidSequenceLength(std::string_view rest) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(rest[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length;
  // Some lead bytes narrow the second byte's range. E0 needs A0 or more, so E0 80 80 (an overlong
  // form) is refused. ED needs 9F or less, so ED A0 80 (a surrogate) is refused. C0, C1 and F5–FF
  // never start a sequence.
  unsigned char secondMin = 0x80, secondMax = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) secondMin = 0xA0;  // no overlong forms
    if (lead == 0xED) secondMax = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) secondMin = 0x90;  // no overlong forms
    if (lead == 0xF4) secondMax = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut short at the end returns 0, so its lead byte is carried alone and the following
  // bytes are examined one at a time.
  if (rest.size() < length) return 0;
  if (byte(1) < secondMin || byte(1) > secondMax) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!IsContinuation(byte(i))) return 0;
  }
  return length;
}

// Expects a sequence already accepted by ValidSequenceLength. For example, C3 A9 gives (0x03 << 6)
// | 0x29 = 0xE9.
char32_t DecodeSequence(std::string_view sequence) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(sequence[i]); };
  switch (sequence.size()) {
    case 1: return byte(0);
    case 2: return (char32_t(byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3: return (char32_t(byte(0) & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
      return (char32_t(byte(0) & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) |
             (char32_t(byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
}

// For example, U+20AC gives E2 82 AC.
void AppendUtf8(char32_t scalar, std::string& out) {
  if (scalar < 0x80) {
    out += static_cast<char>(scalar);
  } else if (scalar < 0x800) {
    out += static_cast<char>(0xC0 | (scalar >> 6));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  } else if (scalar < 0x10000) {
    out += static_cast<char>(0xE0 | (scalar >> 12));
    out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (scalar >> 18));
    out += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  }
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
// Carried bytes lie inside the low-surrogate range, so Utf16ToUtf8 tests this before
// IsLowSurrogate. Otherwise a carried byte would be refused as an unpaired low surrogate.
bool IsCarriedByte(char16_t unit) { return unit >= 0xDC80 && unit <= 0xDCFF; }

Status BadText(const char* why) {
  return Status::Error(win32::kRpcBadStubData, std::string("malformed UTF-16 text: ") + why);
}

// The character an escape sequence "\x" stands for, or 0 when "\x" is not one.
char Unescaped(char x) {
  switch (x) {
    case '\\': return '\\';
    case '|': return '|';
    case ';': return ';';
    case 'n': return '\n';
    default: return 0;
  }
}

}  // namespace

// Never fails, because every byte maps to some unit. Each byte yields at most one unit (four bytes
// yield a pair), so the input size is enough to reserve.
std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string utf16;
  utf16.reserve(utf8.size());
  size_t at = 0;
  while (at < utf8.size()) {
    const size_t length = ValidSequenceLength(utf8.substr(at));
    if (length == 0) {
      utf16 += static_cast<char16_t>(kCarriedByteBase + static_cast<unsigned char>(utf8[at]));
      ++at;
      continue;
    }
    const char32_t scalar = DecodeSequence(utf8.substr(at, length));
    if (scalar < 0x10000) {
      utf16 += static_cast<char16_t>(scalar);
    } else {
      // For example, U+1F600 has offset 0xF600, giving high D800 + 0x3D = D83D and low DC00 +
      // 0x200 = DE00.
      const char32_t offset = scalar - 0x10000;
      utf16 += static_cast<char16_t>(0xD800 + (offset >> 10));
      utf16 += static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
    }
    at += length;
  }
  return utf16;
}

Result<std::string> Utf16ToUtf8(std::u16string_view utf16) {
  std::string utf8;
  // A unit outside a pair yields at most three bytes, and a pair yields four bytes for two units.
  utf8.reserve(utf16.size() * 3);
  bool carriesBytes = false;
  for (size_t at = 0; at < utf16.size(); ++at) {
    const char16_t unit = utf16[at];
    if (IsHighSurrogate(unit)) {
      if (at + 1 >= utf16.size() || !IsLowSurrogate(utf16[at + 1])) {
        return BadText("unpaired high surrogate");
      }
      const char32_t scalar =
          0x10000 + ((char32_t(unit - 0xD800) << 10) | char32_t(utf16[at + 1] - 0xDC00));
      AppendUtf8(scalar, utf8);
      ++at;
    } else if (IsCarriedByte(unit)) {
      utf8 += static_cast<char>(unit - kCarriedByteBase);
      carriesBytes = true;
    } else if (IsLowSurrogate(unit)) {
      return BadText("unpaired low surrogate");
    } else {
      AppendUtf8(unit, utf8);
    }
  }
  // Carried bytes that join into valid UTF-8 would read back as other
  // characters: the same name would then have two UTF-16 forms.
  if (carriesBytes && Utf8ToUtf16(utf8) != utf16) {
    return BadText("carried bytes form valid UTF-8");
  }
  return utf8;
}

// Writes the low byte first, so U+00E9 becomes E9 00.
std::string Utf16ToLittleEndianBytes(std::u16string_view utf16) {
  std::string bytes;
  bytes.reserve(utf16.size() * 2);
  for (const char16_t unit : utf16) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

Result<std::u16string> LittleEndianBytesToUtf16(std::string_view bytes) {
  // Text of an odd byte length is refused rather than having its last byte dropped.
  if (bytes.size() % 2 != 0) {
    return Status::Error(win32::kInvalidData, "UTF-16LE text of an odd number of bytes");
  }
  std::u16string utf16(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < utf16.size(); ++i) {
    utf16[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return utf16;
}

// A backslash is always doubled. A character is escaped only if it is in both kEscapableSeparators
// and `separators`, and a newline is written as "\n". For example, "a|b" with separators "|"
// becomes "a\|b", which UnescapeSeparators turns back.
std::string EscapeSeparators(std::string_view name, std::string_view separators) {
  std::string escaped;
  escaped.reserve(name.size());
  for (const char c : name) {
    const bool isSeparator = kEscapableSeparators.find(c) != std::string_view::npos &&
                             separators.find(c) != std::string_view::npos;
    if (c == kEscape) {
      escaped += "\\\\";
    } else if (isSeparator) {
      escaped += kEscape;
      escaped += c == '\n' ? 'n' : c;
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// A backslash before an unrecognised character, or at the very end, is kept literally: "a\x" stays
// "a\x".
std::string UnescapeSeparators(std::string_view escaped) {
  std::string name;
  name.reserve(escaped.size());
  for (size_t at = 0; at < escaped.size(); ++at) {
    if (escaped[at] == kEscape && at + 1 < escaped.size()) {
      if (const char c = Unescaped(escaped[at + 1])) {
        name += c;
        ++at;
        continue;
      }
    }
    name += escaped[at];
  }
  return name;
}

// Escape sequences are stepped over, so an escaped separator stays in its piece, still escaped.
// The pieces are not unescaped. There is always at least one piece: "" gives one empty piece and
// "a||b" gives "a", "", "b".
std::vector<std::string> SplitAtSeparators(std::string_view text, std::string_view separators) {
  std::vector<std::string> pieces;
  size_t pieceStart = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] == kEscape && at + 1 < text.size() && Unescaped(text[at + 1])) {
      ++at;  // an escape sequence is never a separator
    } else if (separators.find(text[at]) != std::string_view::npos) {
      pieces.emplace_back(text.substr(pieceStart, at - pieceStart));
      pieceStart = at + 1;
    }
  }
  pieces.emplace_back(text.substr(pieceStart));
  return pieces;
}

// Changes only A–Z, so UTF-8 bytes pass through unchanged.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = AsciiLower(c);
  return lower;
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         EqualIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

// Returns code points rather than UTF-8. Invalid bytes become carried values just as in
// Utf8ToUtf16. The locale is created once on first call. If it could not be created, non-ASCII
// code points are kept as decoded.
std::u32string UpperCaseCodePoints(std::string_view utf8) {
  static const locale_t utf8Locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  std::u32string upper;
  upper.reserve(utf8.size());
  size_t at = 0;
  while (at < utf8.size()) {
    // ASCII, most of every path, maps as in any locale, without the call.
    const unsigned char byte = static_cast<unsigned char>(utf8[at]);
    if (byte < 0x80) {
      upper.push_back(byte >= 'a' && byte <= 'z' ? byte - ('a' - 'A') : byte);
      ++at;
      continue;
    }
    const size_t length = ValidSequenceLength(utf8.substr(at));
    if (length == 0) {
      upper.push_back(kCarriedByteBase + static_cast<unsigned char>(utf8[at]));
      ++at;
      continue;
    }
    const char32_t c = DecodeSequence(utf8.substr(at, length));
    if (utf8Locale == nullptr) {
      upper.push_back(c < 0x80 ? static_cast<char32_t>(towupper(c)) : c);
    } else {
      upper.push_back(static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8Locale)));
    }
    at += length;
  }
  return upper;
}

// Each "*" matches any run, including an empty one, and each "?" matches one code point. On a
// mismatch, the search goes back to the latest "*" and lets it absorb one more name character. For
// "*.txt" against "a.txt", "." fails against "a", so the star takes "a" and the rest matches. Code
// points compare exactly.
bool IsNameInExpression(std::u32string_view expression, std::u32string_view name) {
  size_t e = 0, n = 0;
  size_t starAt = std::u32string_view::npos, resumeAt = 0;
  while (n < name.size()) {
    // The pattern's "*" is always the wildcard, also against a "*" in the
    // name: taken as a plain character it would leave nothing to go back to.
    if (e < expression.size() && expression[e] == U'*') {
      starAt = e++;
      resumeAt = n;
    } else if (e < expression.size() && (expression[e] == U'?' || expression[e] == name[n])) {
      ++e;
      ++n;
    } else if (starAt != std::u32string_view::npos) {
      e = starAt + 1;
      n = ++resumeAt;
    } else {
      return false;
    }
  }
  while (e < expression.size() && expression[e] == U'*') ++e;
  return e == expression.size();
}

// Control bytes, DEL and the backslash become \xHH, so a newline becomes "\x0a". Escaping the
// backslash keeps a literal "\x0a" in the text distinct from an escaped byte. Bytes of 0x80 and
// above pass through.
std::string EscapeControlCharacters(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '\\') {
      static constexpr char kHex[] = "0123456789abcdef";
      escaped += "\\x";
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 0xF];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace zov::platform

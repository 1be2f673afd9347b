/*
 * Checks the text helpers in four groups. The first is the UTF-8/UTF-16 codec, which carries each
 * byte outside valid UTF-8 as a low surrogate so any byte string survives a round trip. The others
 * are the little-endian byte form of UTF-16, backslash escaping and splitting at chosen
 * separators, and case folding limited to ASCII letters. Fixed tables give exact expectations. Two
 * seeded random loops check that any bytes round-trip, and that every UTF-16 text the encoder
 * accepts is exactly what the decoder would produce from those bytes.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/Text.h"

namespace zov::platform {
namespace {

// One table row. The label tags failures through SCOPED_TRACE, and the two strings must map onto
// each other in both directions.
struct CodecCase {
  const char* label;
  std::string utf8;
  std::u16string utf16;
};

// Valid UTF-8 becomes its characters; every byte outside a valid sequence
// becomes U+DC00 + byte.
TEST(TextCodec, ConvertsBothWaysByteExact) {
  // Each row is checked both ways, so each invalid byte must come back as that single byte: the
  // lone 0xE9 in "caf\xE9" becomes U+DCE9 and encodes back to 0xE9. Overlong forms, encoded
  // surrogates and values above U+10FFFF are carried byte by byte instead of being decoded.
  const CodecCase cases[] = {
      {"empty", "", u""},
      {"ascii", "report.txt", u"report.txt"},
      {"two-byte", "caf\xC3\xA9", u"caf\u00E9"},
      {"three-byte", "\xE6\x97\xA5", u"\u65E5"},
      {"non-BMP is two units", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
      {"highest scalar", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
      {"latin-1 byte", "caf\xE9", u"caf\xDCE9"},
      {"lone continuation", "\x80", u"\xDC80"},
      {"0xFF", "a\xFF" "b", u"a\xDCFF" u"b"},
      {"cut sequence at end", "\xE2\x82", u"\xDCE2\xDC82"},
      {"cut sequence before ascii", "\xE2\x82x", u"\xDCE2\xDC82x"},
      {"overlong slash", "\xC0\xAF", u"\xDCC0\xDCAF"},
      {"overlong three-byte", "\xE0\x80\xAF", u"\xDCE0\xDC80\xDCAF"},
      {"encoded surrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
      {"encoded carried byte", "\xED\xB2\x80", u"\xDCED\xDCB2\xDC80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
      {"invalid then valid", "\xC3\xC3\xA9", u"\xDCC3\u00E9"},
  };
  for (const CodecCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
    // ASSERT stops this row before *back is read from a failed Result.
    Result<std::string> back = Utf16ToUtf8(c.utf16);
    ASSERT_TRUE(back.ok()) << back.status().ToString();
    EXPECT_EQ(*back, c.utf8);
  }
}

// Only U+DC80..U+DCFF stand for carried bytes. Any other unpaired surrogate, or carried units that
// would decode as valid UTF-8, has no byte form, and each refusal reports the same status code.
TEST(TextCodec, RefusesSurrogatesItCannotCarry) {
  const std::pair<const char*, std::u16string> cases[] = {
      {"lone high", u"a\xD800" u"b"},
      {"high at end", u"a\xDBFF"},
      {"high before high", u"\xD800\xD800\xDC00"},
      {"low below carried range", u"\xDC7F"},
      {"low above carried range", u"\xDD00"},
      {"last low", u"\xDFFF"},
      // Two carried bytes that together are valid UTF-8 ("\xC3\xA9" is e-acute):
      // accepting them would give one name two UTF-16 forms.
      {"carried bytes forming a character", u"\xDCC3\xDCA9"},
  };
  for (const auto& [label, utf16] : cases) {
    SCOPED_TRACE(label);
    Result<std::string> utf8 = Utf16ToUtf8(utf16);
    ASSERT_FALSE(utf8.ok());
    EXPECT_EQ(utf8.status().code(), win32::kRpcBadStubData);
  }
}

TEST(TextCodec, AnyBytesRoundTripAndAcceptedUtf16IsCanonical) {
  // A fixed seed makes every failing input reproducible.
  std::mt19937 random(20240229);
  std::uniform_int_distribution<int> byte(0, 255);
  // Bytes drawn mostly from the interesting range so that valid and invalid
  // sequences mix.
  for (int round = 0; round < 20000; ++round) {
    // Lengths cycle through 0..11. Two rounds in three draw from 0x80..0xF7 (e.g. 0x80 + 200 %
    // 0x78 = 0xD0), the continuation and lead bytes; every third round draws any byte.
    std::string bytes(static_cast<size_t>(round % 12), '\0');
    for (char& b : bytes) b = static_cast<char>(round % 3 == 0 ? byte(random) : 0x80 + byte(random) % 0x78);
    Result<std::string> back = Utf16ToUtf8(Utf8ToUtf16(bytes));
    ASSERT_TRUE(back.ok()) << back.status().ToString();
    ASSERT_EQ(*back, bytes);
  }
  // 0xD7F0..0xE010 covers every surrogate plus a few ordinary units on either side.
  std::uniform_int_distribution<int> unit(0xD7F0, 0xE010);
  for (int round = 0; round < 20000; ++round) {
    std::u16string utf16(static_cast<size_t>(round % 6), u'\0');
    // Odd rounds use that wide range. Even rounds use only carried units 0xDC80..0xDCFF, which
    // often line up as valid UTF-8 and must then be refused.
    for (char16_t& u : utf16) u = static_cast<char16_t>(round % 2 ? unit(random) : 0xDC80 + byte(random) % 0x80);
    Result<std::string> utf8 = Utf16ToUtf8(utf16);
    // Refusal is allowed here. What is checked is that any accepted input is canonical: decoding
    // its bytes gives the same units back.
    if (utf8.ok()) {
      ASSERT_EQ(Utf8ToUtf16(*utf8), utf16);
    }
  }
}

TEST(TextCodec, LittleEndianBytes) {
  const std::u16string text = u"A\u00E9\xD83D\xDE00";
  // The explicit length 8 keeps the embedded NUL bytes. Each unit is written low byte first, so
  // U+D83D becomes 3D D8.
  const std::string bytes("A\0\xE9\0\x3D\xD8\x00\xDE", 8);
  EXPECT_EQ(Utf16ToLittleEndianBytes(text), bytes);
  Result<std::u16string> back = LittleEndianBytesToUtf16(bytes);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, text);

  // Three bytes cannot form whole 16-bit units, so the input is refused with kInvalidData.
  Result<std::u16string> odd = LittleEndianBytesToUtf16(std::string_view("A\0B", 3));
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.status().code(), win32::kInvalidData);
}

// The backslash is always escaped, even with no separators named, so unescaping stays unambiguous.
// A newline separator is written as a backslash followed by 'n', while a literal backslash-n in a
// name gets its backslash doubled instead.
TEST(SeparatorEscaping, EscapesOnlyTheNamedSeparatorsAndTheBackslash) {
  struct Case {
    std::string name;
    std::string separators;
    std::string escaped;
  } cases[] = {
      {"plain name.txt", "|;\n", "plain name.txt"},
      {"a|b", "|", "a\\|b"},
      {"a;b", "|", "a;b"},
      {"a;b|c", "|;", "a\\;b\\|c"},
      {"line\nbreak", "\n", "line\\nbreak"},
      {"back\\slash", "", "back\\\\slash"},
      {"ends in \\", "|", "ends in \\\\"},
      {"\\|", "|", "\\\\\\|"},
      {"\\n literally", "\n", "\\\\n literally"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapeSeparators(c.name, c.separators), c.escaped);
    EXPECT_EQ(UnescapeSeparators(c.escaped), c.name);
  }
}

TEST(SeparatorEscaping, SplitsOnlyAtUnescapedSeparatorsAndNestedTextsComeBack) {
  // A pattern list of names with ';', '|' and '\' inside, inside a '|' text.
  const std::vector<std::string> names = {"a;b", "c|d", "e\\", "\\;", ""};
  std::string list;
  // Each name is escaped for both ';' and '|' and followed by ';', so the list ends in a
  // separator.
  for (const std::string& name : names) list += EscapeSeparators(name, ";|") + ";";
  const std::string outer = "FileName:" + list + "|Recurse:FALSE|";

  // The split at '|' must skip the escaped '|' of "c|d". The trailing '|' yields the third, empty
  // piece.
  const std::vector<std::string> pairs = SplitAtSeparators(outer, "|");
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[1], "Recurse:FALSE");
  EXPECT_EQ(pairs[2], "");
  // substr(9) drops the nine characters of "FileName:".
  const std::vector<std::string> patterns =
      SplitAtSeparators(std::string_view(pairs[0]).substr(9), ";");
  // There is one piece more than there are names: the empty piece after the final ';'. The empty
  // name in the middle still counts as its own piece.
  ASSERT_EQ(patterns.size(), names.size() + 1);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(UnescapeSeparators(patterns[i]), names[i]);
  EXPECT_EQ(patterns.back(), "");
}

TEST(SeparatorEscaping, TypedBackslashesStayWhenNotAnEscape) {
  // A backslash before a character that needs no escape, or at the very end, is kept as typed.
  EXPECT_EQ(UnescapeSeparators("a\\b*"), "a\\b*");
  EXPECT_EQ(UnescapeSeparators("trailing\\"), "trailing\\");
  // Splitting honours an escaped separator but does not unescape it, so the piece keeps its
  // backslash.
  EXPECT_EQ(SplitAtSeparators("x\\;y;z", ";"), (std::vector<std::string>{"x\\;y", "z"}));
  EXPECT_EQ(SplitAtSeparators("x\\y;z", ";"), (std::vector<std::string>{"x\\y", "z"}));
}

// Only 'A'..'Z' fold: the letters' neighbours and every byte of a UTF-8
// sequence (here "É", "é" and a lone 0xC9) stay as they are.
TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  // '@', '[', '`' and '{' sit right beside the ASCII letter ranges and must stay unchanged.
  EXPECT_EQ(AsciiLower("@AZ[`az{ \xC3\x89\xC9 Volume{ABC}"), "@az[`az{ \xC3\x89\xC9 volume{abc}");
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Volume{ABC}", "vOLUME{abc}", true},
      {"", "", true},
      {"@", "`", false},
      {"[", "{", false},
      {"\xC3\x89", "\xC3\xA9", false},  // "É" and "é" differ
      {"abc", "abcd", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(EqualIgnoringAsciiCase(c.a, c.b), c.equal);
    // For these rows, starting-with gives the same answer as equality. The "abc"/"abcd" row is
    // false because the prefix is longer than the text.
    EXPECT_EQ(StartsWithIgnoringAsciiCase(c.a, c.b), c.equal);
  }
  // Only the prefix length is compared, without case. A text shorter than the prefix never starts
  // with it.
  EXPECT_TRUE(StartsWithIgnoringAsciiCase("SMB://host/share", "smb://"));
  EXPECT_FALSE(StartsWithIgnoringAsciiCase("smb:", "smb://"));
}
}  // namespace
}  // namespace zov::platform

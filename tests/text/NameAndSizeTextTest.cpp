/*
 * Checks text helpers against boundary tables: the stored name built from an id and a file name
 * within a byte limit, thousands-separated numbers and 1024-based byte sizes, random lower-case
 * version-4 GUID text, and splitting into and unique adding to string arrays.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "BinStore/GuidText.h"
#include "BinStore/StringArray.h"
#include "Common/SizeText.h"
#include "Common/StoredName.h"

namespace zov {
namespace {

// The limit is 250 bytes. The 17-byte id plus 229 x and ".txt" is 250 bytes and is kept whole,
// while 230 x gives 251 bytes and keeps only the id and ".txt". An extension is kept up to 250
// bytes with the id (17 + 1 + 232). Multi-byte names count bytes, not UTF-16 units: 77 three-byte
// characters plus "xx" is 233 bytes, making 250 with the id.
TEST(StoredName, KeepsNamesWithinTheByteLimit) {
  const std::string id17 = "{0123456789abcde}";  // 17 characters, the usual id
  const std::string cjk = "\xE6\x97\xA5";          // 3 bytes, 1 UTF-16 unit
  auto repeat = [](const std::string& piece, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
  };
  struct Case {
    const char* label;
    std::string fileName;
    std::string uniqueName;
    std::string stored;
  } cases[] = {
      {"short", "a.txt", id17, id17 + "a.txt"},
      {"250 bytes in all", repeat("x", 229) + ".txt", id17, id17 + repeat("x", 229) + ".txt"},
      {"251 bytes: id.ext", repeat("x", 230) + ".txt", id17, id17 + ".txt"},
      {"extension after the last dot", repeat("x", 240) + ".tar.gz", id17, id17 + ".gz"},
      {"long name ending in a dot", repeat("x", 240) + ".", id17, id17},
      {"long name without a dot", repeat("x", 240), id17, id17},
      {"extension at the limit", "a." + repeat("e", 232), id17, id17 + "." + repeat("e", 232)},
      {"extension one byte over", "a." + repeat("e", 233), id17, id17},
      // 80 CJK characters are 97 UTF-16 units with the id, but 257 bytes.
      {"multi-byte over the limit", repeat(cjk, 80), id17, id17},
      {"multi-byte at 249 bytes", repeat(cjk, 77) + "x", id17, id17 + repeat(cjk, 77) + "x"},
      {"multi-byte at 250 bytes", repeat(cjk, 77) + "xx", id17, id17 + repeat(cjk, 77) + "xx"},
      {"multi-byte at 251 bytes", repeat(cjk, 78), id17, id17},
      {"multi-byte extension", repeat("x", 240) + "." + repeat(cjk, 3), id17,
       id17 + "." + repeat(cjk, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string stored = MakeBoundedFileName(c.fileName, c.uniqueName);
    EXPECT_EQ(stored, c.stored);
    // Whatever the case, the stored name fits a 255-byte file name and still begins with the id.
    EXPECT_LE(stored.size(), 255u);
    EXPECT_TRUE(stored.starts_with(c.uniqueName));
  }
}

// Sizes below 1024 stay in bytes with separators. Larger ones use KB, MB or GB by powers of 1024,
// drop the decimals when whole and otherwise show truncated hundredths. For example, 1048575 is
// 1023 KB plus 1023 bytes, and 1023*100/1024 is 99.9, shown as .99 rather than rounded up. GB is
// the top unit, so 2^40 shows as 1,024 GB.
TEST(SizeText, NumbersAndByteSizes) {
  const std::pair<int64_t, const char*> numbers[] = {
      {0, "0"},        {999, "999"},         {1000, "1,000"},
      {1234567, "1,234,567"},                {-1, "-1"},
      {-1234, "-1,234"}, {INT64_MAX, "9,223,372,036,854,775,807"},
      {INT64_MIN, "-9,223,372,036,854,775,808"},
  };
  for (const auto& [number, text] : numbers) EXPECT_EQ(FormatNumberWithSeparators(number), text);

  // For UINT64_MAX, 2^64-1 over 2^30 is 17,179,869,183 with a remainder of 2^30-1, giving .99.
  const std::pair<uint64_t, const char*> sizes[] = {
      {0, "0 B"},
      {1023, "1,023 B"},
      {1024, "1 KB"},
      {1536, "1.50 KB"},
      {2048, "2 KB"},
      {1048575, "1,023.99 KB"},
      {1048576, "1 MB"},
      {1073741823, "1,023.99 MB"},
      {1610612736, "1.50 GB"},
      {1073741824ull * 1024, "1,024 GB"},
      // The hundredths come from the remainder: n x 100 would wrap here.
      {UINT64_MAX, "17,179,869,183.99 GB"},
  };
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(FormatByteSize(bytes), text) << bytes;
}

// The pattern requires version nibble 4 and a variant nibble of 8 to b. One hundred draws must all
// differ.
TEST(GuidText, IsANewLowerCaseVersion4Guid) {
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string guid = MakeGuidText();
    ASSERT_TRUE(std::regex_match(guid, shape)) << guid;
    EXPECT_TRUE(seen.insert(guid).second) << guid;
  }
}

// SplitString appends to the array, and nullopt clears it instead. Empty text yields one empty
// element, each delimiter character splits, and a trailing delimiter adds an empty element. The
// return value is the array's final size, so it is 3 when appending two to {"x"}.
TEST(StringArray, SplitsAndAddsExactly) {
  struct Case {
    const char* label;
    std::vector<std::string> before;
    std::optional<std::string_view> text;
    std::vector<std::string> after;
  } cases[] = {
      {"no text empties", {"x"}, std::nullopt, {}},
      {"empty text is one element", {}, "", {""}},
      {"no delimiter", {}, "abc", {"abc"}},
      {"trailing delimiter", {}, "a;b;", {"a", "b", ""}},
      {"only delimiters", {}, ";;", {"", "", ""}},
      {"any of the delimiters", {}, "a;b|c", {"a", "b", "c"}},
      {"appends", {"x"}, "a;b", {"x", "a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> array = c.before;
    EXPECT_EQ(SplitString(c.text, ";|", array), c.after.size());
    EXPECT_EQ(array, c.after);
  }

  // AddUniqueString compares case-sensitively, returns false only for an exact duplicate and keeps
  // insertion order.
  std::vector<std::string> folders;
  EXPECT_TRUE(AddUniqueString("/Docs/", folders));
  EXPECT_TRUE(AddUniqueString("/docs/", folders));  // names differ by case: two folders
  EXPECT_FALSE(AddUniqueString("/Docs/", folders));
  EXPECT_TRUE(AddUniqueString("ABC", folders));
  EXPECT_TRUE(AddUniqueString("abc", folders));
  EXPECT_EQ(folders, (std::vector<std::string>{"/Docs/", "/docs/", "ABC", "abc"}));
}

}  // namespace
}  // namespace zov

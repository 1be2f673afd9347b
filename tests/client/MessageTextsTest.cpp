// The pieces the client's messages share: codes, counts, sizes and the
// search note.
#include <gtest/gtest.h>

#include <memory>

#include "client/MessageTexts.h"

namespace zov::client {
namespace {

std::shared_ptr<const CBinListItem> Sized(int64_t size) {
  auto item = std::make_shared<CBinListItem>();
  item->FileSize = size;
  return item;
}

TEST(MessageTextsTest, CodesCountsSizesAndTheSearchNote) {
  // HexCode pads to eight lower-case hex digits after "0x".
  EXPECT_EQ(HexCode(5), "0x00000005");
  EXPECT_EQ(HexCode(0xC000000D), "0xc000000d");
  EXPECT_EQ(CountText(1234567), "1,234,567");
  // CountedText uses the singular only for 1, so 0 takes the plural, and counts are grouped by
  // commas as in CountText.
  EXPECT_EQ(CountedText(1, "file", "files"), "1 file");
  EXPECT_EQ(CountedText(0, "file", "files"), "0 files");
  EXPECT_EQ(CountedText(2500, "folder", "folders"), "2,500 folders");
  EXPECT_EQ(SizeText(-1), SizeText(0)) << "a size below 0 shows as 0";
  EXPECT_NE(SizeText(2048), SizeText(0));
  // A negative size counts as 0, so 100 + 0 + 23 = 123; an empty list sums to 0.
  EXPECT_EQ(TotalSize({Sized(100), Sized(-7), Sized(23)}), 123) << "a size below 0 counts as 0";
  EXPECT_EQ(TotalSize({}), 0);
  // The note appears only when the search text is not empty.
  EXPECT_EQ(SearchSuffix(""), "");
  EXPECT_EQ(SearchSuffix("FileName:*.txt|"), " (filtered by search)");
}

}  // namespace
}  // namespace zov::client

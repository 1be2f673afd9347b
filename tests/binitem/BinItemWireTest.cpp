/*
 * Tests the byte formats peers exchange: one CBinListItem record (eleven UTF-16LE texts, each
 * ending in a NUL, with the 64-bit file size after the third), a CBinItemList blob (each record
 * preceded by its 32-bit length, then an end marker) and the BinFolderSummary blob. Golden bytes
 * pin the layout; round trips check that every value, including bytes that are not UTF-8, comes
 * back unchanged. Damaged blobs are fed through ExactBuffer, so an over-read shows under
 * AddressSanitizer, in both reading modes: the all-or-nothing one and the one that keeps complete
 * records. A failed read must leave the target unchanged or empty.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Common/BinFolderSummary.h"
#include "Common/BinItemList.h"
#include "Common/BinListItem.h"
#include "platform/Text.h"

namespace zov {
namespace {

using Bytes = std::vector<uint8_t>;

// A heap block of exactly the buffer's size, so that AddressSanitizer reports
// any read past its end.
struct ExactBuffer {
  // The view points into block, so the ExactBuffer must outlive every read through it.
  explicit ExactBuffer(const Bytes& bytes)
      : block(std::make_unique<uint8_t[]>(bytes.size())), size(bytes.size()) {
    std::copy(bytes.begin(), bytes.end(), block.get());
  }
  WireView view() const { return WireView(block.get(), size); }
  std::unique_ptr<uint8_t[]> block;
  size_t size;
};

// Little-endian, low byte first: 30 becomes 1E 00 00 00.
void AppendU32(Bytes& bytes, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

// UTF-16LE of an ASCII text, with its NUL.
void AppendAsciiText(Bytes& bytes, std::string_view text) {
  for (char c : text) {
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(0);
  }
  bytes.push_back(0);
  bytes.push_back(0);
}

// The arguments follow the record order: UniqueName, FileName, DeleteTime, FileSize, ParentFolder,
// ProcessName, the four user texts, SDDL, VolumeName. VolumeName is empty, so this is an own item.
CBinListItem SampleItem(std::string fileName = "a.txt", int64_t size = 1234) {
  return CBinListItem("{1a}", std::move(fileName), "2015-03-07 18:04:59.020", size, "/Docs/",
                      "/usr/bin/rm", "S-1-22-1-1000", "ann", "host", "Ann Example",
                      "O:S-1-22-1-1000D:(A;;FA;;;S-1-22-1-1000)", "");
}

// Counts the UTF-16 units of the eleven texts, NULs excluded; a record is 2 bytes per unit plus 30
// (eleven 2-byte NULs and the 8-byte size).
size_t Utf16Units(const CBinListItem& item) {
  size_t units = 0;
  for (const std::string* text : {&item.UniqueName, &item.FileName, &item.DeleteTime,
                                  &item.ParentFolder, &item.ProcessName, &item.UserSID,
                                  &item.UserName, &item.UserDomain, &item.UserDisplay, &item.SDDL,
                                  &item.VolumeName}) {
    units += platform::Utf8ToUtf16(*text).size();
  }
  return units;
}

// Three empty texts take bytes 0 to 5, so the size starts at offset 6, low byte first; the eight
// remaining NULs fill bytes 14 to 29.
TEST(BinItemRecord, EmptyItemIsThirtyBytesWithItsSizeAtOffsetSix) {
  CBinListItem item;
  item.FileSize = 0x0102030405060708;
  const Bytes expected = {0, 0, 0, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0,
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(item.ToBuffer(), expected);
  EXPECT_EQ(item.RecordLength(), kEmptyItemRecordLength);
}

TEST(BinItemRecord, FieldsFollowInRecordOrder) {
  const CBinListItem item("{1}", "a", "T", -2, "/", "p", "S", "u", "d", "D", "X", "V");
  Bytes expected;
  AppendAsciiText(expected, "{1}");
  AppendAsciiText(expected, "a");
  AppendAsciiText(expected, "T");
  // Offset 16 is "{1}" (8 bytes) plus "a" and "T" (4 each); -2 in two's complement is FE followed
  // by seven FF.
  for (int i = 0; i < 8; ++i) expected.push_back(i == 0 ? 0xFE : 0xFF);  // -2, at offset 16
  for (const char* text : {"/", "p", "S", "u", "d", "D", "X", "V"}) AppendAsciiText(expected, text);
  EXPECT_EQ(item.ToBuffer(), expected);
}

// An empty list is four 0xFF bytes and nothing else.
TEST(BinItemBlob, GoldenListBytes) {
  CBinItemList empty;
  Result<WireBytes> emptyBlob = empty.ToBlob();
  ASSERT_TRUE(emptyBlob.ok());
  EXPECT_EQ(*emptyBlob, (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));

  CBinItemList list;
  list.Add(CBinListItem());
  list.Add(CBinListItem("{2}", "b", "", 1, "", "", "", "", "", "", "", ""));
  Bytes expected;
  // The first record is the default item: a length of 30, then 30 zero bytes.
  AppendU32(expected, 30);
  expected.resize(expected.size() + 30, 0);
  AppendU32(expected, 38);  // 30 + 2 x ("{2}" + "b")
  AppendAsciiText(expected, "{2}");
  AppendAsciiText(expected, "b");
  AppendAsciiText(expected, "");
  // FileSize 1 follows the empty DeleteTime text.
  for (int i = 0; i < 8; ++i) expected.push_back(i == 0 ? 1 : 0);
  for (int i = 0; i < 8; ++i) AppendAsciiText(expected, "");
  AppendU32(expected, kBinItemBlobEndMarker);
  Result<WireBytes> blob = list.ToBlob();
  ASSERT_TRUE(blob.ok());
  EXPECT_EQ(*blob, expected);
  // 80 bytes: two length prefixes with their records, then the 4-byte marker.
  EXPECT_EQ(blob->size(), 4 + 30 + 4 + 38 + 4u);
}

TEST(BinItemBlob, RoundTripKeepsEveryValueByteExact) {
  std::vector<CBinListItem> items;
  items.push_back(CBinListItem());
  // FileSize extremes, a non-BMP name, bytes that are not UTF-8, separators, a long name and a
  // hosted item with a newline in its folder.
  for (int64_t size : {int64_t{0}, int64_t{-1}, INT64_MAX, INT64_MIN}) items.push_back(SampleItem("s", size));
  items.push_back(SampleItem("\xF0\x9F\x98\x80 smile.txt"));          // a non-BMP character
  items.push_back(SampleItem("caf\xE9 latin-1.txt"));                 // a byte that is not UTF-8
  items.push_back(SampleItem("\xFF\xFE\xC3 \xED\xB2\x80.bin"));       // more of them
  items.push_back(SampleItem("back\\slash|bar;semi_under%pct'quote")); // separators and wildcards
  items.push_back(SampleItem(std::string(250, 'n')));
  CBinListItem hosted = SampleItem();
  hosted.ProcessName = std::string(kRemoteMachineProcessName);
  hosted.VolumeName = "Volume{01234567-89ab-cdef-0123-456789abcdef}";
  hosted.ParentFolder = "/dir with\nnewline/\xE9/";
  items.push_back(hosted);

  CBinItemList list;
  for (const CBinListItem& item : items) list.Add(item);
  Result<WireBytes> blob = list.ToBlob();
  ASSERT_TRUE(blob.ok());

  // Each record's length is 2 x its code units + 30.
  WireReader reader(*blob);
  for (const CBinListItem& item : items) {
    // Walks the blob by its length prefixes to check each record's declared size before the items
    // are read back.
    const uint32_t length = reader.ReadU32().value();
    EXPECT_EQ(length, 2 * Utf16Units(item) + 30) << item.FileName;
    ASSERT_TRUE(reader.ReadBytes(length).ok());
  }
  EXPECT_EQ(reader.ReadU32().value(), kBinItemBlobEndMarker);

  const ExactBuffer received(*blob);
  // Built with false, the list that holds borrowed pointers, yet after FromBlob it owns the items
  // it read.
  CBinItemList back(false);
  ASSERT_TRUE(back.FromBlob(received.view(), DamagedBlob::kRejectAll).ok());
  EXPECT_TRUE(back.OwnsItems());
  ASSERT_EQ(back.size(), items.size());
  for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(back[i], items[i]) << i;
}

// A listing of many items: the buffer grows past the size from which its
// storage is moved into large blocks, and the list read back takes its
// items in one reserved block, after which it grows in ordinary blocks.
TEST(BinItemBlob, LongListRoundTripsThroughLargeBuffers) {
  // Enough items to make the blob larger than 4 MiB.
  constexpr size_t kItems = 20000;
  const auto nth = [](size_t i) {
    // Every seventh name is not ASCII.
    const char* extension = i % 7 == 0 ? " \xC3\xA9.txt" : ".txt";
    CBinListItem item = SampleItem("report " + std::to_string(i) + extension, static_cast<int64_t>(i));
    item.UniqueName = "{" + std::to_string(i) + "}";
    return item;
  };
  WireBytes blob;
  // Streaming through the writer must give exactly the bytes of ToBlob over the same items.
  CBinItemBlobWriter writer(blob);
  for (size_t i = 0; i < kItems; ++i) writer.Add(nth(i));
  ASSERT_TRUE(writer.Finish().ok());
  ASSERT_GT(blob.size(), size_t{4} << 20);

  CBinItemList listed;
  for (size_t i = 0; i < kItems; ++i) listed.Add(nth(i));
  EXPECT_EQ(listed.ToBlob().value(), blob);

  CBinItemList back;
  ASSERT_TRUE(back.FromBlob(blob, DamagedBlob::kRejectAll).ok());
  ASSERT_EQ(back.size(), kItems);
  // Samples every 997th item plus the last, instead of comparing all 20000.
  for (size_t i = 0; i < kItems; i += 997) EXPECT_EQ(back[i], nth(i)) << i;
  EXPECT_EQ(back[kItems - 1], nth(kItems - 1));
  // An Add after reading must return the stored element at the next index and must leave the items
  // read earlier intact.
  CBinListItem& added = back.Add(nth(kItems));
  EXPECT_EQ(&back[kItems], &added);
  EXPECT_EQ(back[kItems - 1], nth(kItems - 1));
}

TEST(BinItemBlob, BorrowedSelectionWritesTheSameRecords) {
  CBinItemList owner;
  owner.Add(SampleItem("one"));
  CBinListItem& second = owner.Add(SampleItem("two"));
  // A non-owning list: AddBorrowed stores a pointer to the owner's item, and Clear drops only that
  // pointer, as the check of owner[1] shows.
  CBinItemList selection(false);
  selection.AddBorrowed(second);
  selection.Clear();  // forgets the pointer only
  selection.AddBorrowed(second);
  EXPECT_EQ(owner[1].FileName, "two");

  CBinItemList expected;
  expected.Add(SampleItem("two"));
  // A selection of borrowed items serializes the same bytes as an owning list with equal items.
  EXPECT_EQ(selection.ToBlob().value(), expected.ToBlob().value());
}

// Buffers a peer could send. Each is checked in both reading modes: the
// server drops the whole list, the client keeps the complete records before
// the damage.
TEST(BinItemBlob, HostileBuffersAreRefusedWithoutReadingPastTheEnd) {
  // One complete sample record; withRecords(n) builds n copies, each preceded by its length.
  const Bytes good = SampleItem().ToBuffer();
  auto withRecords = [&](size_t count) {
    Bytes bytes;
    for (size_t i = 0; i < count; ++i) {
      AppendU32(bytes, static_cast<uint32_t>(good.size()));
      bytes.insert(bytes.end(), good.begin(), good.end());
    }
    return bytes;
  };
  auto then = [](Bytes bytes, const Bytes& tail) {
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
  };
  auto u32 = [](uint32_t value) {
    Bytes bytes;
    AppendU32(bytes, value);
    return bytes;
  };
  // A length of 30 followed by 30 'x' bytes: the record holds no text terminator.
  Bytes noNul = u32(30);
  noNul.resize(34, 'x');
  // A 32-byte record whose UniqueName is the single unit D800, high surrogate alone, followed by
  // its NUL and empty texts.
  Bytes loneSurrogate = u32(32);
  loneSurrogate.insert(loneSurrogate.end(), {0x00, 0xD8});  // U+D800 as UniqueName
  loneSurrogate.resize(36, 0);
  Bytes shortSize = u32(30);  // three texts of 3 units each leave 6 bytes for the size
  for (int text = 0; text < 3; ++text) shortSize.insert(shortSize.end(), {'a', 0, 'b', 0, 'c', 0, 0, 0});
  shortSize.resize(34, 0);

  // Lengths below 30, odd lengths or beyond the data fail, as does a missing or cut marker; bytes
  // after the marker are ignored. completeRecords counts the whole good records before the damage.
  struct Case {
    const char* label;
    Bytes bytes;
    size_t completeRecords;  // records a client keeps
    bool valid;
  } cases[] = {
      {"nothing", {}, 0, false},
      {"three bytes", {0xFF, 0xFF, 0xFF}, 0, false},
      {"length 0", then(withRecords(1), u32(0)), 1, false},
      {"length 29", then(u32(29), Bytes(29, 0)), 0, false},
      {"odd length", then(u32(31), then(Bytes(31, 0), u32(kBinItemBlobEndMarker))), 0, false},
      {"length 0xFFFFFFFE", then(withRecords(2), u32(0xFFFFFFFE)), 2, false},
      {"length beyond the rest", then(withRecords(1), then(u32(100), Bytes(60, 0))), 1, false},
      {"text without NUL in its record", then(noNul, Bytes{0, 0, 0, 0}), 0, false},
      {"size beyond its record", then(shortSize, u32(kBinItemBlobEndMarker)), 0, false},
      {"bytes left in a record", then(u32(32), then(Bytes(32, 0), u32(kBinItemBlobEndMarker))), 0, false},
      {"unpaired surrogate", then(loneSurrogate, u32(kBinItemBlobEndMarker)), 0, false},
      {"no end marker", withRecords(2), 2, false},
      {"marker cut short", then(withRecords(1), {0xFF, 0xFF}), 1, false},
      {"zero tail after the marker", then(then(withRecords(1), u32(kBinItemBlobEndMarker)), Bytes(64, 0)), 1, true},
      {"count 0 list", u32(kBinItemBlobEndMarker), 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ExactBuffer received(c.bytes);

    // The stale item shows that a valid read replaces the list's contents and a failed one leaves
    // it empty.
    CBinItemList server;
    server.Add(SampleItem("stale"));
    const Status serverRead = server.FromBlob(received.view(), DamagedBlob::kRejectAll);
    EXPECT_EQ(serverRead.ok(), c.valid) << serverRead.ToString();

    CBinItemList client;
    const Status clientRead = client.FromBlob(received.view(), DamagedBlob::kKeepCompleteRecords);
    EXPECT_EQ(clientRead.ok(), c.valid);
    EXPECT_EQ(client.size(), c.completeRecords);
    // What the client keeps are exact copies of the good records.
    for (size_t i = 0; i < client.size(); ++i) EXPECT_EQ(client[i], SampleItem());

    if (c.valid) {
      EXPECT_EQ(server.size(), c.completeRecords);
    } else {
      EXPECT_EQ(serverRead.code(), win32::kInvalidData);
      EXPECT_TRUE(server.empty());
    }
  }
}

TEST(BinItemRecord, FailedReadLeavesTheItemUnchanged) {
  // Dropping the last byte cuts VolumeName's NUL in half, so the record ends inside a text.
  Bytes record = SampleItem("new").ToBuffer();
  record.pop_back();  // VolumeName loses half its NUL
  const ExactBuffer received(record);
  // A failed FromBuffer must give kInvalidData and keep every old value, "old" included.
  CBinListItem item = SampleItem("old");
  const Status read = item.FromBuffer(received.view());
  EXPECT_EQ(read.code(), win32::kInvalidData);
  EXPECT_EQ(item, SampleItem("old"));
}

TEST(BinFolderSummary, GoldenBytesAndRoundTrip) {
  BinFolderSummary summary;
  summary.FileCount = 1;
  summary.FolderCount = 2;
  summary.UserCount = 3;
  summary.ProcessCount = 4;
  summary.TotalFileSize = -5;
  summary.YoungestFile = "Y";
  summary.OldestFile = "";
  summary.SearchText = "S|";
  Bytes expected;
  // Five int64 numbers come first, low byte first, 40 bytes in all; -5 is FB followed by seven FF.
  for (int64_t number : {1, 2, 3, 4}) {
    expected.push_back(static_cast<uint8_t>(number));
    expected.resize(expected.size() + 7, 0);
  }
  expected.push_back(0xFB);
  expected.resize(expected.size() + 7, 0xFF);
  ASSERT_EQ(expected.size(), 40u);
  AppendAsciiText(expected, "Y");
  AppendAsciiText(expected, "");
  AppendAsciiText(expected, "S|");
  Result<WireBytes> blob = summary.ToBlob();
  ASSERT_TRUE(blob.ok());
  EXPECT_EQ(*blob, expected);
  // 40 bytes of numbers plus "Y" (4), "" (2) and "S|" (6): 52 bytes.
  EXPECT_EQ(blob->size(), 46u + 2 * 3);

  BinFolderSummary fresh;
  // A default summary is 40 zero bytes and three empty texts (6 bytes).
  EXPECT_EQ(fresh.ToBlob().value(), Bytes(46, 0));
  // Bytes that are not UTF-8 must come back unchanged, beside a character that needs two UTF-16
  // units.
  summary.YoungestFile = "\xE9\xF0\x9F\x98\x80";  // a carried byte and a non-BMP character
  const ExactBuffer received(summary.ToBlob().value());
  ASSERT_TRUE(fresh.FromBlob(received.view()).ok());
  EXPECT_EQ(fresh, summary);
}

TEST(BinFolderSummary, ShortOrMalformedBlobsLeaveTheSummaryUnchanged) {
  BinFolderSummary source;
  source.SearchText = "FileName:*.txt;|";
  const Bytes good = source.ToBlob().value();
  // Keeps the first `size` bytes of the good blob.
  auto cut = [&](size_t size) { return Bytes(good.begin(), good.begin() + static_cast<long>(size)); };
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes noFinalNul = cut(good.size() - 2);
  noFinalNul.insert(noFinalNul.end(), {'x', 0});
  // Cut inside the numbers, numbers with no texts, an odd length, a last text without NUL and one
  // byte too many all fail.
  const std::pair<const char*, Bytes> cases[] = {
      {"empty", {}},
      {"numbers cut", cut(39)},
      {"numbers only", cut(40)},
      {"odd", cut(45)},
      {"last NUL missing", noFinalNul},
      {"byte left over", trailing},
  };
  for (const auto& [label, bytes] : cases) {
    SCOPED_TRACE(label);
    const ExactBuffer received(bytes);
    BinFolderSummary summary;
    summary.FileCount = 7;
    const Status read = summary.FromBlob(received.view());
    EXPECT_EQ(read.code(), win32::kInvalidData);
    // FileCount 7 and an empty SearchText show that nothing of a failed read was kept.
    EXPECT_EQ(summary.FileCount, 7);
    EXPECT_EQ(summary.SearchText, "");
  }
}

}  // namespace
}  // namespace zov

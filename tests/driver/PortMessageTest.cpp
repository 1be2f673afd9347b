/*
 * Checks the byte frames sent over the filter port and how PortMessage applies them to a
 * DriverData. Helpers build frames through BuildFilterMessage, or by hand for command codes that
 * have no PortCommand. The first test pins the frame layout byte by byte. The second feeds one
 * DriverData a series of malformed frames, which must each be refused without touching any list,
 * and then valid frames whose effects build on one another.
 */
#include "driver/PortMessage.h"

#include <gtest/gtest.h>

namespace zov {
namespace {

namespace ntstatus = platform::filter::ntstatus;

// A text frame carries no value, so 0 is passed; ValueMessage passes nullptr for the text instead.
std::string TextMessage(PortCommand command, const std::u16string& text) {
  return BuildFilterMessage(command, 0, &text);
}
std::string ValueMessage(PortCommand command, uint64_t value) { return BuildFilterMessage(command, value, nullptr); }
// Makes a 24-byte zeroed frame, the size of a value frame, with the command stored little-endian
// in its first four bytes: 0xBB000001 becomes 01 00 00 BB.
std::string RawCommand(uint32_t command) {
  std::string bytes(24, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(command >> (8 * i));
  return bytes;
}

TEST(PortMessage, LayoutOfTheEngineMessages) {
  std::u16string empty, ab = u"AB;";
  // A value frame is a 16-byte header plus 8 zero bytes. A text frame is the header, the UTF-16
  // text, a two-byte NUL and the same 8 zero bytes, so empty text gives 16+2+8 = 26 and "AB;"
  // gives 16+6+2+8 = 32.
  EXPECT_EQ(ValueMessage(PortCommand::SetMaxVersionedFileSize, 1).size(), 24u);
  EXPECT_EQ(TextMessage(PortCommand::SetInclusionFilter, empty).size(), 26u);
  const std::string message = TextMessage(PortCommand::SetInclusionFilter, ab);
  const std::string expected("\x01\x00\x00\xBB" "\0\0\0\0" "\0\0\0\0\0\0\0\0"
                             "A\0B\0;\0\0\0" "\0\0\0\0\0\0\0\0", 32);
  EXPECT_EQ(message, expected);
  const std::string value = ValueMessage(PortCommand::SetMaxDeletedFileSize, 0x0102030405060708ull);
  // The header holds the command code, four zero bytes, then the value little-endian at offset 8:
  // 0x0102030405060708 is stored as 08 07 … 01.
  EXPECT_EQ(value.substr(0, 16), std::string("\x05\x00\x00\xBB\0\0\0\0\x08\x07\x06\x05\x04\x03\x02\x01", 16));
}

TEST(PortMessage, EachFrameChangesTheStateOrIsRefusedUntouched) {
  DriverData driver;
  // One pattern, so /keep/a matches; every refused case below is checked against this state.
  ASSERT_EQ(driver.InclusionList.SetPatternList("/keep/*;"), ntstatus::kSuccess);
  struct Case {
    std::string name;
    std::string frame;
    NtStatus status;
  };
  // A text command whose UTF-16 text runs to the end of the frame.
  const std::string noNul = RawCommand(0xBB000001).substr(0, 16) + std::string("/\0x\0", 4);
  const Case cases[] = {
      {"unknown 0", RawCommand(0), ntstatus::kInvalidParameter},
      {"unknown below", RawCommand(0xBB000000), ntstatus::kInvalidParameter},
      {"unknown above", RawCommand(0xBB000008), ntstatus::kInvalidParameter},
      {"15-byte value frame", ValueMessage(PortCommand::SetMaxVersionedFileSize, 5).substr(0, 15),
       ntstatus::kInvalidParameter},
      {"text without NUL", noNul, ntstatus::kInvalidParameter},
      {"odd length", TextMessage(PortCommand::SetInclusionFilter, u"/x/*;") + "z", ntstatus::kInvalidParameter},
      {"lone surrogate", TextMessage(PortCommand::SetInclusionFilter, std::u16string(1, char16_t(0xD800))),
       ntstatus::kInvalidParameter},
      // A NUL inside the list: read up to it, the host would hold another list.
      {"NUL inside an entry", TextMessage(PortCommand::SetInclusionFilter, std::u16string(u"/a/*\0/b;/c/*;", 13)),
       ntstatus::kInvalidParameter},
      {"NUL between entries", TextMessage(PortCommand::SetInclusionFilter, std::u16string(u"/a/*;\0/c/*;", 12)),
       ntstatus::kInvalidParameter},
      {"NUL inside a user SID", TextMessage(PortCommand::AddDeniedUserSid, std::u16string(u"S-1-22-1-5\0" "0", 12)),
       ntstatus::kInvalidParameter},
      {"bytes after the padding", TextMessage(PortCommand::SetInclusionFilter, u"/a/*;") + std::string("x\0", 2),
       ntstatus::kInvalidParameter},
  };
  // All cases share one DriverData, so a case that changed it would also fail the checks of every
  // case after it.
  for (const Case& c : cases) {
    EXPECT_EQ(PortMessage(driver, c.frame), c.status) << c.name;
    EXPECT_TRUE(driver.InclusionList.MatchPatternList(platform::filter::MakeFileNameInformation("/keep", "/a"))) << c.name << " changed the list";
    EXPECT_EQ(driver.InclusionList.Count(), 1u) << c.name << " changed the list";
    EXPECT_EQ(driver.DenyList.Count(), 0u) << c.name << " changed the deny list";
  }

  EXPECT_EQ(PortMessage(driver, TextMessage(PortCommand::SetExclusionFilter, u"/keep/tmp/*;")), ntstatus::kSuccess);
  EXPECT_TRUE(driver.ExclusionList.MatchPatternList(platform::filter::MakeFileNameInformation("/keep", "/tmp/a")));
  EXPECT_EQ(PortMessage(driver, TextMessage(PortCommand::SetVersionedFileTypes, u"*.doc;*.txt;")), ntstatus::kSuccess);
  EXPECT_EQ(driver.VersionedTypesList.Count(), 2u);
  EXPECT_EQ(PortMessage(driver, ValueMessage(PortCommand::SetMaxVersionedFileSize, 0)), ntstatus::kSuccess);
  EXPECT_EQ(driver.MaxVersionedFileSize.load(), 0u);
  EXPECT_EQ(PortMessage(driver, ValueMessage(PortCommand::SetMaxDeletedFileSize, 7)), ntstatus::kSuccess);
  EXPECT_EQ(driver.MaxDeletedFileSize.load(), 7u);
  EXPECT_EQ(PortMessage(driver, TextMessage(PortCommand::AddDeniedUserSid, u"S-1-22-1-1000")), ntstatus::kSuccess);
  // The lower-case prefix adds no second entry, since the count stays 1: both spellings are taken
  // as one SID.
  EXPECT_EQ(PortMessage(driver, TextMessage(PortCommand::AddDeniedUserSid, u"s-1-22-1-1000")), ntstatus::kSuccess);
  EXPECT_EQ(driver.DenyList.Count(), 1u);
  EXPECT_TRUE(driver.DenyList.IsDeniedUser("S-1-22-1-1000"));
  EXPECT_EQ(PortMessage(driver, TextMessage(PortCommand::RemoveDeniedUserSid, u"S-1-22-1-1000")), ntstatus::kSuccess);
  EXPECT_EQ(driver.DenyList.Count(), 0u);
  // Removing a SID that is not on the list still reports success.
  EXPECT_EQ(PortMessage(driver, TextMessage(PortCommand::RemoveDeniedUserSid, u"S-1-22-1-5")), ntstatus::kSuccess);
  // An empty text empties the list: nothing is covered any more.
  EXPECT_EQ(PortMessage(driver, TextMessage(PortCommand::SetInclusionFilter, u"")), ntstatus::kSuccess);
  EXPECT_FALSE(driver.InclusionList.MatchPatternList(platform::filter::MakeFileNameInformation("/keep", "/a")));
}

}  // namespace
}  // namespace zov

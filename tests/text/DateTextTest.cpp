#include <gtest/gtest.h>

#include <ctime>
#include <random>
#include <string>

#include "Common/DateText.h"

namespace zov {
namespace {

constexpr uint64_t kUnixEpochFileTime = 116444736000000000;  // 1970-01-01 in FILETIME ticks
constexpr uint64_t kTicksPerMs = 10000;

TEST(DateText, FormatsAndParsesAtItsLimits) {
  struct Case {
    uint64_t fileTime;
    const char* text;
  } cases[] = {
      {0, "1601-01-01 00:00:00.000"},
      {kUnixEpochFileTime, "1970-01-01 00:00:00.000"},
      {kUnixEpochFileTime + 1709164800000ull * kTicksPerMs, "2024-02-29 00:00:00.000"},
      {kUnixEpochFileTime + 1425751499020ull * kTicksPerMs, "2015-03-07 18:04:59.020"},
      {kUnixEpochFileTime + 4102444799999ull * kTicksPerMs, "2099-12-31 23:59:59.999"},
      {kUnixEpochFileTime + 253402300799999ull * kTicksPerMs, "9999-12-31 23:59:59.999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FileTimeText(c.fileTime), c.text);
    EXPECT_EQ(ParseFileTimeText(c.text), c.fileTime);
  }
  // Sub-millisecond ticks are dropped in the text.
  EXPECT_EQ(FileTimeText(kTicksPerMs - 1), "1601-01-01 00:00:00.000");
  // The last tick of 9999 still has a text; the next one would be year 10000.
  const uint64_t lastTick = kUnixEpochFileTime + 253402300800000ull * kTicksPerMs - 1;
  EXPECT_EQ(FileTimeText(lastTick), "9999-12-31 23:59:59.999");
  EXPECT_EQ(FileTimeText(lastTick + 1), "");
  EXPECT_EQ(FileTimeText(UINT64_MAX), "");
  EXPECT_EQ(FileTimeText(uint64_t{1} << 63), "");
}

TEST(DateText, RefusesBadTexts) {
  const char* const bad[] = {
      "2023-02-29 00:00:00.000",    // no leap day in 2023
      "1900-02-29 00:00:00.000",    // nor in 1900
      "2024-04-31 00:00:00.000",    // April has 30 days
      "2024-13-01 00:00:00.000",    // month 13
      "2024-00-01 00:00:00.000",    // month 0
      "2024-01-00 00:00:00.000",    // day 0
      "2024-01-01 24:00:00.000",    // hour 24
      "2024-01-01 00:60:00.000",    // minute 60
      "2024-01-01 00:00:60.000",    // second 60
      "1600-12-31 23:59:59.999",    // before FILETIME zero
      "10000-01-01 00:00:00.00",    // year 10000 shifts every field
      "2024-01-0a 00:00:00.000",    // not a digit
      "2024-01-01 00:00:00.+12",    // sign inside a field
      "2024- 1-01 00:00:00.000",    // blank inside a field
      "2024-01-01 00:00:00.0000",   // 24 characters
      "2024-01-01 00:00:00.00",     // 22 characters
      "99999999999999999999999",    // all digits: would overflow a digit-run reader
      "",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseFileTimeText(text), 0u);
  }
}

TEST(DateText, SeparatorsMayBeAnyCharacter) {
  const uint64_t expected = ParseFileTimeText("2015-03-07 18:04:59.020");
  ASSERT_NE(expected, 0u);
  EXPECT_EQ(ParseFileTimeText("2015/03/07T18x04y59,020"), expected);
  EXPECT_EQ(ParseFileTimeText("20150030071189049590020"), expected);
}

// Cross-checks the calendar arithmetic against the C library over the Unix range.
TEST(DateText, AgreesWithTheCLibrary) {
  std::mt19937_64 random(1601);
  std::uniform_int_distribution<int64_t> seconds(-11644473600, 253402300799);
  std::uniform_int_distribution<int64_t> nanoseconds(0, 999999999);
  for (int round = 0; round < 20000; ++round) {
    const time_t unixSeconds = seconds(random);
    const int64_t nanos = nanoseconds(random);
    const uint64_t fileTime = FileTimeFromUnixTime(unixSeconds, nanos);

    tm civil{};
    ASSERT_NE(gmtime_r(&unixSeconds, &civil), nullptr);
    char expected[40];
    std::snprintf(expected, sizeof expected, "%04d-%02d-%02d %02d:%02d:%02d.%03d",
                  civil.tm_year + 1900, civil.tm_mon + 1, civil.tm_mday, civil.tm_hour,
                  civil.tm_min, civil.tm_sec, static_cast<int>(nanos / 1000000));
    const std::string text = FileTimeText(fileTime);
    ASSERT_EQ(text, expected) << unixSeconds;
    // Parsing gives the instant truncated to whole milliseconds.
    ASSERT_EQ(ParseFileTimeText(text), fileTime - fileTime % kTicksPerMs);
    ASSERT_EQ(timegm(&civil), unixSeconds);
  }
}

TEST(DateText, UnixTimeConversionBounds) {
  EXPECT_EQ(FileTimeFromUnixTime(0, 0), kUnixEpochFileTime);
  EXPECT_EQ(FileTimeFromUnixTime(-11644473600, 0), 0u);
  EXPECT_EQ(FileTimeFromUnixTime(-11644473601, 0), 0u);
  EXPECT_EQ(FileTimeFromUnixTime(1, 999999999), kUnixEpochFileTime + 19999999);
  EXPECT_EQ(FileTimeFromUnixTime(INT64_MAX, 0), 0u);
}

}  // namespace
}  // namespace zov

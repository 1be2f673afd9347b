/*
 * Converts between FILETIME tick counts and fixed-width UTC date texts using only integer calendar
 * arithmetic. Day counts come from two inverse routines that number days from 1970-01-01. A
 * constant shift of 134774 days moves those counts to and from the FILETIME epoch. Parsing checks
 * every field's digits and ranges, while formatting refuses ticks past the end of year 9999.
 */
#include "Common/DateText.h"

#include <cstdio>

namespace zov {
namespace {

// One millisecond is 10,000 ticks of 100 ns.
constexpr int64_t kTicksPerMillisecond = 10000;
constexpr int64_t kTicksPerSecond = platform::kFileTimeTicksPerSecond;
constexpr int64_t kSecondsPerDay = 86400;
constexpr int kFirstYear = 1601;
constexpr int kLastYear = 9999;

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
constexpr int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, so a leap day falls at the very end of its year; January and
  // February belong to the previous year.
  year -= month <= 2;
  // This is floor division, so years before 0 land in the era below rather than rounding toward
  // zero.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  // Days are counted from 1 March: 1 March gives 0, and 1 January gives (153*10+2)/5 = 306.
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01, so 1970-01-01 maps to 0.
  return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

struct CivilDate {
  int64_t year;
  unsigned month;
  unsigned day;
};

// The date `days` after 1970-01-01.
constexpr CivilDate CivilFromDays(int64_t days) {
  // This undoes DaysFromCivil's shift by counting again from 0000-03-01.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const unsigned month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  // January and February were counted in the March-based year before them, so one is added back to
  // their year.
  return {static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2), month, day};
}

// Days from 1601-01-01 (FILETIME zero) to 1970-01-01.
constexpr int64_t kEpochDays1601 = -DaysFromCivil(kFirstYear, 1, 1);
// The calendar arithmetic must agree with the platform layer's own epoch constant, or the build
// fails.
static_assert(kEpochDays1601 * kSecondsPerDay == platform::kUnixEpochSeconds1601);

// The last FILETIME that has a date text: 9999-12-31 23:59:59.9999999.
constexpr uint64_t kLastFileTime =
    static_cast<uint64_t>(DaysFromCivil(kLastYear + 1, 1, 1) + kEpochDays1601) *
        kFileTimeTicksPerDay - 1;

bool IsLeapYear(int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned DaysInMonth(int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The caller must give a month from 1 to 12, because a larger value would index past the table.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The `width` digits at `at`, or -1 when one of them is not a digit.
int FixedDigits(std::string_view text, size_t at, size_t width) {
  int value = 0;
  for (size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::string FileTimeText(uint64_t fileTime) {
  // Anything above the last tick of 9999 would need a five-digit year, which would break the fixed
  // width.
  if (fileTime > kLastFileTime) return std::string();
  const int64_t ticks = static_cast<int64_t>(fileTime);
  // Ticks below a millisecond are lost here: 15,000 ticks give 1 ms.
  const int64_t milliseconds = ticks / kTicksPerMillisecond % 1000;
  const int64_t seconds = ticks / kTicksPerSecond;
  const int64_t secondOfDay = seconds % kSecondsPerDay;
  // The whole days since 1601, less 134774, are the days since 1970, which is what CivilFromDays
  // expects.
  const CivilDate date = CivilFromDays(seconds / kSecondsPerDay - kEpochDays1601);

  char text[64];  // 24 bytes are used; room for what the compiler cannot rule out
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d.%03d",
                static_cast<int>(date.year), date.month, date.day,
                static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                static_cast<int>(secondOfDay % 60), static_cast<int>(milliseconds));
  return text;
}

uint64_t ParseFileTimeText(std::string_view text) {
  // A length of exactly 23 also keeps every FixedDigits read inside the text.
  if (text.size() != kDateTextLength) return 0;
  const int year = FixedDigits(text, 0, 4);
  const int month = FixedDigits(text, 5, 2);
  const int day = FixedDigits(text, 8, 2);
  const int hour = FixedDigits(text, 11, 2);
  const int minute = FixedDigits(text, 14, 2);
  const int second = FixedDigits(text, 17, 2);
  const int millisecond = FixedDigits(text, 20, 3);
  // Because || stops at the first failing test, DaysInMonth only ever sees a month from 1 to 12. A
  // millisecond field has three digits, so it cannot exceed 999.
  if (year < kFirstYear || year > kLastYear || month < 1 || month > 12 || day < 1 ||
      static_cast<unsigned>(day) > DaysInMonth(year, month) || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0) {
    return 0;
  }
  const int64_t days = DaysFromCivil(year, month, day) + kEpochDays1601;
  const int64_t seconds = days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  // For example, "1970-01-01 00:00:01.500" gives 134774 days and 11644473601 s, so
  // 116444736010000000 + 5000000 ticks. Year 9999 stays well within int64_t.
  return static_cast<uint64_t>(seconds * kTicksPerSecond + millisecond * kTicksPerMillisecond);
}

}  // namespace zov

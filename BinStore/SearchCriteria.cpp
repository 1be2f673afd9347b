/*
 * Holds the search criteria a client sends, reads and writes them in the "key:part;part|" text
 * form, and turns them into an SQL condition. Parse starts from Reset and fills fields from each
 * pair. Format writes the set fields back in the same form, and BuildWhere reads the same fields
 * to make numbered parameters and their values. Pattern parts are escaped for the separators on
 * the way out and unescaped on the way in, and numbers read from the text pass through a
 * saturating reader.
 */
#include "BinStore/SearchCriteria.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <limits>

#include "Common/DateText.h"
#include "platform/FileTime.h"
#include "platform/Text.h"

namespace zov {

namespace {

constexpr std::string_view kPairSeparator = "|";
constexpr std::string_view kPartSeparator = ";";
constexpr std::string_view kEarliestDateText = "1601-01-01 00:00:00.000";
constexpr std::string_view kLatestDateText = "9999-12-31 23:59:59.999";

// The leading decimal digits of `text` after an optional sign; 0 without
// digits. Saturates at the type's limits instead of wrapping: these numbers
// arrive from remote clients.
template <typename Int>
Int ReadLeadingNumber(std::string_view text) {
  size_t position = 0;
  bool negative = false;
  if (position < text.size() && (text[position] == '-' || text[position] == '+')) {
    negative = text[position] == '-';
    ++position;
  }
  // Accumulate towards the sign so that the most negative value is reachable.
  Int value = 0;
  constexpr Int kMax = std::numeric_limits<Int>::max();
  constexpr Int kMin = std::numeric_limits<Int>::min();
  for (; position < text.size() && text[position] >= '0' && text[position] <= '9'; ++position) {
    const Int digit = static_cast<Int>(text[position] - '0');
    if (negative) {
      // The check comes before multiplying, so no step overflows. Example for int32 "-2147483648":
      // at value -214748364 with digit 8, (kMin+8)/10 is -214748364, which is not below value, so
      // the loop reaches kMin exactly; any further digit returns kMin.
      if (value < (kMin + digit) / 10) return kMin;
      value = static_cast<Int>(value * 10 - digit);
    } else {
      // Example for int32 "2147483648": at value 214748364 with digit 8, (kMax-8)/10 is 214748363,
      // so the function returns kMax 2147483647 instead of wrapping.
      if (value > (kMax - digit) / 10) return kMax;
      value = static_cast<Int>(value * 10 + digit);
    }
  }
  // Reading stops at the first non-digit: "12abc" gives 12, while "", "-" and "abc" give 0.
  return value;
}

int64_t LatestFileTime() {
  // This is computed once on first use; the first initialization of a function-local static is
  // thread-safe.
  static const int64_t latest = static_cast<int64_t>(ParseFileTimeText(kLatestDateText));
  return latest;
}

// The date text of `fileTime` clamped to the years 1601..9999, so that a
// computed bound never turns into an empty text (which would compare below
// every date).
std::string ClampedDateText(__int128 fileTime) {
  if (fileTime < 0) fileTime = 0;
  if (fileTime > LatestFileTime()) fileTime = LatestFileTime();
  return FileTimeText(static_cast<uint64_t>(fileTime));
}

// Local FILETIME to UTC with the zone rules in force at that date. A local
// time that occurs twice (clocks set back) or not at all (clocks set
// forward) takes the earlier of its readings. 0 when it cannot be converted.
int64_t LocalFileTimeToUtc(int64_t localFileTime) {
  if (localFileTime < 0) return 0;
  // The text form supplies the calendar fields with no zone conversion. A time the formatter
  // cannot render gives a text of another length, and then 0.
  const std::string text = FileTimeText(static_cast<uint64_t>(localFileTime));
  if (text.size() != kDateTextLength) return 0;
  const auto field = [&](size_t at, size_t length) {
    return ReadLeadingNumber<int>(std::string_view(text).substr(at, length));
  };
  std::tm wanted{};
  // The fields sit at fixed offsets in "YYYY-MM-DD hh:mm:ss.fff": year at 0, month 5, day 8, hour
  // 11, minute 14, second 17. tm counts years from 1900 and months from 0.
  wanted.tm_year = field(0, 4) - 1900;
  wanted.tm_mon = field(5, 2) - 1;
  wanted.tm_mday = field(8, 2);
  wanted.tm_hour = field(11, 2);
  wanted.tm_min = field(14, 2);
  wanted.tm_sec = field(17, 2);
  // The ticks below a whole second (10,000,000 per second) are kept aside because mktime works in
  // whole seconds; they are added back at the end.
  const int64_t belowSecond = localFileTime % 10000000;

  bool found = false;
  std::time_t earliest = 0;
  std::time_t fallback = 0;
  bool haveFallback = false;
  // Each DST guess is tried. mktime may normalize the fields, so a result counts as exact only
  // when localtime_r gives back the same reading.
  for (int isDst : {0, 1}) {
    std::tm attempt = wanted;
    attempt.tm_isdst = isDst;
    const std::time_t seconds = std::mktime(&attempt);
    if (seconds == static_cast<std::time_t>(-1)) continue;
    // Tracks the earliest instant mktime gave, used when no guess reads back exactly, as for a
    // skipped hour.
    if (!haveFallback || seconds < fallback) fallback = seconds;
    haveFallback = true;
    std::tm back{};
    if (localtime_r(&seconds, &back) == nullptr) continue;
    const bool sameReading = back.tm_year == wanted.tm_year && back.tm_mon == wanted.tm_mon &&
                             back.tm_mday == wanted.tm_mday && back.tm_hour == wanted.tm_hour &&
                             back.tm_min == wanted.tm_min && back.tm_sec == wanted.tm_sec;
    // When both guesses read back exactly, as in a repeated hour, the smaller instant (the earlier
    // one) wins.
    if (sameReading && (!found || seconds < earliest)) {
      earliest = seconds;
      found = true;
    }
  }
  // A skipped local hour has no exact reading: take the earlier candidate.
  if (!found && !haveFallback) return 0;
  const std::time_t seconds = found ? earliest : fallback;
  // The sum is 128-bit so that a large time_t times the ticks per second cannot overflow before
  // the range check.
  const __int128 utc = (static_cast<__int128>(seconds) * platform::kFileTimeTicksPerSecond) +
                     static_cast<int64_t>(platform::kUnixEpochFileTime) + belowSecond;
  // Results before 1601 or past the last instant of 9999 give 0.
  if (utc < 0 || utc > LatestFileTime()) return 0;
  return static_cast<int64_t>(utc);
}

// Splits at bare ';' and appends each non-empty part, decoded.
void AddPatterns(std::string_view text, std::vector<std::string>& patterns) {
  // Example: "a;;b;" gives "a" and "b", because empty parts are skipped.
  for (const std::string& part : platform::SplitAtSeparators(text, kPartSeparator)) {
    if (!part.empty()) patterns.push_back(platform::UnescapeSeparators(part));
  }
}

// "<key>:" + every pattern escaped and followed by ';' + "|".
void AppendPatternPair(std::string& out, std::string_view key,
                       const std::vector<std::string>& patterns) {
  out += key;
  out += ':';
  for (const std::string& pattern : patterns) {
    // Both separators are escaped because the pattern sits inside a pair.
    out += platform::EscapeSeparators(pattern, "|;");
    out += ';';
  }
  out += kPairSeparator;
}

bool PatternsText(const std::vector<std::string>& patterns, std::string& out) {
  // An empty list returns false and leaves out untouched.
  if (patterns.empty()) return false;
  out.clear();
  for (const std::string& pattern : patterns) {
    // Only ';' is escaped, because this text stands alone, outside any pair.
    out += platform::EscapeSeparators(pattern, ";");
    out += ';';
  }
  return true;
}

// Builds the fragment text and its values, numbering the parameters.
class ConditionBuilder {
 public:
  explicit ConditionBuilder(int firstIndex) { condition_.firstIndex = firstIndex; }

  // Adds a value and returns its placeholder "?N".
  std::string Parameter(SqlValue value) {
    condition_.values.push_back(std::move(value));
    std::string placeholder = "?";
    placeholder += std::to_string(condition_.firstIndex + condition_.values.size() - 1);
    return placeholder;
  }

  void Append(std::string_view text) { condition_.text += text; }

  SqlCondition Take() { return std::move(condition_); }

 private:
  SqlCondition condition_;
};

}  // namespace

std::string MakeLikePattern(std::string_view pattern, bool wrap) {
  std::string like(pattern);
  std::replace(like.begin(), like.end(), '*', '%');
  if (wrap) {
    if (like.empty() || like.front() != '%') like.insert(like.begin(), '%');
    if (like.back() != '%') like.push_back('%');
  }
  return like;
}

std::string JoinLikePatterns(const std::vector<std::string>& likePatterns) {
  std::string joined;
  for (const std::string& pattern : likePatterns) {
    joined.append(pattern, 0, pattern.find('\0'));
    joined.push_back('\0');
  }
  return joined;
}

std::vector<std::string> SplitLikePatterns(std::string_view joined) {
  std::vector<std::string> patterns;
  size_t start = 0;
  for (size_t end = joined.find('\0'); end != std::string_view::npos;
       start = end + 1, end = joined.find('\0', start)) {
    patterns.emplace_back(joined.substr(start, end - start));
  }
  return patterns;
}

bool IsUniqueNameForm(std::string_view uniqueName) {
  // Accepts "{", then 1 to 16 hex digits of either case, then "}". "{1A2b}" passes, while "{}"
  // (size 2) and "{12g}" fail.
  if (uniqueName.size() < 3 || uniqueName.size() > 18) return false;
  if (uniqueName.front() != '{' || uniqueName.back() != '}') return false;
  const std::string_view digits = uniqueName.substr(1, uniqueName.size() - 2);
  return std::all_of(digits.begin(), digits.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

CSearchCriteria::CSearchCriteria() { Reset(); }

void CSearchCriteria::Reset() {
  FileSizeMin = 0;
  FileSizeMax = 0;
  FileNames.clear();
  DeleteTimeFrom = 0;
  DeleteTimeTo = 0;
  ProcessNames.clear();
  UserNames.clear();
  DaysOldMin = 0;
  DaysOldMax = 0;
  // Recurse defaults to true and RecordLimit to -1; Format writes either one only when it differs
  // from that default.
  Recurse = true;
  RecordLimit = -1;
}

void CSearchCriteria::Parse(std::optional<std::string_view> text) {
  Reset();
  // A missing text leaves the defaults set by Reset.
  if (!text) return;
  for (const std::string& pair : platform::SplitAtSeparators(*text, kPairSeparator)) {
    // The split is at the first ':' only, so a value may itself hold colons, as date texts do; a
    // pair without ':' is ignored.
    const size_t colon = pair.find(':');
    if (colon == std::string::npos) continue;
    const std::string_view key = std::string_view(pair).substr(0, colon);
    const std::string_view value = std::string_view(pair).substr(colon + 1);

    // Keys compare without regard to ASCII case, and unknown keys are ignored. A repeated pattern
    // key appends to its list; a repeated value key overwrites the earlier value.
    if (platform::EqualIgnoringAsciiCase(key, "FileName")) {
      AddFileNames(value);
    } else if (platform::EqualIgnoringAsciiCase(key, "ProcessName")) {
      AddProcessNames(value);
    } else if (platform::EqualIgnoringAsciiCase(key, "UserName")) {
      AddUserNames(value);
    } else if (platform::EqualIgnoringAsciiCase(key, "DeleteTime")) {
      const auto parts = platform::SplitAtSeparators(value, kPartSeparator);
      // Both parts are needed. A part that is not exactly a date text's length leaves that bound
      // at 0, which means no bound.
      if (parts.size() < 2) continue;
      if (parts[0].size() == kDateTextLength) {
        DeleteTimeFrom = static_cast<int64_t>(ParseFileTimeText(parts[0]));
      }
      if (parts[1].size() == kDateTextLength) {
        DeleteTimeTo = static_cast<int64_t>(ParseFileTimeText(parts[1]));
      }
    } else if (platform::EqualIgnoringAsciiCase(key, "FileSize")) {
      const auto parts = platform::SplitAtSeparators(value, kPartSeparator);
      if (parts.size() < 2) continue;
      // Non-numeric parts read as 0, which BuildWhere treats as no bound.
      FileSizeMin = ReadLeadingNumber<int64_t>(parts[0]);
      FileSizeMax = ReadLeadingNumber<int64_t>(parts[1]);
    } else if (platform::EqualIgnoringAsciiCase(key, "DaysOld")) {
      const auto parts = platform::SplitAtSeparators(value, kPartSeparator);
      if (parts.size() < 2) continue;
      DaysOldMin = ReadLeadingNumber<int32_t>(parts[0]);
      DaysOldMax = ReadLeadingNumber<int32_t>(parts[1]);
    } else if (platform::EqualIgnoringAsciiCase(key, "Recurse")) {
      // Any value other than TRUE (in any case), including an empty one, turns recursion off.
      Recurse = platform::EqualIgnoringAsciiCase(value, "TRUE");
    } else if (platform::EqualIgnoringAsciiCase(key, "RecordLimit")) {
      RecordLimit = ReadLeadingNumber<int64_t>(value);
    } else if (platform::EqualIgnoringAsciiCase(key, "UniqueName")) {
      UniqueName = platform::UnescapeSeparators(value);
    }
  }
}

void CSearchCriteria::AddFileNames(std::string_view text) { AddPatterns(text, FileNames); }
void CSearchCriteria::AddProcessNames(std::string_view text) { AddPatterns(text, ProcessNames); }
void CSearchCriteria::AddUserNames(std::string_view text) { AddPatterns(text, UserNames); }

SqlCondition CSearchCriteria::BuildWhere(int firstIndex) const {
  // The system clock at this call is "now" for the DaysOld bounds; the other overload takes a
  // fixed now.
  return BuildWhere(static_cast<int64_t>(platform::CurrentFileTime()), firstIndex);
}

SqlCondition CSearchCriteria::BuildWhere(int64_t nowFileTime, int firstIndex) const {
  ConditionBuilder where(firstIndex);

  // One bound list per pattern kind, however many patterns it holds.
  const auto patternList = [&where](const std::vector<std::string>& patterns, bool wrap) {
    std::vector<std::string> likePatterns;
    likePatterns.reserve(patterns.size());
    for (const std::string& pattern : patterns) likePatterns.push_back(MakeLikePattern(pattern, wrap));
    return where.Parameter(JoinLikePatterns(likePatterns));
  };
  const auto likeAny = [](const char* column, const std::string& list) {
    return std::string(kLikeAnyFunction) + "(" + column + ", " + list + ")";
  };

  if (!FileNames.empty()) {
    where.Append(" AND " + likeAny("FileName", patternList(FileNames, false)));
  }

  if (DeleteTimeFrom != 0) {
    where.Append(" AND DeleteTime >= " + where.Parameter(ClampedDateText(DeleteTimeFrom)));
  }
  if (DeleteTimeTo != 0) {
    where.Append(" AND DeleteTime <= " + where.Parameter(ClampedDateText(DeleteTimeTo)));
  }

  // 128-bit arithmetic: a day count near the 32-bit limit times the ticks of
  // a day does not fit 64 bits.
  const auto daysAgo = [&](int32_t days) {
    // Example: DaysOld 7;30 gives DeleteTime between now minus 30 days and now minus 7 days.
    return ClampedDateText(static_cast<__int128>(nowFileTime) -
                           static_cast<__int128>(days) * kFileTimeTicksPerDay);
  };
  if (DaysOldMax != 0) {
    where.Append(" AND DeleteTime >= " + where.Parameter(daysAgo(DaysOldMax)));
  }
  if (DaysOldMin != 0) {
    where.Append(" AND DeleteTime <= " + where.Parameter(daysAgo(DaysOldMin)));
  }

  if (FileSizeMin != 0) where.Append(" AND FileSize >= " + where.Parameter(FileSizeMin));
  if (FileSizeMax != 0) where.Append(" AND FileSize <= " + where.Parameter(FileSizeMax));

  if (!ProcessNames.empty()) {
    where.Append(" AND " + likeAny("ProcessName", patternList(ProcessNames, true)));
  }

  if (!UserNames.empty()) {
    // The same placeholder appears in all four like_any calls, so one value is bound for the four
    // columns.
    const std::string list = patternList(UserNames, true);
    where.Append(" AND (" + likeAny("UserDisplay", list) + " OR " + likeAny("UserName", list) +
                 " OR " + likeAny("UserDomain", list) + " OR " + likeAny("UserSID", list) + ")");
  }

  // A malformed unique name appends "AND 0", so the query matches nothing rather than losing the
  // filter.
  if (!UniqueName.empty()) {
    // Only a real unique name can name an item; anything else matches nothing.
    if (IsUniqueNameForm(UniqueName)) {
      where.Append(" AND UniqueName = " + where.Parameter(UniqueName) + " ");
    } else {
      where.Append(" AND 0 ");
    }
  }
  return where.Take();
}

std::string CSearchCriteria::Format(bool localToUtc) const {
  std::string out;
  if (!FileNames.empty()) AppendPatternPair(out, "FileName", FileNames);

  // Both bounds are written when either is set, because Parse ignores a DeleteTime pair with fewer
  // than two parts.
  if (DeleteTimeFrom != 0 || DeleteTimeTo != 0) {
    const auto dateText = [&](int64_t fileTime) {
      // A 0 bound stays "no bound" whatever the time zone.
      if (fileTime != 0 && localToUtc) fileTime = LocalFileTimeToUtc(fileTime);
      const std::string text = fileTime > 0 ? FileTimeText(static_cast<uint64_t>(fileTime)) : "";
      // Example: with only DeleteTimeTo set, the output is "DeleteTime:1601-01-01
      // 00:00:00.000;<to>|".
      return text.empty() ? std::string(kEarliestDateText) : text;
    };
    out += "DeleteTime:" + dateText(DeleteTimeFrom) + ";" + dateText(DeleteTimeTo) + "|";
  }

  // 64 bytes hold the longest line: "FileSize:" plus two 20-character int64 values, ';' and '|'
  // make 51 characters.
  char number[64];
  if (FileSizeMin != 0 || FileSizeMax != 0) {
    std::snprintf(number, sizeof number, "FileSize:%" PRId64 ";%" PRId64 "|", FileSizeMin,
                  FileSizeMax);
    out += number;
  }
  if (!ProcessNames.empty()) AppendPatternPair(out, "ProcessName", ProcessNames);
  if (!UserNames.empty()) AppendPatternPair(out, "UserName", UserNames);
  if (DaysOldMin != 0 || DaysOldMax != 0) {
    std::snprintf(number, sizeof number, "DaysOld:%d;%d|", DaysOldMin, DaysOldMax);
    out += number;
  }
  if (!Recurse) out += "Recurse:FALSE|";
  // A negative RecordLimit, such as the default -1, is left out.
  if (RecordLimit >= 0) {
    std::snprintf(number, sizeof number, "RecordLimit:%" PRId64 "|", RecordLimit);
    out += number;
  }
  return out;
}

// Each getter gives its list as ';'-terminated escaped patterns, or returns false for an empty
// list.
bool CSearchCriteria::GetFileNamesText(std::string& out) const {
  return PatternsText(FileNames, out);
}
bool CSearchCriteria::GetProcessNamesText(std::string& out) const {
  return PatternsText(ProcessNames, out);
}
bool CSearchCriteria::GetUserNamesText(std::string& out) const {
  return PatternsText(UserNames, out);
}

}  // namespace zov

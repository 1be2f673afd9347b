#include "Common/SearchCriteria.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <optional>

#include "Common/DateText.h"
#include "platform/FileTime.h"
#include "platform/LocalTime.h"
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
      if (value < (kMin + digit) / 10) return kMin;
      value = static_cast<Int>(value * 10 - digit);
    } else {
      if (value > (kMax - digit) / 10) return kMax;
      value = static_cast<Int>(value * 10 + digit);
    }
  }
  return value;
}

int64_t LatestFileTime() {
  static const int64_t latest = static_cast<int64_t>(ParseFileTimeText(kLatestDateText));
  return latest;
}

// Which instant of a local reading a conversion takes.
enum class LocalEdge {
  kFirst,  // a start: the reading's first instant, or the first after a gap
  kLast,   // an end: the reading's last instant, or the last before a gap
};

// Local FILETIME to UTC with the zone rules in force at that date. A reading
// that occurs twice (clocks set back) takes its first or last instant as
// `edge` says; one that never occurs (clocks set forward over it) takes the
// instant the clocks jumped, or the moment before it for an end, so a day
// whose midnight is skipped starts when it begins. A reading beyond the
// latest date text is the latest; 0 for one before 1601 (no bound).
int64_t LocalFileTimeToUtc(int64_t localFileTime, LocalEdge edge) {
  if (localFileTime <= 0) return 0;
  constexpr int64_t kTicks = platform::kFileTimeTicksPerSecond;
  constexpr int64_t kSecondsPerDay = 86400;
  // The reading as if it were UTC, in whole Unix seconds and the ticks below.
  const int64_t sinceEpoch = localFileTime - static_cast<int64_t>(platform::kUnixEpochFileTime);
  const int64_t reading = sinceEpoch / kTicks - (sinceEpoch % kTicks < 0 ? 1 : 0);
  const int64_t belowSecond = sinceEpoch - reading * kTicks;

  // No zone changes its offset twice within two days: the offsets a day
  // either side are the reading's candidates.
  const int64_t offsetBefore = platform::UtcOffsetAt(reading - kSecondsPerDay);
  const int64_t offsetAfter = platform::UtcOffsetAt(reading + kSecondsPerDay);
  std::optional<int64_t> first;
  std::optional<int64_t> last;
  for (int64_t offset : {offsetBefore, offsetAfter}) {
    const int64_t instant = reading - offset;
    if (platform::UtcOffsetAt(instant) != offset) continue;  // reads another time
    if (!first || instant < *first) first = instant;
    if (!last || instant > *last) last = instant;
  }
  __int128 utcTicks = 0;
  if (first) {
    utcTicks = static_cast<__int128>(edge == LocalEdge::kFirst ? *first : *last) * kTicks +
               belowSecond;
  } else if (offsetBefore == offsetAfter) {
    utcTicks = static_cast<__int128>(reading - offsetBefore) * kTicks + belowSecond;
  } else {
    // Skipped: the clocks jumped between the two candidates; find the first
    // second of the new offset.
    int64_t oldOffsetAt = reading - offsetAfter;
    int64_t newOffsetAt = reading - offsetBefore;
    while (newOffsetAt - oldOffsetAt > 1) {
      const int64_t middle = oldOffsetAt + (newOffsetAt - oldOffsetAt) / 2;
      if (platform::UtcOffsetAt(middle) == offsetBefore) {
        oldOffsetAt = middle;
      } else {
        newOffsetAt = middle;
      }
    }
    utcTicks = static_cast<__int128>(newOffsetAt) * kTicks - (edge == LocalEdge::kLast ? 1 : 0);
  }
  utcTicks += static_cast<int64_t>(platform::kUnixEpochFileTime);
  if (utcTicks <= 0) return 0;
  if (utcTicks > LatestFileTime()) return LatestFileTime();
  return static_cast<int64_t>(utcTicks);
}

// Splits at bare ';' and appends each non-empty part, decoded.
void AddPatterns(std::string_view text, std::vector<std::string>& patterns) {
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
    out += platform::EscapeSeparators(pattern, "|;");
    out += ';';
  }
  out += kPairSeparator;
}

bool PatternsText(const std::vector<std::string>& patterns, std::string& out) {
  if (patterns.empty()) return false;
  out.clear();
  for (const std::string& pattern : patterns) {
    out += platform::EscapeSeparators(pattern, ";");
    out += ';';
  }
  return true;
}

}  // namespace

bool IsUniqueNameForm(std::string_view uniqueName) {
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
  Recurse = true;
  RecordLimit = -1;
}

void CSearchCriteria::Parse(std::optional<std::string_view> text) {
  Reset();
  if (!text) return;
  for (const std::string& pair : platform::SplitAtSeparators(*text, kPairSeparator)) {
    const size_t colon = pair.find(':');
    if (colon == std::string::npos) continue;
    const std::string_view key = std::string_view(pair).substr(0, colon);
    const std::string_view value = std::string_view(pair).substr(colon + 1);

    if (platform::EqualIgnoringAsciiCase(key, "FileName")) {
      AddFileNames(value);
    } else if (platform::EqualIgnoringAsciiCase(key, "ProcessName")) {
      AddProcessNames(value);
    } else if (platform::EqualIgnoringAsciiCase(key, "UserName")) {
      AddUserNames(value);
    } else if (platform::EqualIgnoringAsciiCase(key, "DeleteTime")) {
      const auto parts = platform::SplitAtSeparators(value, kPartSeparator);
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
      FileSizeMin = ReadLeadingNumber<int64_t>(parts[0]);
      FileSizeMax = ReadLeadingNumber<int64_t>(parts[1]);
    } else if (platform::EqualIgnoringAsciiCase(key, "DaysOld")) {
      const auto parts = platform::SplitAtSeparators(value, kPartSeparator);
      if (parts.size() < 2) continue;
      DaysOldMin = ReadLeadingNumber<int32_t>(parts[0]);
      DaysOldMax = ReadLeadingNumber<int32_t>(parts[1]);
    } else if (platform::EqualIgnoringAsciiCase(key, "Recurse")) {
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

std::string CSearchCriteria::Format(bool localToUtc) const {
  std::string out;
  if (!FileNames.empty()) AppendPatternPair(out, "FileName", FileNames);

  if (DeleteTimeFrom != 0 || DeleteTimeTo != 0) {
    const auto dateText = [&](int64_t fileTime, LocalEdge edge) {
      // A 0 bound stays "no bound" whatever the time zone.
      if (fileTime != 0 && localToUtc) fileTime = LocalFileTimeToUtc(fileTime, edge);
      const std::string text = fileTime > 0 ? FileTimeText(static_cast<uint64_t>(fileTime)) : "";
      return text.empty() ? std::string(kEarliestDateText) : text;
    };
    out += "DeleteTime:" + dateText(DeleteTimeFrom, LocalEdge::kFirst) + ";" +
           dateText(DeleteTimeTo, LocalEdge::kLast) + "|";
  }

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
  if (RecordLimit >= 0) {
    std::snprintf(number, sizeof number, "RecordLimit:%" PRId64 "|", RecordLimit);
    out += number;
  }
  return out;
}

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

/*
 * Turns search criteria into an SQL condition fragment plus its parameter values. BuildWhere walks
 * the criteria in a fixed order. For each field that is set, it asks ConditionBuilder for a
 * placeholder and appends text that uses it. Placeholders are numbered as values are pushed, so
 * each ?N in the text and its value stay in step. Pattern lists go through MakeLikePattern and
 * JoinLikePatterns into one bound text each, and dates become clamped date texts.
 */
#include "BinStore/SearchCondition.h"

#include <algorithm>

#include "Common/DateText.h"
#include "platform/FileTime.h"

namespace zov {

namespace {

constexpr std::string_view kLatestDateText = "9999-12-31 23:59:59.999";

int64_t LatestFileTime() {
  // This is computed once on first use; C++ makes that first initialization of a function-local
  // static thread-safe.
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

// Builds the fragment text and its values, numbering the parameters.
class ConditionBuilder {
 public:
  explicit ConditionBuilder(int firstIndex) { condition_.firstIndex = firstIndex; }

  // Adds a value and returns its placeholder "?N".
  std::string Parameter(SqlValue value) {
    condition_.values.push_back(std::move(value));
    std::string placeholder = "?";
    // Example: with firstIndex 2, the first value gets "?2" and the second gets "?3".
    placeholder += std::to_string(condition_.firstIndex + condition_.values.size() - 1);
    return placeholder;
  }

  void Append(std::string_view text) { condition_.text += text; }

  // Moves the condition out and leaves the builder empty, so it is taken once.
  SqlCondition Take() { return std::move(condition_); }

 private:
  SqlCondition condition_;
};

}  // namespace

std::string MakeLikePattern(std::string_view pattern, bool wrap) {
  std::string like(pattern);
  std::replace(like.begin(), like.end(), '*', '%');
  if (wrap) {
    // Example: wrapped, "note" gives "%note%" and "*.log" gives "%.log%"; unwrapped, "*.txt" stays
    // "%.txt".
    if (like.empty() || like.front() != '%') like.insert(like.begin(), '%');
    // like is never empty at this point, so back() is valid; an empty pattern has already become
    // "%" and gets no second '%'.
    if (like.back() != '%') like.push_back('%');
  }
  return like;
}

std::string JoinLikePatterns(const std::vector<std::string>& likePatterns) {
  std::string joined;
  for (const std::string& pattern : likePatterns) {
    // Cutting at the first NUL keeps a pattern from being read back as two. Example: {"%a%", "b"}
    // gives "%a%\0b\0".
    joined.append(pattern, 0, pattern.find('\0'));
    joined.push_back('\0');
  }
  return joined;
}

std::vector<std::string> SplitLikePatterns(std::string_view joined) {
  std::vector<std::string> patterns;
  size_t start = 0;
  // Only text followed by a NUL is returned, so text after the last NUL is dropped and an empty
  // input gives no patterns.
  for (size_t end = joined.find('\0'); end != std::string_view::npos;
       start = end + 1, end = joined.find('\0', start)) {
    patterns.emplace_back(joined.substr(start, end - start));
  }
  return patterns;
}

SqlCondition BuildWhere(const CSearchCriteria& criteria, int firstIndex) {
  return BuildWhere(criteria, static_cast<int64_t>(platform::CurrentFileTime()), firstIndex);
}

SqlCondition BuildWhere(const CSearchCriteria& criteria, int64_t nowFileTime, int firstIndex) {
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

  if (!criteria.FileNames.empty()) {
    where.Append(" AND " + likeAny("FileName", patternList(criteria.FileNames, false)));
  }

  // A zero bound means no bound, so FILETIME 0 can never be asked for as a real date.
  if (criteria.DeleteTimeFrom != 0) {
    where.Append(" AND DeleteTime >= " +
                 where.Parameter(ClampedDateText(criteria.DeleteTimeFrom)));
  }
  if (criteria.DeleteTimeTo != 0) {
    where.Append(" AND DeleteTime <= " +
                 where.Parameter(ClampedDateText(criteria.DeleteTimeTo)));
  }

  // 128-bit arithmetic: a day count near the 32-bit limit times the ticks of
  // a day does not fit 64 bits.
  const auto daysAgo = [&](int32_t days) {
    // Example: DaysOld 7..30 gives DeleteTime >= now minus 30 days and <= now minus 7 days. A
    // negative count gives a bound in the future.
    return ClampedDateText(static_cast<__int128>(nowFileTime) -
                           static_cast<__int128>(days) * kFileTimeTicksPerDay);
  };
  if (criteria.DaysOldMax != 0) {
    where.Append(" AND DeleteTime >= " + where.Parameter(daysAgo(criteria.DaysOldMax)));
  }
  if (criteria.DaysOldMin != 0) {
    where.Append(" AND DeleteTime <= " + where.Parameter(daysAgo(criteria.DaysOldMin)));
  }

  // Sizes are bound as integers; a zero minimum or maximum means no bound.
  if (criteria.FileSizeMin != 0) {
    where.Append(" AND FileSize >= " + where.Parameter(criteria.FileSizeMin));
  }
  if (criteria.FileSizeMax != 0) {
    where.Append(" AND FileSize <= " + where.Parameter(criteria.FileSizeMax));
  }

  if (!criteria.ProcessNames.empty()) {
    where.Append(" AND " + likeAny("ProcessName", patternList(criteria.ProcessNames, true)));
  }

  if (!criteria.UserNames.empty()) {
    // One parameter serves all four columns, so one value is bound however many columns are tried.
    const std::string list = patternList(criteria.UserNames, true);
    where.Append(" AND (" + likeAny("UserDisplay", list) + " OR " + likeAny("UserName", list) +
                 " OR " + likeAny("UserDomain", list) + " OR " + likeAny("UserSID", list) + ")");
  }

  // A malformed unique name appends "AND 0", which makes the whole condition false without binding
  // anything.
  if (!criteria.UniqueName.empty()) {
    // Only a real unique name can name an item; anything else matches nothing.
    if (IsUniqueNameForm(criteria.UniqueName)) {
      where.Append(" AND UniqueName = " + where.Parameter(criteria.UniqueName) + " ");
    } else {
      where.Append(" AND 0 ");
    }
  }
  return where.Take();
}

}  // namespace zov

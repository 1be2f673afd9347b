// The search condition of a catalogue query: a CSearchCriteria
// (Common/SearchCriteria.h) turned into the condition part of the query.
//
// BuildWhere never puts a value into the SQL text: every pattern, date, size
// and unique name becomes a numbered parameter ("?N") with its value beside
// the text, to be bound by the catalogue. Each pattern list is one value,
// matched by the SQL function like_any (kLikeAnyFunction, registered on every
// catalogue connection), so the condition has the same short form whatever
// the number of patterns: a text with thousands of patterns searches like
// one with a few.
//
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Common/SearchCriteria.h"

namespace zov {

// One value bound to an SQL parameter: a 64-bit integer or a UTF-8 text.
using SqlValue = std::variant<int64_t, std::string>;

// A condition fragment with numbered parameters. `values[i]` belongs to the
// parameter ?(firstIndex + i). `text` is empty when there is no condition;
// otherwise each part starts with " AND".
struct SqlCondition {
  std::string text;
  std::vector<SqlValue> values;
  int firstIndex = 2;
};

// A search pattern in SQL LIKE form: '*' becomes '%'; with `wrap` a '%' is
// put in front and behind unless already there (an empty pattern becomes
// "%"). '%' and '_' keep their LIKE meaning and '?' is literal. No quote is
// doubled: the pattern is bound, never formatted into SQL.
std::string MakeLikePattern(std::string_view pattern, bool wrap);

// The SQL function like_any(X, L): 1 when the text X matches one of the LIKE
// patterns of the list L (JoinLikePatterns), with the LIKE operator's own
// matching (ASCII letters in either case, '%' and '_', no escape character);
// 0 when none does or X is NULL.
inline constexpr char kLikeAnyFunction[] = "like_any";

// The patterns of a list as the one text like_any reads: each pattern
// followed by a NUL byte. A pattern ends at its first NUL, as the LIKE
// operator reads it. SplitLikePatterns reads it back.
std::string JoinLikePatterns(const std::vector<std::string>& likePatterns);
std::vector<std::string> SplitLikePatterns(std::string_view joined);

// The condition fragment of `criteria`, parameters numbered from
// `firstIndex`, in the order FileName patterns, DeleteTime from/to, DaysOld
// max/min, FileSize min/max, ProcessName patterns, UserName patterns,
// UniqueName. "Now" for DaysOld is `nowFileTime` (100 ns units since 1601,
// UTC), or the system clock. Computed date bounds are clamped to the years
// 1601..9999. A unique name that is not of the unique-name form matches
// nothing.
SqlCondition BuildWhere(const CSearchCriteria& criteria, int firstIndex = 2);
SqlCondition BuildWhere(const CSearchCriteria& criteria, int64_t nowFileTime, int firstIndex);

}  // namespace zov

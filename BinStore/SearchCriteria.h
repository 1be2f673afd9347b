// CSearchCriteria: a search over one bin, parsed from or written to its
// criteria text, and turned into the condition part of a catalogue query.
//
// The criteria text is a flat list of "key:value|" pairs:
//   FileName:<pattern>;<pattern>;|   ProcessName:...;|   UserName:...;|
//   DeleteTime:<date text>;<date text>|   FileSize:<min>;<max>|
//   DaysOld:<min>;<max>|   Recurse:TRUE|FALSE|   RecordLimit:<n>|
//   UniqueName:<unique name>
// Keys are matched ignoring case; nothing is trimmed; malformed pairs are
// ignored, so parsing never fails. A '|' or ';' inside a name travels
// escaped by the separator codec of platform/Text.h: Parse splits at the
// bare separators first and then decodes, Format encodes.
//
// BuildWhere never puts a value into the SQL text: every pattern, date, size
// and unique name becomes a numbered parameter ("?N") with its value beside
// the text, to be bound by the catalogue. Each pattern list is one value,
// matched by the SQL function like_any (kLikeAnyFunction, registered on every
// catalogue connection), so the condition has the same short form whatever
// the number of patterns: a text with thousands of patterns searches like
// one with a few.
//
// A CSearchCriteria is a plain value; use one per thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

// True for the form of a kept object's unique name: '{', 1 to 16
// hexadecimal digits, '}'.
bool IsUniqueNameForm(std::string_view uniqueName);

class CSearchCriteria {
 public:
  // Empty unique name and the defaults of Reset.
  CSearchCriteria();

  // Empties the three pattern lists and sets every bound to 0 (no bound),
  // Recurse to true and RecordLimit to -1 (no limit). Keeps UniqueName.
  void Reset();

  // Reset, then reads every pair of `text`; std::nullopt stands for a NULL
  // text and only resets. A later scalar pair overwrites an earlier one;
  // pattern pairs add to the earlier ones.
  void Parse(std::optional<std::string_view> text);

  // Split `text` at ';' and append every non-empty part (decoded) to the
  // matching list.
  void AddFileNames(std::string_view text);
  void AddProcessNames(std::string_view text);
  void AddUserNames(std::string_view text);

  // The condition fragment, parameters numbered from `firstIndex`, in the
  // order FileName patterns, DeleteTime from/to, DaysOld max/min, FileSize
  // min/max, ProcessName patterns, UserName patterns, UniqueName. "Now" for
  // DaysOld is `nowFileTime` (100 ns units since 1601, UTC), or the system
  // clock. Computed date bounds are clamped to the years 1601..9999. A
  // unique name that is not of the unique-name form matches nothing.
  SqlCondition BuildWhere(int firstIndex = 2) const;
  SqlCondition BuildWhere(int64_t nowFileTime, int firstIndex) const;

  // The criteria text: FileName, DeleteTime, FileSize, ProcessName,
  // UserName, DaysOld, "Recurse:FALSE|" when false, "RecordLimit:%d|" when
  // 0 or more. The unique name is never written. With `localToUtc` the two
  // delete times are taken as local times and converted with the time-zone
  // rules in force at that date (a repeated or skipped hour takes the
  // earlier reading; a failed conversion gives 0).
  std::string Format(bool localToUtc) const;

  // Each pattern followed by ';'. False, leaving `out` as it was, when the
  // list is empty.
  bool GetFileNamesText(std::string& out) const;
  bool GetProcessNamesText(std::string& out) const;
  bool GetUserNamesText(std::string& out) const;

  int64_t FileSizeMin = 0;
  int64_t FileSizeMax = 0;
  std::vector<std::string> FileNames;
  int64_t DeleteTimeFrom = 0;  // FILETIME: 100 ns units since 1601, UTC
  int64_t DeleteTimeTo = 0;
  std::vector<std::string> ProcessNames;
  std::vector<std::string> UserNames;
  int32_t DaysOldMin = 0;
  int32_t DaysOldMax = 0;
  bool Recurse = true;
  int64_t RecordLimit = -1;
  std::string UniqueName;
};

}  // namespace zov

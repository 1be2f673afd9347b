// CSearchCriteria: a search over one bin, parsed from or written to its
// criteria text. The client makes the text and the engine reads it; the
// engine's catalogue turns it into the condition of a query
// (BinStore/SearchCondition.h).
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
// A CSearchCriteria is a plain value; use one per thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zov {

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


  // The criteria text: FileName, DeleteTime, FileSize, ProcessName,
  // UserName, DaysOld, "Recurse:FALSE|" when false, "RecordLimit:%d|" when
  // 0 or more. The unique name is never written. With `localToUtc` the two
  // delete times are taken as local times and converted with the time-zone
  // rules in force at that date. The window covers every instant that reads
  // inside it: a repeated hour counts from its first instant in the start
  // and to its last in the end, and a start whose reading is skipped (a
  // midnight the clocks jump over) begins when the clocks jumped. An end
  // beyond the latest date text stays the latest; a start before 1601 is no
  // bound.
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

// SearchForm: what the search page's controls hold, as plain values, and its
// two conversions: a criteria text into the controls (ApplyQuery) and the
// controls into criteria (ReadControls). The page widget only shows a form;
// every rule of how the fields depend on each other lives here.
//
// Delete dates: the date pickers show local calendar dates. A criteria text
// holds its delete times either in local time (the saved searches) or in UTC
// (the text a search node sends, made with CSearchCriteria::Format(true)).
// FormFromQuery takes the text's kind, so a UTC text is shown in the local
// dates it was made from, with the zone rules in force on each date, and a
// search re-run from a search node keeps its window.
//
// Any thread; no widgets.
#pragma once

#include <QDate>
#include <QString>

#include "Common/SearchCriteria.h"

namespace zov::client {

struct SearchForm {
  QString fileNames;          // wildcard patterns, each followed by ';'
  bool dateFilter = false;    // "Filter by date deleted:"
  bool daysMode = true;       // "deleted between N days ago and M days ago"; else dates
  int daysOldMin = 0;         // 0..365
  int daysOldMax = 0;
  QDate deleteFrom;           // the pickers' dates (kept when a text names none)
  QDate deleteTo;
  bool minSizeOn = false;     // "File was larger than"
  int minSizeKiB = 0;         // 0..INT_MAX kilobytes
  bool maxSizeOn = false;     // "File was smaller than"
  int maxSizeKiB = 0;
  QString userNames;
  QString processNames;

  bool operator==(const SearchForm&) const = default;
};

// How a criteria text holds its delete times.
enum class DeleteTimes { kLocal, kUtc };

// The form after a criteria text is applied to `current`: every field from
// the text, except a picker whose date the text does not name, which keeps
// its date. The date filter is on when the text has DaysOld or DeleteTime
// (dates mode when it has DeleteTime); a size box is checked when its
// kilobytes (rounded down) are not 0.
SearchForm FormFromQuery(const QString& text, DeleteTimes times, const SearchForm& current);

// The criteria of a form (Recurse, RecordLimit and UniqueName at their
// defaults): days only when one of them is above 0; dates from 00:00:00.000
// of the first date to 23:59:59.999 of the second, as local times; sizes in
// bytes (kilobytes times 1024).
CSearchCriteria CriteriaFromForm(const SearchForm& form);

}  // namespace zov::client

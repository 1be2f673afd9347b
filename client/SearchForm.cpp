/*
 * Converts between the search form's fields and CSearchCriteria, in both directions. FormFromQuery
 * parses saved query text and lays it over the current form, so fields the query leaves untouched
 * keep their values. CriteriaFromForm builds fresh criteria from only the enabled parts of the
 * form. Delete times are FILETIME ticks: they become calendar dates for the pickers and go back as
 * whole-day ranges. Sizes are kept in bytes but shown in KiB.
 */
#include "client/SearchForm.h"

#include <QDateTime>
#include <QTimeZone>
#include <climits>

#include "Common/DateText.h"
#include "client/QtText.h"

namespace zov::client {
namespace {

constexpr int64_t kTicksPerMillisecond = 10000;

int64_t MillisecondsSince1970(int64_t fileTime) {
  // FILETIME counts 100-nanosecond ticks. Subtracting the epoch's tick count and dividing by 10000
  // gives milliseconds since 1970, truncated toward zero.
  return (fileTime - static_cast<int64_t>(platform::kUnixEpochFileTime)) / kTicksPerMillisecond;
}

// The calendar date a delete time shows in the pickers.
QDate PickerDate(int64_t fileTime, DeleteTimes times) {
  const QDateTime moment = QDateTime::fromMSecsSinceEpoch(MillisecondsSince1970(fileTime), Qt::UTC);
  // With kUtc the stored time is UTC, so it is shifted to local time before the date is taken.
  // Otherwise the value already reads as local time and its date is used as is.
  return times == DeleteTimes::kUtc ? moment.toLocalTime().date() : moment.date();
}

// The FILETIME of a local calendar reading, written as it reads (no zone
// change; CSearchCriteria::Format(true) makes that).
int64_t LocalReading(const QDate& date, const QTime& time) {
  // Tagging the local reading as UTC stops Qt from applying a zone offset, so the ticks hold the
  // wall-clock digits unchanged.
  const QDateTime reading(date, time, Qt::UTC);
  return static_cast<int64_t>(platform::kUnixEpochFileTime) +
         reading.toMSecsSinceEpoch() * kTicksPerMillisecond;
}

int KiBOf(int64_t bytes) {
  // Division truncates. For example, 1536 bytes give 1 KiB, which CriteriaFromForm turns back into
  // 1024 bytes. Negative sizes read as 0 (off), and very large ones clamp to INT_MAX.
  const int64_t kib = bytes / 1024;
  if (kib < 0) return 0;
  return kib > INT_MAX ? INT_MAX : static_cast<int>(kib);
}

QString PatternsOf(bool (CSearchCriteria::*text)(std::string&) const,
                   const CSearchCriteria& criteria) {
  std::string out;
  // The getter returns false when the criteria hold no patterns of that kind, and the field is
  // then left empty.
  return (criteria.*text)(out) ? ToQString(out) : QString();
}

}  // namespace

SearchForm FormFromQuery(const QString& text, DeleteTimes times, const SearchForm& current) {
  CSearchCriteria criteria;
  criteria.Parse(FromQString(text));

  // Starting from the current form keeps the fields the query does not set, such as the picker
  // dates when the query only uses day ages.
  SearchForm form = current;
  form.fileNames = PatternsOf(&CSearchCriteria::GetFileNamesText, criteria);

  bool dateFilterUsed = false;
  // Days mode is the default. Delete times below switch to the pickers, even when day ages were
  // also present.
  form.daysMode = true;
  if (criteria.DaysOldMin != 0 || criteria.DaysOldMax != 0) {
    form.daysOldMin = criteria.DaysOldMin;
    form.daysOldMax = criteria.DaysOldMax;
    dateFilterUsed = true;
  } else {
    form.daysOldMin = 0;
    form.daysOldMax = 0;
  }
  if (criteria.DeleteTimeFrom != 0 || criteria.DeleteTimeTo != 0) {
    form.daysMode = false;
    if (criteria.DeleteTimeFrom != 0) form.deleteFrom = PickerDate(criteria.DeleteTimeFrom, times);
    if (criteria.DeleteTimeTo != 0) form.deleteTo = PickerDate(criteria.DeleteTimeTo, times);
    dateFilterUsed = true;
  }
  form.dateFilter = dateFilterUsed;

  form.minSizeKiB = KiBOf(criteria.FileSizeMin);
  form.maxSizeKiB = KiBOf(criteria.FileSizeMax);
  // A limit of 0 KiB counts as unset, so a size under 1024 bytes loses its checkbox.
  form.minSizeOn = form.minSizeKiB != 0;
  form.maxSizeOn = form.maxSizeKiB != 0;

  form.processNames = PatternsOf(&CSearchCriteria::GetProcessNamesText, criteria);
  form.userNames = PatternsOf(&CSearchCriteria::GetUserNamesText, criteria);
  return form;
}

CSearchCriteria CriteriaFromForm(const SearchForm& form) {
  CSearchCriteria criteria;
  criteria.Reset();
  if (!form.fileNames.isEmpty()) criteria.AddFileNames(FromQString(form.fileNames));
  if (form.dateFilter) {
    if (form.daysMode) {
      // Both day fields at zero means no age limit, which matches FormFromQuery treating 0 as
      // unset.
      if (form.daysOldMin > 0 || form.daysOldMax > 0) {
        criteria.DaysOldMin = form.daysOldMin;
        criteria.DaysOldMax = form.daysOldMax;
      }
    } else {
      if (form.deleteFrom.isValid()) criteria.DeleteTimeFrom = LocalReading(form.deleteFrom, QTime(0, 0));
      if (form.deleteTo.isValid()) {
        // Ending at 23:59:59.999 makes the To date inclusive, so From and To on the same date
        // cover that whole day.
        criteria.DeleteTimeTo = LocalReading(form.deleteTo, QTime(23, 59, 59, 999));
      }
    }
  }
  // The KiB value is widened to 64 bits before the multiplication, so large values cannot overflow
  // int.
  if (form.minSizeOn) criteria.FileSizeMin = static_cast<int64_t>(form.minSizeKiB) * 1024;
  if (form.maxSizeOn) criteria.FileSizeMax = static_cast<int64_t>(form.maxSizeKiB) * 1024;
  if (!form.processNames.isEmpty()) criteria.AddProcessNames(FromQString(form.processNames));
  if (!form.userNames.isEmpty()) criteria.AddUserNames(FromQString(form.userNames));
  return criteria;
}

}  // namespace zov::client

/*
 * Answers a kept-item table's column count, header, default widths, right alignment and column
 * icons from the model's column table alone, and gives one version's text and order in a field.
 * DefaultWidth(column, view) takes the largest of three widths: the table's width, the header's
 * hint for the title, and LeastWidth. Only the date column has a LeastWidth: the widest delete
 * time of a whole year as the lists format it, plus its icon and margins. KeptItemText and
 * CompareKeptItems switch on the same fields and leave kVersions, kType and kNone to the list.
 */
#include "client/KeptItemModel.h"

#include <QHeaderView>
#include <QDateTime>
#include <QStyle>
#include <algorithm>
#include <cstdint>

#include "Common/DateText.h"
#include "Common/SizeText.h"
#include "client/ClientDates.h"
#include "client/QtText.h"
#include "client/SortableList.h"

namespace zov::client {
namespace {

int CompareCaseBlind(const std::string& first, const std::string& second) {
  // Both names are compared as the lists' own text sort compares them, after conversion to
  // QString.
  return CSortClass::Compare(ToQString(first), ToQString(second), CSortClass::kText);
}

// The widest delete time the lists write with `metrics`: every day of a
// leap year, before and after noon (weekday and month names differ in width).
int WidestDateWidth(const QFontMetrics& metrics) {
  int widest = 0;
  // 2024 is a leap year, so 366 days from its first day reach every month and weekday.
  const QDate first(2024, 1, 1);
  for (int day = 0; day < 366; ++day) {
    for (const QTime time : {QTime(10, 20, 30), QTime(22, 20, 30)}) {
      // The local moment goes through seconds to a file time so that it is formatted exactly as a
      // delete time is in the date column.
      const qint64 seconds = QDateTime(first.addDays(day), time).toSecsSinceEpoch();
      const QString text = FormatLocalDateTime(FileTimeFromUnixTime(seconds, 0));
      widest = std::max(widest, metrics.horizontalAdvance(text));
    }
  }
  return widest;
}

}  // namespace

KeptItemIcons KeptItemIcons::FromImageList(CFileImageList& images) {
  return {images.icon(images.GetSpecialIconIndex(QStringLiteral("Date"))),
          images.icon(images.GetSpecialIconIndex(QStringLiteral("Admin"))),
          images.icon(images.GetIconIndex(QStringLiteral(".exe")))};
}

KeptItemModel::KeptItemModel(std::span<const KeptItemColumn> columns, KeptItemIcons icons,
                             QObject* parent)
    : QAbstractTableModel(parent), columns_(columns), icons_(std::move(icons)) {}

KeptItemField KeptItemModel::field(int column) const {
  // Any column outside the table, negative or past the end, is kNone, so LeastWidth gives 0 for
  // it.
  return column >= 0 && column < columnCount() ? columns_[column].field : KeptItemField::kNone;
}

int KeptItemModel::DefaultWidth(int column) const {
  return column >= 0 && column < columnCount() ? columns_[column].width : 100;
}

int KeptItemModel::DefaultWidth(int column, const QTreeView& view) const {
  // The header's own measure of the title, as it draws it.
  const int title = view.header() != nullptr && view.header()->model() == view.model()
                        ? view.header()->sectionSizeHint(column)
                        : 0;
  return std::max({DefaultWidth(column), title, LeastWidth(column, view)});
}

int KeptItemModel::LeastWidth(int column, const QTreeView& view) const {
  if (field(column) != KeptItemField::kDateDeleted) return 0;
  // The icon, and the margins the style leaves around icon and text.
  const int icon = view.iconSize().isValid() ? view.iconSize().width() : 16;
  const int margin = view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1;
  // With a focus margin of 2, each margin is 3 and six of them add 18; with a 16-pixel icon the
  // widest date text gets 34 pixels more.
  return WidestDateWidth(view.fontMetrics()) + icon + 6 * margin;
}

int KeptItemModel::columnCount(const QModelIndex& parent) const {
  // A valid parent is a row's child, and the table has none, so it has no columns.
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant KeptItemModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
  if (role == Qt::DisplayRole) return QString::fromLatin1(columns_[section].title);
  if (role == Qt::TextAlignmentRole) {
    // The alignment flags are returned as an int in the variant.
    return int((columns_[section].right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
  }
  return {};
}

QVariant KeptItemModel::ColumnData(int column, int role) const {
  if (column < 0 || column >= columnCount()) return {};
  if (role == Qt::DecorationRole) {
    switch (columns_[column].field) {
      case KeptItemField::kDateDeleted: return icons_.date;
      case KeptItemField::kDeletedByUser: return icons_.user;
      case KeptItemField::kDeletedByProcess: return icons_.process;
      default: return {};
    }
  }
  if (role == Qt::TextAlignmentRole && columns_[column].right) {
    return int(Qt::AlignRight | Qt::AlignVCenter);
  }
  return {};
}

QString KeptItemText(const CBinListItem& item, KeptItemField field) {
  switch (field) {
    case KeptItemField::kFileName: return ToQString(item.FileName);
    case KeptItemField::kDateDeleted:
      return FormatLocalDateTime(ParseFileTimeText(item.DeleteTime));
    case KeptItemField::kSize:
      // A negative size is clamped to 0 before the unsigned cast, so -5 shows as zero bytes rather
      // than as a huge number.
      return ToQString(FormatByteSize(static_cast<uint64_t>(std::max<int64_t>(0, item.FileSize))));
    case KeptItemField::kDeletedByUser: return ToQString(item.GetDisplayUser());
    case KeptItemField::kDeletedByProcess: return ToQString(item.GetProcessFileName());
    case KeptItemField::kParentFolder: return ToQString(item.ParentFolder);
    case KeptItemField::kNone:
    case KeptItemField::kVersions:
    case KeptItemField::kType: return {};
  }
  return {};
}

int CompareKeptItems(const CBinListItem& first, const CBinListItem& second, KeptItemField field) {
  switch (field) {
    case KeptItemField::kFileName: return CompareCaseBlind(first.FileName, second.FileName);
    case KeptItemField::kDateDeleted:
      return CompareFileTimeText(first.DeleteTime, second.DeleteTime);
    case KeptItemField::kSize:
      // Sizes are compared with < both ways rather than by subtraction, so two far-apart 64-bit
      // sizes cannot overflow the int result.
      return first.FileSize < second.FileSize ? -1 : (second.FileSize < first.FileSize ? 1 : 0);
    case KeptItemField::kDeletedByUser:
      return CompareCaseBlind(first.GetDisplayUser(), second.GetDisplayUser());
    case KeptItemField::kDeletedByProcess:
      return CompareCaseBlind(first.GetProcessFileName(), second.GetProcessFileName());
    case KeptItemField::kParentFolder:
      return CompareCaseBlind(first.ParentFolder, second.ParentFolder);
    case KeptItemField::kNone:
    case KeptItemField::kVersions:
    case KeptItemField::kType: return 0;
  }
  // Reached only for a value outside the enumerators.
  return 0;
}

}  // namespace zov::client

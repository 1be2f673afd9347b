// Which columns of a list cut what they show at their present widths: the
// title, measured in the header's font with the style's margins and the
// room of the sort arrow the list draws, and the cells, by the view's own
// measure of its widest cell.
#pragma once

#include <QAbstractItemView>
#include <QHeaderView>
#include <QStringList>
#include <QStyle>
#include <QTreeView>
#include <algorithm>

namespace zov::client::testing {

// "<title>: title needs N, has M" or "<title>: cells need N, has M" for
// each cut column; empty when every text is whole.
inline QStringList CutColumns(const QTreeView& view) {
  QStringList cut;
  const QHeaderView& header = *view.header();
  const QFontMetrics metrics = header.fontMetrics();
  const int margin = header.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, &header);
  const int arrow = 2 * std::max(4, metrics.height() / 3) + 8;
  for (int column = 0; column < header.count(); ++column) {
    if (header.isSectionHidden(column)) continue;
    const QString title = view.model()->headerData(column, Qt::Horizontal).toString();
    const int has = header.sectionSize(column);
    const int titleNeeds = metrics.horizontalAdvance(title) + 2 * margin + arrow;
    if (titleNeeds > has) {
      cut << QStringLiteral("%1: title needs %2, has %3").arg(title).arg(titleNeeds).arg(has);
    }
    const int cellsNeed = static_cast<const QAbstractItemView&>(view).sizeHintForColumn(column);
    if (cellsNeed > has) {
      cut << QStringLiteral("%1: cells need %2, has %3").arg(title).arg(cellsNeed).arg(has);
    }
  }
  return cut;
}

}  // namespace zov::client::testing

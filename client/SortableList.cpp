/*
 * Sorts and shows list rows. CSortClass::Compare orders two display texts as numbers, dates or
 * case-blind text. SortableListProxy sorts with a row comparer when one is set, otherwise with
 * Compare and a type per column, breaking ties by model row. CSListCtrl is a flat tree view over
 * the proxy: it sorts on header clicks and has SortArrowHeader paint the arrow. It also widens
 * columns after fills, emits one selection signal per timer tick, and keeps column order and
 * widths as text in QSettings.
 */
#include "client/SortableList.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QDateTime>
#include <algorithm>

#include "client/WaitCursor.h"

namespace zov::client {
namespace {

// Most columns a stored layout describes.
constexpr int kMaxLayoutColumns = 32;

// The integer at `position` as C's atoi reads it: blanks, a sign, digits.
int LeadingInteger(const QString& text, int position) {
  // Example: at "  -12,40" it skips two blanks, reads the sign and 12, stops at the comma and
  // returns -12; text with no digits gives 0.
  int i = position;
  while (i < text.size() && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
    negative = text[i] == QLatin1Char('-');
    ++i;
  }
  long long value = 0;
  while (i < text.size() && text[i].isDigit() && value < 1000000000) {
    value = value * 10 + text[i].digitValue();
    ++i;
  }
  return static_cast<int>(negative ? -value : value);
}

std::optional<long long> ParseNumber(QString text) {
  // Thousands commas and spaces are dropped, so "1,234 567" reads as 1234567; anything else that
  // doesn't parse gives no value.
  text.remove(QLatin1Char(','));
  text.remove(QLatin1Char(' '));
  bool ok = false;
  const long long value = text.toLongLong(&ok);
  if (!ok) return std::nullopt;
  return value;
}

QDateTime ParseDate(const QString& text) {
  const QLocale locale = QLocale::system();
  // Tries the system locale's long, then short date-time format, then ISO 8601 with milliseconds;
  // an invalid result means none matched.
  for (QLocale::FormatType format : {QLocale::LongFormat, QLocale::ShortFormat}) {
    QDateTime date = locale.toDateTime(text, format);
    if (date.isValid()) return date;
  }
  return QDateTime::fromString(text, Qt::ISODateWithMs);
}

template <typename T>
int ThreeWay(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

// Returns -1, 0 or 1. A value that fails to parse sorts before one that parses and ties with
// another that fails, so "" precedes "5" in a number column.
int CSortClass::Compare(const QString& first, const QString& second, EDataType type) {
  switch (type) {
    case kNumber: {
      const auto a = ParseNumber(first);
      const auto b = ParseNumber(second);
      if (a.has_value() != b.has_value()) return a.has_value() ? 1 : -1;
      return a ? ThreeWay(*a, *b) : 0;
    }
    case kDate: {
      const QDateTime a = ParseDate(first);
      const QDateTime b = ParseDate(second);
      if (a.isValid() != b.isValid()) return a.isValid() ? 1 : -1;
      if (!a.isValid()) return 0;
      // Within half a second counts as the same moment.
      const qint64 difference = a.msecsTo(b);
      if (difference > -500 && difference < 500) return 0;
      return difference > 0 ? -1 : 1;
    }
    case kText: break;
  }
  // Text columns use case-blind comparison, mapped to -1, 0 or 1.
  const int order = first.compare(second, Qt::CaseInsensitive);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

SortableListProxy::SortableListProxy(QObject* parent) : QSortFilterProxyModel(parent) {
  setDynamicSortFilter(true);
}

void SortableListProxy::SetColumnDataType(int column, CSortClass::EDataType type) {
  dataTypes_.insert(column, type);
}

// The proxy passes source-model indexes. A row comparer, when set, gets their rows and the column
// and replaces Compare entirely; otherwise a column with no type set compares as text.
bool SortableListProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  int order = 0;
  if (compare_) {
    order = compare_(left.row(), right.row(), left.column());
  } else {
    order = CSortClass::Compare(left.data(Qt::DisplayRole).toString(),
                                right.data(Qt::DisplayRole).toString(),
                                dataTypes_.value(left.column(), CSortClass::kText));
  }
  if (order != 0) return order < 0;
  // Equal rows keep the model's order in both directions (the proxy asks
  // lessThan(right, left) for a descending sort).
  return sortOrder() == Qt::AscendingOrder ? left.row() < right.row() : left.row() > right.row();
}

CSListCtrl::CSListCtrl(QWidget* parent) : QTreeView(parent), proxy_(new SortableListProxy(this)) {
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setAllColumnsShowFocus(true);
  setSortingEnabled(false);  // clicks go through SetSortColumn
  // The custom header paints the arrow, so Qt's own indicator stays hidden.
  setHeader(new SortArrowHeader(this));
  header()->setSectionsMovable(true);
  header()->setSectionsClickable(true);
  header()->setSortIndicatorShown(false);
  header()->setStretchLastSection(false);
  header()->setMinimumSectionSize(5);  // a stored width of 0 shows as 5
  connect(header(), &QHeaderView::sectionClicked, this, &CSListCtrl::OnHeaderClicked);
  // Only resizes made while the user holds the mouse on the header mark a column as hand-sized;
  // FitColumnsToContents then leaves it alone.
  connect(header(), &QHeaderView::sectionResized, this, [this](int logical, int, int) {
    if (static_cast<SortArrowHeader*>(header())->userIsPressing()) handSized_.insert(logical);
  });
  QTreeView::setModel(proxy_);
  // The timer runs for the list's whole life and checks the dirty flag on each tick.
  timer_.setInterval(kDefaultTimerPeriod);
  connect(&timer_, &QTimer::timeout, this, &CSListCtrl::SelectionTimerTick);
  timer_.start();
}

CSListCtrl::~CSListCtrl() { timer_.stop(); }

// A new model redraws the arrow for the kept sort state; UniqueConnection keeps repeated calls
// from adding duplicate connections.
void CSListCtrl::SetSourceModel(QAbstractItemModel* model) {
  proxy_->setSourceModel(model);
  UpdateSortArrow();
  // Rows of a fill come in steps: the columns are measured once after them.
  connect(proxy_, &QAbstractItemModel::modelReset, this, &CSListCtrl::ScheduleFit,
          Qt::UniqueConnection);
  connect(proxy_, &QAbstractItemModel::rowsInserted, this, &CSListCtrl::ScheduleFit,
          Qt::UniqueConnection);
}

void CSListCtrl::ScheduleFit() {
  // Many inserts in one pass of the event loop queue a single fit, because the flag stays set
  // until the queued call runs.
  if (fitScheduled_) return;
  fitScheduled_ = true;
  QMetaObject::invokeMethod(this, &CSListCtrl::FitColumnsToContents, Qt::QueuedConnection);
}

void CSListCtrl::FitColumnsToContents() {
  fitScheduled_ = false;
  // An empty list leaves the widths alone and does not count as the first fit.
  if (model()->rowCount() == 0) return;
  // The first rows set the widths; later ones, or a stored layout, only
  // widen them, so columns do not jump from folder to folder.
  const bool onlyWiden = fittedToRows_ || widthsFromProfile_;
  fittedToRows_ = true;
  // Each width is the largest of the title's hint, the cells' hint capped at kMaxFitCharacters
  // average characters, and the least-width callback. Example: title 80, cells 40 and least 0 give
  // 80; with onlyWiden, a section already 120 wide keeps 120.
  const int widest = fontMetrics().averageCharWidth() * kMaxFitCharacters;
  for (int column = 0; column < header()->count(); ++column) {
    if (handSized_.count(column) > 0 || header()->isSectionHidden(column)) continue;
    const int title = header()->sectionSizeHint(column);
    const int cells = std::min(widest, sizeHintForColumn(column));
    const int least = leastWidth_ ? leastWidth_(column) : 0;
    const int wanted = std::max({title, cells, least});
    if (wanted > header()->sectionSize(column) || !onlyWiden) {
      header()->resizeSection(column, wanted);
    }
  }
}

QAbstractItemModel* CSListCtrl::sourceModel() const { return proxy_->sourceModel(); }

void CSListCtrl::SetSortColumn(int column, bool ascending) {
  // The current index is cleared, without touching the selection, before the rows move.
  if (selectionModel() != nullptr) {
    selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  }
  sortColumn_ = column;
  sortAscending_ = ascending;
  sorted_ = true;
  Sort(column, ascending);
  UpdateSortArrow();
}

bool CSListCtrl::Sort(int column, bool ascending) {
  // Shows a wait cursor while the proxy sorts; the result is always true.
  WaitCursor wait;
  proxy_->sort(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
  return true;
}

void CSListCtrl::OnHeaderClicked(int column) {
  // A click on the sorted column flips its direction; any other column, or the first click, sorts
  // ascending.
  const bool ascending = sorted_ && column == sortColumn_ ? !sortAscending_ : true;
  SetSortColumn(column, ascending);
}

void CSListCtrl::UpdateSortArrow() {
  // The header keeps the sort for its readers; the list draws the arrow.
  header()->setSortIndicator(sortColumn_, sortAscending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
  // -1 removes the arrow while no sort has been chosen.
  static_cast<SortArrowHeader*>(header())->SetArrow(sorted_ ? sortColumn_ : -1, sortAscending_);
}

SortArrowHeader::SortArrowHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  setSortIndicatorShown(false);
}

void SortArrowHeader::SetArrow(int column, bool ascending) {
  arrowColumn_ = column;
  arrowUp_ = ascending;
  viewport()->update();
}

// A third of the font height, at least 4 pixels: 15-pixel text gives 5.
int SortArrowHeader::ArrowSize() const { return std::max(4, fontMetrics().height() / 3); }

QSize SortArrowHeader::sectionSizeFromContents(int logicalIndex) const {
  QSize size = QHeaderView::sectionSizeFromContents(logicalIndex);
  // Every section's size gets room for the arrow, so fitted titles don't run under it.
  size.rwidth() += ArrowRoom();
  return size;
}

void SortArrowHeader::mousePressEvent(QMouseEvent* event) {
  // pressing_ covers the whole press and is cleared only after the release is handled, so a resize
  // the release finishes still counts as the user's.
  pressing_ = true;
  QHeaderView::mousePressEvent(event);
}

void SortArrowHeader::mouseReleaseEvent(QMouseEvent* event) {
  QHeaderView::mouseReleaseEvent(event);
  pressing_ = false;
}

void SortArrowHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  // Sections without the arrow are drawn by Qt unchanged.
  if (logicalIndex != arrowColumn_ || model() == nullptr) {
    QHeaderView::paintSection(painter, rect, logicalIndex);
    return;
  }
  // The section as Qt draws it, with its label kept clear of the arrow.
  const int size = ArrowSize();
  QStyleOptionHeader option;
  initStyleOption(&option);
  option.rect = rect;
  option.section = logicalIndex;
  option.state |= QStyle::State_Raised;
  if (isEnabled()) option.state |= QStyle::State_Enabled;
  option.text = model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString();
  const QVariant alignment = model()->headerData(logicalIndex, orientation(), Qt::TextAlignmentRole);
  option.textAlignment = alignment.isValid() ? Qt::Alignment(alignment.toInt()) : defaultAlignment();
  option.position = QStyleOptionHeader::Middle;
  style()->drawControl(QStyle::CE_HeaderSection, &option, painter, this);
  QStyleOptionHeader label = option;
  label.rect = style()->subElementRect(QStyle::SE_HeaderLabel, &option, this);
  // The label's right edge stops ArrowRoom short of the section's right edge.
  label.rect.setRight(std::min(label.rect.right(), rect.right() - ArrowRoom()));
  style()->drawControl(QStyle::CE_HeaderLabel, &label, painter, this);

  // A small filled triangle at the right end of the section.
  const double centreX = rect.right() - size - 4;
  const double middle = rect.center().y();
  const double tipY = arrowUp_ ? middle - size / 2.0 : middle + size / 2.0;
  const double baseY = arrowUp_ ? middle + size / 2.0 : middle - size / 2.0;
  const QPointF points[3] = {QPointF(centreX - size, baseY), QPointF(centreX + size, baseY),
                             QPointF(centreX, tipY)};
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, true);
  painter->setPen(Qt::NoPen);
  painter->setBrush(palette().color(QPalette::ButtonText));
  painter->drawPolygon(points, 3);
  painter->restore();
}

void CSListCtrl::SetEmptyListText(const QString& text) {
  emptyText_ = text;
  viewport()->update();
}

void CSListCtrl::SetTimerPeriod(int milliseconds) { timer_.setInterval(milliseconds); }

void CSListCtrl::SelectionTimerTick() {
  // Emits at most one coalesced signal per tick, however many selection changes came in between.
  if (!selectionDirty_) return;
  OnSelectionChanged();
  selectionDirty_ = false;
}

void CSListCtrl::OnSelectionChanged() { emit selectionChangedCoalesced(); }

void CSListCtrl::selectionChanged(const QItemSelection& selected,
                                  const QItemSelection& deselected) {
  QTreeView::selectionChanged(selected, deselected);
  // A change that neither selects nor deselects anything doesn't mark the selection dirty.
  if (!selected.isEmpty() || !deselected.isEmpty()) selectionDirty_ = true;
}

void CSListCtrl::InvertSelection() {
  const int rows = proxy_->rowCount();
  const int columns = proxy_->columnCount();
  if (rows == 0 || columns == 0) return;
  // One range over all rows and columns, toggled row-wise, flips each row's selection.
  const QItemSelection all(proxy_->index(0, 0), proxy_->index(rows - 1, columns - 1));
  selectionModel()->select(all, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
}

void CSListCtrl::SelectAllRows() { selectAll(); }

void CSListCtrl::SelectNoRows() { clearSelection(); }

std::vector<int> CSListCtrl::SelectedSourceRows() const {
  std::vector<int> rows;
  if (selectionModel() == nullptr) return rows;
  QModelIndexList selected = selectionModel()->selectedRows();
  // Sorting by proxy row returns the source rows in the order shown.
  std::sort(selected.begin(), selected.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  rows.reserve(selected.size());
  for (const QModelIndex& index : selected) rows.push_back(proxy_->mapToSource(index).row());
  return rows;
}

void CSListCtrl::paintEvent(QPaintEvent* event) {
  QTreeView::paintEvent(event);
  // The message is drawn only when there are no rows and it is non-empty. It covers the viewport
  // from 10 pixels below its top, in the base colour, or the button colour when the list is
  // disabled.
  if (emptyText_.isEmpty() || proxy_->rowCount() > 0) return;
  QPainter painter(viewport());
  QRect body = viewport()->rect();
  body.setTop(body.top() + 10);
  painter.fillRect(body, palette().color(isEnabled() ? QPalette::Base : QPalette::Button));
  painter.setPen(palette().color(QPalette::Text));
  painter.drawText(body, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, emptyText_);
}

void CSListCtrl::keyPressEvent(QKeyEvent* event) {
  // Only plain Ctrl, with no other modifier, selects for A, N and I; every other key goes to the
  // view.
  if (event->modifiers() == Qt::ControlModifier) {
    switch (event->key()) {
      case Qt::Key_A: SelectAllRows(); return;
      case Qt::Key_N: SelectNoRows(); return;
      case Qt::Key_I: InvertSelection(); return;
      default: break;
    }
  }
  QTreeView::keyPressEvent(event);
}

QString CSListCtrl::ColumnLayoutText() const {
  QString text;
  const QHeaderView* columns = header();
  // One "visual,width, " group per logical column: two columns swapped, 120 and 80 wide, give
  // "1,120, 0,80, ".
  for (int logical = 0; logical < columns->count(); ++logical) {
    text += QStringLiteral("%1,%2, ")
                .arg(columns->visualIndex(logical))
                .arg(columns->sectionSize(logical));
  }
  return text;
}

std::optional<std::vector<std::pair<int, int>>> ParseColumnLayout(const QString& text,
                                                                  int columnCount) {
  // Empty text, or more columns than kMaxLayoutColumns, gives no layout, and so does a column
  // missing either of its commas.
  if (text.isEmpty() || columnCount > kMaxLayoutColumns) return std::nullopt;
  const QString padded = text + QString(32, QLatin1Char(' '));
  std::vector<std::pair<int, int>> layout;
  int position = 0;
  for (int column = 0; column < columnCount; ++column) {
    const int order = LeadingInteger(padded, position);
    const int firstComma = padded.indexOf(QLatin1Char(','), position);
    if (firstComma < 0) return std::nullopt;
    const int width = LeadingInteger(padded, firstComma + 1);
    const int secondComma = padded.indexOf(QLatin1Char(','), firstComma + 1);
    if (secondComma < 0) return std::nullopt;
    position = secondComma + 1;
    // A width of 0 becomes 5, the header's minimum. Example: "1,120, 0,80, " for 2 columns gives
    // (1,120) and (0,80).
    layout.emplace_back(order, width == 0 ? 5 : width);
  }
  return layout;
}

bool CSListCtrl::ApplyColumnLayoutText(const QString& text) {
  QHeaderView* columns = header();
  const int count = columns->count();
  const auto layout = ParseColumnLayout(text, count);
  if (!layout) return false;
  // A stale or edited entry whose orders are not a permutation is ignored.
  std::vector<int> logicalAt(count, -1);
  for (int logical = 0; logical < count; ++logical) {
    const int order = (*layout)[logical].first;
    if (order < 0 || order >= count || logicalAt[order] >= 0) return false;
    if ((*layout)[logical].second < 0) return false;
    logicalAt[order] = logical;
  }
  for (int logical = 0; logical < count; ++logical) {
    columns->resizeSection(logical, (*layout)[logical].second);
  }
  // logicalAt maps each visual position to its column; in the example, visual 0 gets logical 1.
  // Filling positions left to right leaves the ones already placed where they are.
  for (int visual = 0; visual < count; ++visual) {
    columns->moveSection(columns->visualIndex(logicalAt[visual]), visual);
  }
  // Later fits only widen the loaded widths.
  widthsFromProfile_ = true;
  return true;
}

void CSListCtrl::SaveColumnLayout(QSettings& profile, const QString& entry) const {
  // An empty entry uses kDefaultLayoutEntry. Values live under the Prefs group, and sync writes
  // them at once.
  const QString name = entry.isEmpty() ? QString::fromLatin1(kDefaultLayoutEntry) : entry;
  profile.setValue(QStringLiteral("Prefs/") + name, ColumnLayoutText());
  profile.sync();
}

bool CSListCtrl::LoadColumnLayout(QSettings& profile, const QString& entry) {
  const QString name = entry.isEmpty() ? QString::fromLatin1(kDefaultLayoutEntry) : entry;
  // A missing value reads as empty text, which ParseColumnLayout refuses, so the layout stays as
  // it is and false is returned.
  return ApplyColumnLayoutText(profile.value(QStringLiteral("Prefs/") + name).toString());
}

}  // namespace zov::client

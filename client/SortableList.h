// The list view on which every list of kept files is built (the deleted-file
// list, the versions list, the file-manager plugin's page), over a Qt table
// model so that lists of 100,000 rows stay fast:
//  - sorting by a click on a column header, with the arrow in the sorted
//    column (none before the first sort; pointing up for ascending, down for
//    descending, drawn by the list in every look): a click on the sorted
//    column flips the direction, a click on another column sorts it
//    ascending; the owner's compare function decides
//    the order, else CSortClass by the column's text; equal rows keep the
//    model's order;
//  - a text painted in the body while the list has no rows;
//  - one selection-changed call per timer period however many selection
//    changes happened in it (Ctrl+A on thousands of rows refills the
//    versions list once);
//  - the order and width of the columns kept in the profile as the text
//    "%d," (order) "%d, " (width) per column;
//  - columns that open as wide as what they hold: when the first rows
//    arrive, each column takes the width of its whole title and its widest
//    cell (up to kMaxFitCharacters average characters, and no less than
//    the owner's least width for it); later rows only widen a column, and
//    so do the first when the widths came from the profile. A column the
//    user sized by hand in this window is left as it is.
//
// GUI thread only.
#pragma once

#include <QSettings>
#include <QSortFilterProxyModel>
#include <QString>
#include <QHeaderView>
#include <QTimer>
#include <QTreeView>
#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace zov::client {

// The fallback sorter: orders rows by the display text of one column, read
// as text (case-blind), as a number (thousands separators ignored), or as a
// date in the user's locale. Texts that are not numbers or dates sort first.
class CSortClass {
 public:
  enum EDataType { kText = 0, kNumber = 1, kDate = 2 };

  // Three-way comparison of two column texts, ascending.
  static int Compare(const QString& first, const QString& second, EDataType type);
};

// The owner's three-way comparison of two source rows in `column`,
// ascending (the list flips it for descending order).
using RowCompare = std::function<int(int firstRow, int secondRow, int column)>;

// A proxy that sorts with the owner's comparison, or CSortClass by display
// text. Rows that compare equal keep the source model's order (the order the
// service sent), whatever the list was sorted by before.
class SortableListProxy : public QSortFilterProxyModel {
  Q_OBJECT
 public:
  explicit SortableListProxy(QObject* parent = nullptr);

  void SetCompare(RowCompare compare) { compare_ = std::move(compare); }
  void SetColumnDataType(int column, CSortClass::EDataType type);

 protected:
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  RowCompare compare_;
  QHash<int, CSortClass::EDataType> dataTypes_;
};

class CSListCtrl : public QTreeView {
  Q_OBJECT
 public:
  // Default period of the selection timer.
  static constexpr int kDefaultTimerPeriod = 1000;
  // The profile entry used when a list names none.
  static constexpr char kDefaultLayoutEntry[] = "ListCtrlColumns";
  // The widest a column grows to fit its cells, in average characters of
  // the list's font: one long name does not push every other column away.
  static constexpr int kMaxFitCharacters = 64;

  explicit CSListCtrl(QWidget* parent = nullptr);
  ~CSListCtrl() override;

  // The model whose rows the list shows (not owned).
  void SetSourceModel(QAbstractItemModel* model);
  QAbstractItemModel* sourceModel() const;
  SortableListProxy* proxy() const { return proxy_; }

  void SetCompare(RowCompare compare) { proxy_->SetCompare(std::move(compare)); }
  void SetColumnDataType(int column, CSortClass::EDataType type) {
    proxy_->SetColumnDataType(column, type);
  }

  // Clears the shift-click anchor, stores column and direction, sorts, and
  // moves the header arrow. Owners call it after a refill.
  void SetSortColumn(int column, bool ascending);
  int sortColumn() const { return sortColumn_; }
  bool sortAscending() const { return sortAscending_; }
  // True once the list was sorted (rows in the service's order before).
  bool isSorted() const { return sorted_; }
  // Sorts the rows; true.
  virtual bool Sort(int column, bool ascending);

  void SetEmptyListText(const QString& text);
  const QString& emptyListText() const { return emptyText_; }

  void SetTimerPeriod(int milliseconds);
  int timerPeriod() const { return timer_.interval(); }
  // One tick of the selection timer: OnSelectionChanged when the selection
  // changed since the last tick. The timer calls it; tests may too.
  void SelectionTimerTick();
  // Marks the selection as changed (refills, which Qt reports no change for).
  void RaiseSelectionChanged() { selectionDirty_ = true; }

  void InvertSelection();
  void SelectAllRows();
  void SelectNoRows();

  // Source rows of the selected rows, in the order the list shows them.
  std::vector<int> SelectedSourceRows() const;

  // The layout text of the header, and its application (false, and nothing
  // changed, when the text lacks a pair for some column or its orders are
  // not a permutation of the columns).
  QString ColumnLayoutText() const;
  bool ApplyColumnLayoutText(const QString& text);
  // Write and read the layout under "Prefs/<entry>" of `profile`.
  void SaveColumnLayout(QSettings& profile, const QString& entry = QString()) const;
  bool LoadColumnLayout(QSettings& profile, const QString& entry = QString());

  // The narrowest `column` opens at when fitted to what it holds (a date
  // column wide enough for every date); none by default.
  void SetLeastColumnWidths(std::function<int(int column)> leastWidth) {
    leastWidth_ = std::move(leastWidth);
  }
  // Fits each column the user has not sized by hand to its whole title and
  // widest cell (of the rows in view and up to a thousand more, as Qt
  // measures them), within kMaxFitCharacters, as the list's header comment
  // says. Nothing while the list has no rows. Runs by itself, once, after
  // the rows change; tests may call it.
  void FitColumnsToContents();

 signals:
  // Emitted by the default OnSelectionChanged.
  void selectionChangedCoalesced();

 protected:
  virtual void OnSelectionChanged();
  void selectionChanged(const QItemSelection& selected,
                        const QItemSelection& deselected) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void OnHeaderClicked(int column);
  void UpdateSortArrow();
  // Queues one FitColumnsToContents for however many row changes come now.
  void ScheduleFit();

  SortableListProxy* proxy_;
  int sortColumn_ = 0;
  bool sortAscending_ = true;
  bool sorted_ = false;
  QString emptyText_;
  bool selectionDirty_ = false;
  QTimer timer_;
  std::set<int> handSized_;  // logical columns the user resized
  bool fitScheduled_ = false;
  bool widthsFromProfile_ = false;  // a stored layout was applied
  bool fittedToRows_ = false;       // the first rows have been fitted
  std::function<int(int)> leastWidth_;
};

// The header of a CSListCtrl: draws the sort arrow itself, so that it points
// the same way in every style (Qt's styles disagree on which way an
// ascending arrow points).
class SortArrowHeader : public QHeaderView {
  Q_OBJECT
 public:
  explicit SortArrowHeader(QWidget* parent = nullptr);
  // The arrow shown: none, or in `column`, up when `ascending`.
  void SetArrow(int column, bool ascending);
  int arrowColumn() const { return arrowColumn_; }
  bool arrowUp() const { return arrowUp_; }
  // True while a mouse button is down on the header: a section resized
  // meanwhile was resized by the user.
  bool userIsPressing() const { return pressing_; }

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
  // Qt's size of the section, with room for the arrow beside the title, so
  // that a section as wide as its hint shows its whole title when sorted.
  QSize sectionSizeFromContents(int logicalIndex) const override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // The arrow's half width, and the room it keeps at the section's end.
  int ArrowSize() const;
  int ArrowRoom() const { return 2 * ArrowSize() + 8; }

  int arrowColumn_ = -1;
  bool arrowUp_ = true;
  bool pressing_ = false;
};

// Parses a layout text for `columnCount` columns: (order, width) pairs, or
// nothing when a column lacks its two commas. Widths of 0 become 5.
std::optional<std::vector<std::pair<int, int>>> ParseColumnLayout(const QString& text,
                                                                  int columnCount);

}  // namespace zov::client

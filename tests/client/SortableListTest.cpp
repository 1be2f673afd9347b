// The sortable list view: sorting through the deleted-file model's row
// comparison and through the text sorter, header clicks, the column layout
// text, coalesced selection changes, selection keys and the empty-list text.
#include <algorithm>
#include <iterator>

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QImage>
#include <QSettings>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>

#include "client/DeletedFileModel.h"
#include "client/SortKeys.h"
#include "client/SortableList.h"

namespace zov::client {
namespace {

// Builds one list entry whose unique name is the file name and delete time joined inside braces.
// The process name is the same for every entry, so only the arguments set apart the rows a test
// compares.
SharedItem Item(const char* name, const char* deleted, int64_t size, const char* folder = "/d/",
                const char* user = "alice") {
  auto item = std::make_shared<CBinListItem>();
  item->UniqueName = std::string("{") + name + deleted + "}";
  item->FileName = name;
  item->DeleteTime = deleted;
  item->FileSize = size;
  item->ParentFolder = folder;
  item->UserName = user;
  item->ProcessName = "/usr/bin/rm";
  return item;
}

// Type lookup that returns an empty FileTypeInfo for every name, so the model builds its rows
// without any desktop file-type data.
FileTypeInfo NoDesktop(const QString&) { return {}; }

class SortableListTest : public ::testing::Test {
 protected:
  // The comparison hook sends every sort through model_.CompareRows, so the rows are ordered by
  // the model's values (numbers, moments, case-blind names) and not by the text the cells display.
  SortableListTest() : images_(NoDesktop), model_(images_) {
    list_.SetSourceModel(&model_);
    list_.SetCompare([this](int a, int b, int column) { return model_.CompareRows(a, b, column); });
  }

  // File names in the order the list shows them.
  std::vector<std::string> Shown() const {
    // Reads column 0 through the proxy, so the names come out in the order the list displays, not
    // the order the model was loaded in.
    std::vector<std::string> names;
    for (int row = 0; row < list_.proxy()->rowCount(); ++row) {
      names.push_back(list_.proxy()->index(row, 0).data().toString().toStdString());
    }
    return names;
  }

  // Declaration order matters: model_ takes images_ by reference and so must be built after it,
  // and list_ is declared last so it is destroyed before the model it points at.
  CFileImageList images_;
  DeletedFileModel model_;
  CSListCtrl list_;
};

// Each case re-sorts the same five rows. Ties keep the service order even when descending:
// beta.txt (sent first) stays ahead of Beta.txt (sent last) both ways, and on size Alpha.txt stays
// ahead of alpha.txt in both directions.
TEST_F(SortableListTest, SortsEachColumnByItsValueAndEqualKeysKeepTheServiceOrder) {
  model_.Load({
      Item("beta.txt", "2024-01-02 00:00:00.000", 2048),
      Item("Alpha.txt", "2024-01-03 00:00:00.000", 100),
      Item("alpha.txt", "2023-12-31 23:59:59.999", 100),   // same size as Alpha.txt
      Item("gamma.doc", "2024-01-02 00:00:00.000", 1 << 20),  // same time as beta.txt
      Item("Beta.txt", "2024-01-01 00:00:00.000", 9),
  });
  struct Case {
    int column;
    bool ascending;
    std::vector<std::string> expected;
  };
  // Worked example for dates, ascending: alpha.txt (2023-12-31) comes first, then Beta.txt
  // (01-01), then beta.txt and gamma.doc (both 01-02, in service order), then Alpha.txt (01-03).
  const Case cases[] = {
      // Names compare without case; "Alpha"/"alpha" and "beta"/"Beta" keep
      // the order the service sent them, in both directions.
      {DeletedFileModel::kFileName, true,
       {"Alpha.txt", "alpha.txt", "beta.txt", "Beta.txt", "gamma.doc"}},
      {DeletedFileModel::kFileName, false,
       {"gamma.doc", "beta.txt", "Beta.txt", "Alpha.txt", "alpha.txt"}},
      // Sizes as numbers (9 < 100 < 2048 < 1 MiB), not as texts.
      {DeletedFileModel::kSize, true,
       {"Beta.txt", "Alpha.txt", "alpha.txt", "beta.txt", "gamma.doc"}},
      {DeletedFileModel::kSize, false,
       {"gamma.doc", "beta.txt", "Alpha.txt", "alpha.txt", "Beta.txt"}},
      // Dates as moments, across a year's end.
      {DeletedFileModel::kDateDeleted, true,
       {"alpha.txt", "Beta.txt", "beta.txt", "gamma.doc", "Alpha.txt"}},
      {DeletedFileModel::kDateDeleted, false,
       {"Alpha.txt", "beta.txt", "gamma.doc", "Beta.txt", "alpha.txt"}},
      // Equal everywhere: the service order stays.
      {DeletedFileModel::kDeletedByUser, true,
       {"beta.txt", "Alpha.txt", "alpha.txt", "gamma.doc", "Beta.txt"}},
      {DeletedFileModel::kDeletedByUser, false,
       {"beta.txt", "Alpha.txt", "alpha.txt", "gamma.doc", "Beta.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "column " << c.column << (c.ascending ? " up" : " down"));
    list_.SetSortColumn(c.column, c.ascending);
    EXPECT_EQ(Shown(), c.expected);
    // The header's sort indicator must follow a sort set from code, not only one set by a click.
    EXPECT_EQ(list_.header()->sortIndicatorSection(), c.column);
    EXPECT_EQ(list_.header()->sortIndicatorOrder(),
              c.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
  }
}

// Entries with the same parent folder and exactly the same name, case included, form one row. Five
// entries give three rows: a.txt in /d/ (three versions, one of them not adjacent), A.TXT, and
// a.txt in /e/. itemCount still counts all five.
TEST_F(SortableListTest, GroupsVersionsOfOneFileInOneFolderOnly) {
  model_.Load({
      Item("a.txt", "2024-01-03 00:00:00.000", 3),
      Item("a.txt", "2024-01-02 00:00:00.000", 2),
      Item("A.TXT", "2024-01-02 00:00:00.000", 1),  // another file on Linux
      Item("a.txt", "2024-01-01 00:00:00.000", 1, "/e/"),  // same name, other folder
      Item("a.txt", "2024-01-01 00:00:00.000", 1),  // not adjacent: same group
  });
  ASSERT_EQ(model_.rowCount(), 3);
  EXPECT_EQ(model_.itemCount(), 5);
  EXPECT_EQ(model_.versions(0).size(), 3u);
  // A group's first version is its newest deletion: 2024-01-03 ahead of 01-02 and 01-01.
  EXPECT_EQ(model_.versions(0).front()->DeleteTime, "2024-01-03 00:00:00.000");
  EXPECT_EQ(model_.index(0, DeletedFileModel::kVersions).data().toString(), "3");
  list_.SetSortColumn(DeletedFileModel::kVersions, false);
  // After the sort, proxy row 0 has to be mapped back to a source row before asking for its
  // versions, because the model's row numbers no longer match the displayed order.
  EXPECT_EQ(model_.versions(list_.proxy()->mapToSource(list_.proxy()->index(0, 0)).row()).size(),
            3u);
}

// Which way the arrow drawn in a header section points: 1 up (narrow top),
// -1 down, 0 when no arrow is drawn (its pixels have the header's text
// colour, in the section's right end, away from the title).
int ArrowRows(CSListCtrl& list, int column) {
  // Grabs the painted header and scans a 21-pixel strip at the section's right end. Each pixel row
  // counts the pixels whose RGB distance from the header text colour is under 60.
  QHeaderView* header = list.header();
  const QImage image = header->viewport()->grab().toImage();
  const QColor ink = header->palette().color(QPalette::ButtonText);
  const int right = header->sectionViewportPosition(column) + header->sectionSize(column) - 1;
  const int left = right - 20;
  int first = -1, last = -1, firstCount = 0, lastCount = 0;
  for (int y = 0; y < image.height(); ++y) {
    int count = 0;
    for (int x = left; x <= right; ++x) {
      const QColor pixel = image.pixelColor(x, y);
      if (std::abs(pixel.red() - ink.red()) + std::abs(pixel.green() - ink.green()) +
              std::abs(pixel.blue() - ink.blue()) < 60) {
        ++count;
      }
    }
    if (count == 0) continue;
    if (first < 0) {
      first = y;
      firstCount = count;
    }
    last = y;
    lastCount = count;
  }
  // Fewer than three inked rows is taken as no arrow. Otherwise the ends are compared: for
  // example, 1 pixel in the top row and 7 in the bottom row is narrow at the top, so the result is
  // 1 (up). Equal widths give 0.
  if (first < 0 || last - first < 2) return 0;
  return firstCount < lastCount ? 1 : (firstCount > lastCount ? -1 : 0);
}

TEST_F(SortableListTest, HeaderClicksFlipTheSortedColumnAndStartOthersAscending) {
  model_.Load({Item("b", "2024-01-01 00:00:00.000", 1), Item("a", "2024-01-02 00:00:00.000", 2)});
  // The list must be sized and shown so the header has geometry to click on and paint into.
  list_.resize(800, 300);
  list_.show();
  // Clicks the middle of a section in viewport coordinates, the same coordinates that
  // sectionViewportPosition uses.
  auto click = [this](int column) {
    QHeaderView* header = list_.header();
    const QPoint centre(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
  };
  struct Step {
    int column;
    int expectedColumn;
    bool expectedAscending;
  };
  // Before any sort the rows keep the service's order and no arrow shows.
  EXPECT_FALSE(list_.isSorted());
  // The cast assumes the list's header is a SortArrowHeader. An arrowColumn of -1 means no section
  // carries the arrow.
  EXPECT_EQ(static_cast<SortArrowHeader*>(list_.header())->arrowColumn(), -1);
  EXPECT_EQ(ArrowRows(list_, 0), 0) << "an arrow is drawn before any sort";
  // Clicking the sorted column again flips its direction, and clicking another column starts it
  // ascending: 0 up, 0 down, 3 up, 3 down, 2 up.
  const Step steps[] = {{0, 0, true}, {0, 0, false}, {3, 3, true}, {3, 3, false}, {2, 2, true}};
  for (const Step& step : steps) {
    click(step.column);
    // The arrow drawn points up for ascending, down for descending.
    const int arrow = ArrowRows(list_, step.expectedColumn);
    EXPECT_EQ(arrow, step.expectedAscending ? 1 : -1) << "column " << step.column;
    EXPECT_EQ(list_.sortColumn(), step.expectedColumn);
    EXPECT_EQ(list_.sortAscending(), step.expectedAscending);
    EXPECT_EQ(list_.header()->sortIndicatorSection(), step.expectedColumn);
    EXPECT_EQ(list_.header()->sortIndicatorOrder(),
              step.expectedAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
  }
}

TEST_F(SortableListTest, AReloadSortsByTheNewRows) {
  // As many rows as before, so stale sort keys would go unnoticed by size.
  model_.Load({Item("a", "2024-01-01 00:00:00.000", 1), Item("b", "2024-01-02 00:00:00.000", 2)});
  // Sorting by name and then by size means a sort has already run before the reload.
  list_.SetSortColumn(DeletedFileModel::kFileName, true);
  list_.SetSortColumn(DeletedFileModel::kSize, true);
  model_.Load({Item("y", "2024-01-01 00:00:00.000", 9), Item("x", "2024-01-02 00:00:00.000", 3)});
  // x (size 3) before y (size 9) shows the sort used the new sizes. Sort keys kept from the first
  // load would have put the first row first.
  EXPECT_EQ(Shown(), (std::vector<std::string>{"x", "y"}));
  list_.SetSortColumn(DeletedFileModel::kFileName, false);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"y", "x"}));
}

// The ranks of the name columns order texts exactly as Qt's case-blind
// comparison does: ASCII and other scripts, folding outside the first 128
// characters, characters beyond 16 bits, long shared beginnings, texts that
// begin others, and the empty text.
TEST(CaseBlindRanksTest, OrderTextsAsTheCaseBlindComparison) {
  const QString texts[] = {
      QStringLiteral("Report 0001.txt"), QStringLiteral("report 0001.TXT"),
      QStringLiteral("Report 0002.txt"), QStringLiteral("report 00010.txt"),
      QStringLiteral("abcd"),            QStringLiteral("ABCD"),
      QStringLiteral("abcd1"),           QStringLiteral("abc"),
      QString(),                         QStringLiteral("_under"),
      QStringLiteral("Zeta"),            QStringLiteral("\u00c4rger"),
      QStringLiteral("\u00e4rger"),       QStringLiteral("\u03a3\u03bf\u03c6\u03af\u03b1"),
      QStringLiteral("\u03c3\u03bf\u03c6\u03af\u03b1"),
      QStringLiteral("\u03c2\u03bf\u03c6\u03af\u03b1"),  // final sigma folds to sigma
      QStringLiteral("stra\u00dfe"),      QStringLiteral("STRA\u1e9eE"),
      QStringLiteral("strasse"),
      QString::fromUcs4(U"\U00010400x"),  QString::fromUcs4(U"\U00010428X"),
      QString::fromUcs4(U"\U00010401"),   QStringLiteral("\ufb01"),
      QString(QChar(0xdc80)) + QStringLiteral("raw byte"),
      QStringLiteral("abcd") + QChar(0),
  };
  // CaseBlindRanks asks for each text by index through a callback returning a reference, and gives
  // back one rank per index.
  const int count = static_cast<int>(std::size(texts));
  const std::vector<int64_t> ranks =
      CaseBlindRanks(count, [&texts](int i) -> const QString& { return texts[i]; });
  ASSERT_EQ(ranks.size(), static_cast<size_t>(count));
  auto sign = [](auto value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); };
  // The check covers every ordered pair. Equal ranks are required exactly where Qt's comparison
  // returns 0 (for example "abcd" and "ABCD"), and the rank order must match its sign everywhere
  // else.
  for (int i = 0; i < count; ++i) {
    for (int j = 0; j < count; ++j) {
      SCOPED_TRACE(testing::Message() << i << " vs " << j);
      EXPECT_EQ(sign(ranks[i] - ranks[j]), sign(texts[i].compare(texts[j], Qt::CaseInsensitive)));
    }
  }
  // Dense: the ranks are 0..distinct-1.
  EXPECT_EQ(*std::min_element(ranks.begin(), ranks.end()), 0);
  // Example of dense ranks: {0, 0, 1, 2} has the distinct values {0, 1, 2}, and the largest, 2,
  // equals their count minus one. A gap in the ranks would break this.
  std::vector<int64_t> distinct(ranks);
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  EXPECT_EQ(distinct.back(), static_cast<int64_t>(distinct.size()) - 1);
}

TEST(SortClassTest, ComparesTextsNumbersAndDates) {
  struct Case {
    const char* first;
    const char* second;
    CSortClass::EDataType type;
    int expected;
  };
  const Case cases[] = {
      {"apple", "Banana", CSortClass::kText, -1},
      {"ZETA", "zeta", CSortClass::kText, 0},
      {"9", "10", CSortClass::kNumber, -1},  // as text "9" > "10"
      {"1,234,567", "1,234", CSortClass::kNumber, 1},
      {"-5", "3", CSortClass::kNumber, -1},
      {"n/a", "0", CSortClass::kNumber, -1},  // not a number sorts first
      {"2024-01-02T10:00:00.000", "2024-01-02T10:00:00.400", CSortClass::kDate, 0},
      {"2024-01-02T10:00:00.000", "2024-01-02T10:00:01.000", CSortClass::kDate, -1},
      {"2025-01-01T00:00:00.000", "2024-12-31T23:59:59.000", CSortClass::kDate, 1},
      {"never", "2024-01-01T00:00:00.000", CSortClass::kDate, -1},
      {"never", "unknown", CSortClass::kDate, 0},
  };
  // Checking the swapped pair as well requires Compare to be antisymmetric. The date cases show
  // that fractions of a second are ignored (.000 and .400 compare equal) and that two unparsable
  // dates compare equal.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " vs " + c.second);
    EXPECT_EQ(CSortClass::Compare(c.first, c.second, c.type), c.expected);
    EXPECT_EQ(CSortClass::Compare(c.second, c.first, c.type), -c.expected);
  }
}

// With no compare hook, the list sorts by the column text read as the type set for that column.
TEST(SortClassTest, ListWithoutCompareSortsByColumnText) {
  QStandardItemModel model(0, 2);
  // Column 1 holds each row's source index, because rowCount() is read before the row is appended.
  for (const char* size : {"1,200", "30", "5", "30"}) {
    model.appendRow({new QStandardItem(QString::fromLatin1(size)),
                     new QStandardItem(QString::number(model.rowCount()))});
  }
  CSListCtrl list;
  list.SetSourceModel(&model);
  list.SetColumnDataType(0, CSortClass::kNumber);
  list.SetSortColumn(0, true);
  std::vector<std::string> order;
  for (int row = 0; row < 4; ++row) {
    order.push_back(list.proxy()->index(row, 1).data().toString().toStdString());
  }
  // As numbers, 5 (row 2) < 30 (row 1) = 30 (row 3) < 1,200 (row 0). The two 30s keep their source
  // order, giving 2, 1, 3, 0.
  EXPECT_EQ(order, (std::vector<std::string>{"2", "1", "3", "0"}));
}

TEST(ColumnLayoutTest, TextRoundTripsAndBadEntriesChangeNothing) {
  QStandardItemModel model(0, 3);
  CSListCtrl list;
  list.SetSourceModel(&model);
  const int widths[] = {200, 100, 300};
  for (int column = 0; column < 3; ++column) list.header()->resizeSection(column, widths[column]);
  // Each logical column in turn contributes "visual position,width, ".
  EXPECT_EQ(list.ColumnLayoutText(), "0,200, 1,100, 2,300, ");

  struct Case {
    const char* text;
    bool applied;
  };
  const Case cases[] = {
      {"", false},
      {"0,50, 1,60, ", false},            // fewer pairs than columns
      {"garbage", false},
      {"0,50, 0,60, 1,70, ", false},      // orders not a permutation
      {"2,50, 0,0, 1,70, 9,9, ", true},   // extra pairs ignored, width 0 -> 5
  };
  // A refused text must leave the layout exactly as it was before the call.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const QString before = list.ColumnLayoutText();
    EXPECT_EQ(list.ApplyColumnLayoutText(QString::fromLatin1(c.text)), c.applied);
    if (!c.applied) {
      EXPECT_EQ(list.ColumnLayoutText(), before);
    }
  }
  // The last applied case placed column 0 at position 2 with width 50, and column 1 at position 0
  // with a stored width of 0 raised to 5. The fourth pair was dropped because there are only three
  // columns.
  EXPECT_EQ(list.header()->visualIndex(0), 2);
  EXPECT_EQ(list.header()->visualIndex(1), 0);
  EXPECT_EQ(list.header()->sectionSize(0), 50);
  EXPECT_EQ(list.header()->sectionSize(1), 5);

  // Through the profile: what one list saves, another reads back.
  QTemporaryDir folder;
  // An INI file in a temporary folder; SaveColumnLayout stores the text under "Prefs/" followed by
  // the list's name.
  QSettings profile(folder.filePath("profile.ini"), QSettings::IniFormat);
  list.SaveColumnLayout(profile, "DeletedFileListCtrl");
  EXPECT_EQ(profile.value("Prefs/DeletedFileListCtrl").toString(), "2,50, 0,5, 1,70, ");
  // A second list with its own three-column model must read the same layout back.
  CSListCtrl other;
  QStandardItemModel otherModel(0, 3);
  other.SetSourceModel(&otherModel);
  EXPECT_TRUE(other.LoadColumnLayout(profile, "DeletedFileListCtrl"));
  EXPECT_EQ(other.ColumnLayoutText(), "2,50, 0,5, 1,70, ");
}

TEST(ColumnLayoutTest, TwoColumnsFromTheStoredPairs) {
  // The two-column parse yields pairs of (visual position, width). Here too a width of 0 becomes
  // 5.
  const auto layout = ParseColumnLayout("1,50, 0,0, ", 2);
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(*layout, (std::vector<std::pair<int, int>>{{1, 50}, {0, 5}}));
}

class SelectionTest : public ::testing::Test {
 protected:
  SelectionTest() : model_(4, 1) {
    list_.SetSourceModel(&model_);
    // calls_ counts only the coalesced signal, not each individual selection change.
    QObject::connect(&list_, &CSListCtrl::selectionChangedCoalesced, [this] { ++calls_; });
  }
  std::vector<int> Selected() const { return list_.SelectedSourceRows(); }
  void Select(int row, QItemSelectionModel::SelectionFlags how) {
    // The Rows flag selects whole rows. The row number is a proxy row.
    list_.selectionModel()->select(list_.proxy()->index(row, 0), how | QItemSelectionModel::Rows);
  }

  QStandardItemModel model_;
  CSListCtrl list_;
  int calls_ = 0;
};

TEST_F(SelectionTest, ChangesWithinOnePeriodGiveOneCall) {
  // Twenty changes that end with nothing selected still give one call on the next tick. A tick
  // fires when anything changed since the previous tick, even if the net selection is the same.
  for (int i = 0; i < 10; ++i) {
    Select(i % 4, QItemSelectionModel::Select);
    Select(i % 4, QItemSelectionModel::Deselect);
  }
  // The tests drive the ticks directly instead of waiting for a timer.
  list_.SelectionTimerTick();
  list_.SelectionTimerTick();  // nothing changed since
  EXPECT_EQ(calls_, 1);
  Select(1, QItemSelectionModel::Select);
  list_.SelectionTimerTick();
  EXPECT_EQ(calls_, 2);
}

TEST_F(SelectionTest, InvertAndSelectionKeys) {
  Select(0, QItemSelectionModel::Select);
  Select(2, QItemSelectionModel::Select);
  list_.InvertSelection();
  EXPECT_EQ(Selected(), (std::vector<int>{1, 3}));
  QTest::keyClick(&list_, Qt::Key_I, Qt::ControlModifier);
  EXPECT_EQ(Selected(), (std::vector<int>{0, 2}));
  QTest::keyClick(&list_, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(Selected(), (std::vector<int>{0, 1, 2, 3}));
  QTest::keyClick(&list_, Qt::Key_N, Qt::ControlModifier);
  EXPECT_TRUE(Selected().empty());
}

TEST(EmptyListTextTest, PaintedOnlyWhileTheListHasNoRows) {
  QStandardItemModel model(0, 2);
  CSListCtrl list;
  list.SetSourceModel(&model);
  list.resize(400, 200);
  list.SetEmptyListText("No deleted or modified files were found in the selected folder.");
  list.show();
  // Counts pixels darker than mid-grey in the top 40 pixel rows of the viewport. The check counts
  // on the text being drawn darker than the background.
  auto darkPixels = [&list] {
    const QImage image = list.viewport()->grab().toImage();
    int dark = 0;
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 128;
    }
    return dark;
  };
  EXPECT_GT(darkPixels(), 20);
  model.appendRow({new QStandardItem(""), new QStandardItem("")});
  // A row whose cells are empty must remove the text entirely, leaving no dark pixels.
  EXPECT_EQ(darkPixels(), 0);
}

}  // namespace
}  // namespace zov::client

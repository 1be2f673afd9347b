// The deleted-file list, the versions list and the bin tree against a fake
// service: grouping, batches and their failures, errors shown as errors,
// versions that stay valid across reloads, opening that never runs a kept
// program, and the tree's worker (order of places, unreachable places,
// closing while a server does not answer).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidgetItemIterator>
#include <map>

#include "ContentSession.h"
#include "Eventually.h"
#include "FakeClientService.h"
#include "ProgressWatchingPrompts.h"
#include "RecordingOpener.h"
#include "ScriptedPrompts.h"
#include "WholeColumns.h"
#include "client/BinTree.h"
#include "client/ClientProfile.h"
#include "client/DeletedFileList.h"
#include "client/FileVersionsList.h"
#include "client/KeptFileOperations.h"
#include "client/MainFrame.h"
#include "client/MessageTexts.h"
#include "client/QtText.h"

namespace zov::client {
namespace {

using testing::ContentSession;
using testing::Eventually;

using testing::FakeClientService;
using testing::ProgressWatchingPrompts;
using testing::RecordingOpener;
using testing::ScriptedPrompts;

// Builds one kept version; UniqueName joins folder, name and delete time in braces, so
// Item("a.txt") gives "{/docs/a.txt2024-07-15 10:20:30.250}", and two items differ in it whenever
// any one of the three differs.
SharedItem Item(const std::string& name, const std::string& folder = "/docs/",
                const std::string& deleted = "2024-07-15 10:20:30.250", int64_t size = 10) {
  auto item = std::make_shared<CBinListItem>();
  item->UniqueName = "{" + folder + name + deleted + "}";
  item->FileName = name;
  item->ParentFolder = folder;
  item->DeleteTime = deleted;
  item->FileSize = size;
  item->UserName = "alice";
  item->ProcessName = "/usr/bin/rm";
  return item;
}

// One fake service, one set of scripted prompts, one recording opener and one image list serve
// every list, tree and frame a test builds, so batches, queries, messages and opened files pile up
// across the steps of one test.
class BinListsTest : public ::testing::Test {
 protected:
  // The saved profile is removed before and after each test, so servers and paths remembered by
  // one test never reach the next.
  void SetUp() override { QFile::remove(ClientProfile::FilePath()); }
  void TearDown() override { QFile::remove(ClientProfile::FilePath()); }

  // A folder of Volume{1} with its local path and its volume-relative folder "/docs/", the same
  // folder Item uses by default; a non-empty search turns the listing into a search.
  ListPlace Place(const std::string& search = "") {
    return ListPlace{QStringLiteral("/srv/data/docs/"), "", "Volume{1}", "/docs/", search};
  }

  FakeClientService service_;
  ScriptedPrompts prompts_;
  RecordingOpener opener_;
  CFileImageList images_;
};

// SendInBatches is driven with a recording sender, so each case checks the exact batch sizes sent,
// the count reported as sent, whether a cancel was seen and the status returned.
TEST_F(BinListsTest, BatchesOfAThousandWithACancelCheckAfterEachSentBatch) {
  struct Case {
    size_t items;
    int cancelAtCall;  // the send call (1-based) after which Cancel is pressed; 0 never, -1 before
    size_t failBatch;
    std::vector<size_t> batches;
    size_t sent;
    bool cancelled;
    uint32_t status;
  };
  // Batches hold at most 1,000 items: 1,001 goes as 1000+1 and 2,500 as 1000+1000+500. A cancel
  // before the start sends nothing, a cancel during the first send stops the second, and a failed
  // batch stops the rest and is not counted in sent.
  const Case cases[] = {
      {0, 0, 0, {}, 0, false, 0},
      {1, 0, 0, {1}, 1, false, 0},
      {999, 0, 0, {999}, 999, false, 0},
      {1000, 0, 0, {1000}, 1000, false, 0},
      {1001, 0, 0, {1000, 1}, 1001, false, 0},
      {2500, 0, 0, {1000, 1000, 500}, 2500, false, 0},
      {2500, -1, 0, {}, 0, true, 0},           // cancelled at the first check: nothing sent
      {2500, 1, 0, {1000}, 1000, true, 0},     // cancelled after the first batch
      {2500, 0, 2, {1000, 1000}, 1000, false, 1722},  // the second batch refused: no third
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.items << " items, cancel " << c.cancelAtCall);
    std::vector<SharedItem> items;
    for (size_t i = 0; i < c.items; ++i) items.push_back(Item("f" + std::to_string(i)));
    CProgressDlg progress;
    if (c.cancelAtCall < 0) progress.Cancel();
    std::vector<size_t> batches;
    const BatchOutcome outcome = SendInBatches(
        items, progress, QStringLiteral("Restoring file %1 of %2..."),
        [&](const std::vector<SharedItem>& batch) -> uint32_t {
          // Records each batch's size, presses Cancel when the call number equals cancelAtCall,
          // and fails with 1722 only the call numbered failBatch; calls count from 1, so a
          // failBatch of 0 never fails.
          batches.push_back(batch.size());
          if (static_cast<int>(batches.size()) == c.cancelAtCall) progress.Cancel();
          return batches.size() == c.failBatch ? 1722 : 0;
        });
    EXPECT_EQ(batches, c.batches);
    EXPECT_EQ(outcome.sent, c.sent);
    EXPECT_EQ(outcome.cancelled, c.cancelled);
    EXPECT_EQ(outcome.status, c.status);
  }
}

TEST_F(BinListsTest, RowsGroupVersionsAndRestoresGoInBatchesThenReload) {
  // 2,500 files, the first with three versions.
  service_.items = {Item("a.txt", "/docs/", "2024-07-15 10:00:00.000"),
                    Item("a.txt", "/docs/", "2024-07-14 10:00:00.000"),
                    Item("a.txt", "/docs/", "2024-07-13 10:00:00.000"),
                    Item("A.TXT"), Item("a.txt", "/docs/old/")};
  for (int i = 0; i < 2497; ++i) service_.items.push_back(Item("f" + std::to_string(i)));
  CDeletedFileList list(service_, prompts_, opener_, images_);
  ASSERT_EQ(list.LoadItems(Place()), 0u);
  EXPECT_EQ(list.model()->rowCount(), 2500) << "A.TXT and a.txt, and two folders' a.txt, are rows of their own";
  // itemCount counts versions while rowCount counts rows: the three a.txt versions in /docs/ share
  // one row, so 5 + 2497 items make 2,502 versions in 2,500 rows.
  EXPECT_EQ(list.model()->itemCount(), 2502);

  list.SelectAllRows();
  prompts_.restoreAnswer = {Answer::kYes, QString()};
  // With true one item per row goes (2,500 in batches 1000, 1000, 500); the call with false
  // further down sends every version, 2,502.
  list.RestoreSelected(true);
  EXPECT_EQ(service_.restoreBatches, (std::vector<size_t>{1000, 1000, 500}));
  ASSERT_EQ(prompts_.restoreRequests.size(), 1u);
  EXPECT_TRUE(prompts_.restoreRequests[0].message.startsWith(
      "Are you sure you would like to restore 2,500 files totaling"))
      << prompts_.restoreRequests[0].message.toStdString();
  // A restore target is the source folder, a '>', then the alternate folder; nothing follows the
  // '>' here because the answer gave no alternate, so the files go back in place.
  EXPECT_EQ(service_.restoredTo.front(), "/docs/>");
  // One query for the first load and one for the reload that follows the restore.
  EXPECT_EQ(service_.itemQueries.size(), 2u) << "the list reloads after the restore";
  EXPECT_TRUE(prompts_.messages.isEmpty());

  // All versions: 2,502; the second batch refused is shown with what the
  // first really restored, and no third goes.
  const std::vector<SharedItem> all = service_.items;
  service_.takesItemsOut = true;
  service_.restoreBatches.clear();
  service_.failBatch = 2;
  list.SelectAllRows();
  list.RestoreSelected(false);
  EXPECT_EQ(service_.restoreBatches, (std::vector<size_t>{1000, 1000}));
  ASSERT_EQ(prompts_.messages.size(), 1);
  // The message counts only the first batch's 1,000 as restored, not the 2,000 that were sent,
  // because the second batch failed.
  EXPECT_TRUE(prompts_.messages[0].contains("1,000 of 2,502")) << prompts_.messages[0].toStdString();
  EXPECT_TRUE(prompts_.messages[0].contains("0x000006ba"));

  // Remove: asked, then the same batches.
  service_.takesItemsOut = false;
  // The remove starts again from all 2,502 versions, whatever the failed restore took out of the
  // fake's items.
  service_.items = all;
  list.Reload();
  service_.failBatch = 0;
  // The first remove meets the scripted No and sends nothing; the second is not refused and sends
  // every version.
  prompts_.answers = {Answer::kNo};
  list.SelectAllRows();
  list.RemoveSelected();
  EXPECT_TRUE(service_.deleteBatches.empty()) << "No sends nothing";
  list.SelectAllRows();
  list.RemoveSelected();
  // A remove covers every version of each selected row: 2,502 in batches 1000, 1000, 502.
  EXPECT_EQ(service_.deleteBatches, (std::vector<size_t>{1000, 1000, 502}));
}

// Both lists start sorted by file name, the arrow up on that column.
TEST_F(BinListsTest, ListsStartSortedByFileName) {
  // Given out of order, so that a, b, c on screen can only come from the lists' own sorting.
  service_.items = {Item("b.txt"), Item("c.txt"), Item("a.txt")};
  CFileVersionsList versions(service_, prompts_, opener_, images_);
  CDeletedFileList list(service_, prompts_, opener_, images_);
  list.SetVersionsList(&versions);
  ASSERT_EQ(list.LoadItems(Place()), 0u);
  list.SelectAllRows();
  // Fills the versions list from the current selection at once, without waiting for the list to do
  // it later.
  list.SelectionTimerTick();
  for (CSListCtrl* view : {static_cast<CSListCtrl*>(&list), static_cast<CSListCtrl*>(&versions)}) {
    const auto* header = static_cast<SortArrowHeader*>(view->header());
    EXPECT_EQ(header->arrowColumn(), 0);
    EXPECT_TRUE(header->arrowUp());
    QStringList shown;
    // Rows are read through the proxy, which is what the view shows, so the order checked is the
    // order the user sees.
    for (int row = 0; row < view->proxy()->rowCount(); ++row) {
      shown << view->proxy()->index(row, 0).data().toString();
    }
    EXPECT_EQ(shown, (QStringList{"a.txt", "b.txt", "c.txt"}));
  }
}

TEST_F(BinListsTest, AFailedLoadIsAnErrorInTheListNeverAnEmptyBin) {
  CDeletedFileList list(service_, prompts_, opener_, images_);
  service_.itemsStatus = 1722;
  // LoadItems hands back the service's status unchanged, and the list shows no rows rather than an
  // empty bin.
  EXPECT_EQ(list.LoadItems(Place()), 1722u);
  EXPECT_EQ(list.model()->rowCount(), 0);
  // The failure text ends with the status in eight hex digits: 1722 is 0x000006ba.
  EXPECT_EQ(list.emptyListText(), "The list could not be loaded.\n\nError code: 0x000006ba");
  service_.itemsStatus = 0;
  // A search that finds nothing has its own empty text, and a later plain load of an empty folder
  // switches back to the text for no files.
  EXPECT_EQ(list.LoadItems(Place("Name:*.doc|")), 0u);
  EXPECT_EQ(list.emptyListText(), CDeletedFileList::kNoSearchResultsText);
  EXPECT_EQ(list.LoadItems(Place()), 0u);
  EXPECT_EQ(list.emptyListText(), CDeletedFileList::kNoFilesText);
}

TEST_F(BinListsTest, VersionsFollowTheSelectionAndNeverOutliveAReload) {
  service_.items = {Item("a.txt", "/docs/", "2024-07-15 10:00:00.000"),
                    Item("a.txt", "/docs/", "2024-07-14 10:00:00.000"),
                    Item("a.txt", "/docs/", "2024-07-13 10:00:00.000"),
                    Item("b.txt", "/docs/", "2024-07-15 10:00:00.000"),
                    Item("b.txt", "/docs/", "2024-07-12 10:00:00.000")};
  CFileVersionsList versions(service_, prompts_, opener_, images_);
  auto list = std::make_unique<CDeletedFileList>(service_, prompts_, opener_, images_);
  list->SetVersionsList(&versions);
  ASSERT_EQ(list->LoadItems(Place()), 0u);
  list->SelectAllRows();
  list->SelectionTimerTick();
  // Both rows selected put all five versions in the versions pane: three of a.txt and two of
  // b.txt.
  EXPECT_EQ(versions.model()->rowCount(), 5);
  versions.resize(800, 200);
  versions.show();
  // grab paints the widget into an image, which runs the paint code over the rows it holds at that
  // moment.
  ASSERT_FALSE(versions.grab().isNull());

  // A reload releases the old items: the versions list lets them go first,
  // and painting it afterwards reads nothing freed (ASan would stop here).
  service_.items = {Item("c.txt")};
  ASSERT_EQ(list->LoadItems(Place()), 0u);
  EXPECT_EQ(versions.model()->rowCount(), 0);
  ASSERT_FALSE(versions.grab().isNull());

  // Versions kept by the versions list stay valid after the list is gone.
  list->SelectAllRows();
  list->SelectionTimerTick();
  EXPECT_EQ(versions.model()->rowCount(), 1);
  // Destroying the deleted-file list empties the versions list, which then still paints.
  list.reset();
  EXPECT_EQ(versions.model()->rowCount(), 0);
  ASSERT_FALSE(versions.grab().isNull());

  // Restoring a version reloads the deleted-file list (through binChanged).
  CDeletedFileList again(service_, prompts_, opener_, images_);
  again.SetVersionsList(&versions);
  // binChanged from the versions list triggers a reload of the new deleted-file list, which in
  // turn empties the versions pane.
  QObject::connect(&versions, &CFileVersionsList::binChanged, &again, &CDeletedFileList::Reload);
  ASSERT_EQ(again.LoadItems(Place()), 0u);
  again.SelectAllRows();
  again.SelectionTimerTick();
  versions.SelectAllRows();
  prompts_.restoreAnswer = {Answer::kYes, QStringLiteral("/restored")};
  versions.RestoreSelected();
  EXPECT_EQ(service_.restoreBatches, (std::vector<size_t>{1}));
  // The alternate folder from the answer follows the '>' after the source folder.
  EXPECT_EQ(service_.restoredTo.back(), "/docs/>/restored");
  EXPECT_EQ(versions.model()->rowCount(), 0) << "emptied by the reload";
  versions.RemoveSelected();  // nothing selected: nothing asked
  EXPECT_TRUE(prompts_.messages.isEmpty());
}

// The versions pane fills in steps of 200 rows under a "Selecting versions..."
// dialog; a Cancel keeps the steps already filled, and the next fill is whole.
TEST_F(BinListsTest, VersionsFillInStepsThatACancelStops) {
  std::vector<SharedItem> items;
  for (int i = 0; i < 1000; ++i) items.push_back(Item("v" + std::to_string(i)));
  CFileVersionsList versions(service_, prompts_, opener_, images_);

  // Cancel is pressed once the first step's rows are in.
  QString title;
  QStringList lines;
  int cancels = 0;
  // Runs on every rowsInserted; the counter lets only the first, after the first step's 200 rows,
  // act, so Cancel is pressed once.
  const auto pressCancel = QObject::connect(versions.model(), &QAbstractItemModel::rowsInserted,
                                            [&] {
    if (cancels++ > 0) return;
    QDialog* dialog = nullptr;
    for (QDialog* child : versions.findChildren<QDialog*>()) {
      // The progress dialog is looked up by its title among the versions list's children while the
      // fill is running.
      if (child->windowTitle() == QStringLiteral("Selecting versions...")) dialog = child;
    }
    ASSERT_NE(dialog, nullptr) << "no progress dialog during the fill";
    title = dialog->windowTitle();
    for (const QLabel* label : dialog->findChildren<QLabel*>()) lines << label->text();
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
      if (button->text() == QStringLiteral("Cancel")) button->click();
    }
  });
  versions.SetVersions(Place(), items);
  // Disconnected so the later fills run to their end.
  QObject::disconnect(pressCancel);
  EXPECT_EQ(versions.model()->rowCount(), 200);
  EXPECT_EQ(versions.proxy()->rowCount(), 200);
  // Row 199 holds the 200th item given, so the cancelled fill kept the first step in the input's
  // order.
  EXPECT_EQ(versions.model()->version(199), items[199]) << "the first step, in the given order";
  EXPECT_TRUE(lines.contains(QStringLiteral("The operation is in progress, please wait...")))
      << lines.join(QLatin1Char('|')).toStdString();
  // The label read when the first rows arrive still says 0 of 1,000, with the separator.
  EXPECT_TRUE(lines.contains(QStringLiteral("Selected 0 of 1,000 versions.")))
      << lines.join(QLatin1Char('|')).toStdString();

  // A fill nobody cancels shows every version, the last step short.
  items.push_back(Item("last"));
  // 1,001 versions fill as five steps of 200 and a last step of one row.
  versions.SetVersions(Place(), items);
  EXPECT_EQ(versions.model()->rowCount(), 1001);
  EXPECT_EQ(versions.proxy()->rowCount(), 1001);
  // An empty set clears the rows the previous fill left.
  versions.SetVersions(Place(), {});
  EXPECT_EQ(versions.model()->rowCount(), 0);
}

TEST_F(BinListsTest, DateColumnsShowWholeDatesAtTheirDefaultWidths) {
  // A Monday in December, and a Wednesday in September: the longest weekday
  // and month names; times before and after noon.
  service_.items = {Item("a.txt", "/docs/", "2026-12-14 10:20:30.000"),
                    Item("a.txt", "/docs/", "2026-09-30 22:20:30.000"),
                    Item("b.txt", "/docs/", "2026-09-30 10:20:30.000")};
  CFileVersionsList versions(service_, prompts_, opener_, images_);
  CDeletedFileList list(service_, prompts_, opener_, images_);
  list.SetVersionsList(&versions);
  ASSERT_EQ(list.LoadItems(Place()), 0u);
  list.SelectAllRows();
  list.SelectionTimerTick();
  ASSERT_EQ(versions.model()->rowCount(), 3);
  for (CSListCtrl* view : {static_cast<CSListCtrl*>(&list), static_cast<CSListCtrl*>(&versions)}) {
    SCOPED_TRACE(view == &list ? "list" : "versions");
    // A wide view, so the date column is measured at its own default width and not squeezed by the
    // view.
    view->resize(1600, 300);
    view->show();
    QApplication::processEvents();
    const KeptItemModel* model = view == &list ? static_cast<const KeptItemModel*>(list.model())
                                               : static_cast<const KeptItemModel*>(versions.model());
    int dates = -1;
    for (int column = 0; column < model->columnCount(); ++column) {
      // The date column is found by its field in each model, not by a fixed index.
      if (model->field(column) == KeptItemField::kDateDeleted) dates = column;
    }
    ASSERT_GE(dates, 0);
    // The view's own measure of its widest cell (public on the base class).
    EXPECT_LE(static_cast<QAbstractItemView*>(view)->sizeHintForColumn(dates),
              view->header()->sectionSize(dates))
        << "the dates are cut";
  }
}

// Every column opens wide enough for its whole title and its cells (long
// user, program and file names included), in both lists; a column the user
// narrowed by hand stays as the user left it when the rows change.
TEST_F(BinListsTest, ColumnsOpenWideEnoughForTheirTitlesAndCells) {
  // Item hands out a pointer to a const item, so the helper casts the constness away to give this
  // one long user, domain and program names.
  auto item = [](const std::string& name, const std::string& deleted) {
    SharedItem kept = Item(name, "/docs/reports of the second quarter/", deleted);
    auto& editable = const_cast<CBinListItem&>(*kept);
    editable.UserName = "nguyen.van.an";
    editable.UserDomain = "fileserver-hanoi";
    editable.ProcessName = "/usr/lib/libreoffice/program/soffice.bin";
    return kept;
  };
  service_.items = {item("Quarterly report of the northern sales region.odt",
                         "2026-12-14 10:20:30.000"),
                    item("Quarterly report of the northern sales region.odt",
                         "2026-09-30 22:20:30.000")};
  CFileVersionsList versions(service_, prompts_, opener_, images_);
  CDeletedFileList list(service_, prompts_, opener_, images_);
  list.SetVersionsList(&versions);
  for (CSListCtrl* view : {static_cast<CSListCtrl*>(&list), static_cast<CSListCtrl*>(&versions)}) {
    view->resize(900, 300);
    view->show();
  }
  // Before any row: the titles.
  QApplication::processEvents();
  for (CSListCtrl* view : {static_cast<CSListCtrl*>(&list), static_cast<CSListCtrl*>(&versions)}) {
    // CutColumns lists the columns whose content does not fit; an empty list is the expected
    // result, here with only the titles to fit.
    EXPECT_EQ(testing::CutColumns(*view), QStringList()) << "with no rows";
  }
  ASSERT_EQ(list.LoadItems(Place()), 0u);
  list.SelectAllRows();
  list.SelectionTimerTick();
  ASSERT_EQ(versions.model()->rowCount(), 2);
  QApplication::processEvents();
  for (CSListCtrl* view : {static_cast<CSListCtrl*>(&list), static_cast<CSListCtrl*>(&versions)}) {
    SCOPED_TRACE(view == &list ? "list" : "versions");
    EXPECT_EQ(testing::CutColumns(*view), QStringList());
  }

  // The user drags the right edge of the first column to the left.
  QHeaderView* header = list.header();
  const int before = header->sectionSize(0);
  // One pixel inside the right end of the first section, at half the header's height, where a
  // press starts a resize.
  const QPoint edge(header->sectionViewportPosition(0) + before - 1, header->height() / 2);
  const QPoint dropped = edge - QPoint(80, 0);
  // A press on the edge, a move 80 pixels left and a release, sent straight to the header's
  // viewport as a user's drag would arrive.
  for (auto [type, at, buttons] : {std::tuple{QEvent::MouseButtonPress, edge, Qt::LeftButton},
                                   std::tuple{QEvent::MouseMove, dropped, Qt::LeftButton},
                                   std::tuple{QEvent::MouseButtonRelease, dropped, Qt::NoButton}}) {
    QMouseEvent event(type, at, header->viewport()->mapToGlobal(at),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, {});
    QApplication::sendEvent(header->viewport(), &event);
  }
  const int narrowed = header->sectionSize(0);
  ASSERT_LT(narrowed, before) << "the drag did not resize the column";
  // A reload after the drag must keep the width the user chose rather than fitting the column
  // again.
  ASSERT_EQ(list.LoadItems(Place()), 0u);
  QApplication::processEvents();
  EXPECT_EQ(header->sectionSize(0), narrowed);
}

TEST_F(BinListsTest, OpeningAKeptFileNeverRunsIt) {
  // Only report.txt is plain: the others are shell or Python scripts, desktop entries, or content
  // that starts like an ELF executable, two of them under names that look harmless.
  std::map<std::string, std::string> files = {
      {"report.txt", "quarterly figures\n"},
      {"setup.sh", "#!/bin/sh\nrm -rf ~\n"},
      {"notes", "#!/usr/bin/python3\n"},
      {"launcher.desktop", "[Desktop Entry]\nExec=evil\n"},
      {"trojan.pdf", "\x7f" "ELF\x02\x01"},
      {"innocent.txt", "[Desktop Entry]\nType=Application\nExec=evil\n"},
  };
  // Every fetch is served from the map, so the content opened is exactly the file's content above.
  service_.transfer = [&files](const std::string&) -> Result<std::unique_ptr<BinFileSession>> {
    return std::unique_ptr<BinFileSession>(std::make_unique<ContentSession>(files));
  };
  for (const auto& [name, content] : files) service_.items.push_back(Item(name));
  CDeletedFileList list(service_, prompts_, opener_, images_);
  ASSERT_EQ(list.LoadItems(Place()), 0u);
  for (int row = 0; row < list.model()->rowCount(); ++row) {
    // The file name is read from the row's first version, since the model's rows come in the
    // fake's order.
    const std::string name = list.model()->versions(row).front()->FileName;
    SCOPED_TRACE(name);
    list.clearSelection();
    list.selectionModel()->select(list.proxy()->mapFromSource(list.model()->index(row, 0)),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    opener_.files.clear();
    prompts_.messages.clear();
    list.OpenSelected();
    if (name == "report.txt") {
      ASSERT_TRUE(Eventually([&] { return opener_.files.size() == 1; }));
      struct stat status {};
      ASSERT_EQ(stat(opener_.files[0].toUtf8().constData(), &status), 0);
      // 0111 holds the execute bits for owner, group and others, so none of the three may be set
      // on the copy handed to the opener.
      EXPECT_EQ(status.st_mode & 0111, 0u) << "a preview has no execute bits";
      EXPECT_TRUE(prompts_.messages.isEmpty());
    } else {
      ASSERT_TRUE(Eventually([&] { return prompts_.messages.size() == 1; }));
      EXPECT_TRUE(opener_.files.isEmpty()) << "handed to the desktop";
      EXPECT_TRUE(prompts_.messages[0].contains("never run"));
    }
  }
}

TEST_F(BinListsTest, OpenWithFetchesTheChosenVersionForTheChooserButNeverARunnableFile) {
  std::map<std::string, std::string> files = {{"report.txt", "quarterly figures\n"},
                                              {"setup.sh", "#!/bin/sh\nrm -rf ~\n"}};
  service_.transfer = [&files](const std::string&) -> Result<std::unique_ptr<BinFileSession>> {
    return std::unique_ptr<BinFileSession>(std::make_unique<ContentSession>(files));
  };
  service_.items = {Item("report.txt"), Item("setup.sh")};
  CFileVersionsList versions(service_, prompts_, opener_, images_);
  versions.SetVersions(Place(), service_.items);
  // Selects the row whose version has that file name, mapping the model index to the proxy because
  // the selection model works on the view's rows.
  auto select = [&](const std::string& name) {
    versions.clearSelection();
    for (int row = 0; row < versions.model()->rowCount(); ++row) {
      if (versions.model()->version(row)->FileName != name) continue;
      versions.selectionModel()->select(
          versions.proxy()->mapFromSource(versions.model()->index(row, 0)),
          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  };

  select("report.txt");
  versions.OpenSelectedWith();
  ASSERT_TRUE(Eventually([&] { return opener_.chosen.size() == 1; }));
  QFile preview(opener_.chosen[0]);
  ASSERT_TRUE(preview.open(QIODevice::ReadOnly));
  EXPECT_EQ(preview.readAll().toStdString(), "quarterly figures\n");
  EXPECT_TRUE(opener_.files.isEmpty()) << "not handed to the default program";
  EXPECT_TRUE(prompts_.messages.isEmpty());

  select("setup.sh");
  versions.OpenSelectedWith();
  ASSERT_TRUE(Eventually([&] { return prompts_.messages.size() == 1; }));
  EXPECT_TRUE(prompts_.messages[0].contains("never run"));
  // chosen still holds only the report's copy, so setup.sh never reached the chooser.
  EXPECT_EQ(opener_.chosen.size(), 1) << "a runnable file reached the chooser";
}

TEST_F(BinListsTest, AnOpenOfATypeNoProgramTakesOffersTheChooser) {
  std::map<std::string, std::string> files = {{"figures.odx", "some bytes\n"}};
  service_.transfer = [&files](const std::string&) -> Result<std::unique_ptr<BinFileSession>> {
    return std::unique_ptr<BinFileSession>(std::make_unique<ContentSession>(files));
  };
  service_.items = {Item("figures.odx")};
  // The opener reports no program for the type, so Open falls back to the chooser with the fetched
  // copy.
  opener_.hasApplications = false;
  CDeletedFileList list(service_, prompts_, opener_, images_);
  ASSERT_EQ(list.LoadItems(Place()), 0u);
  list.SelectAllRows();
  list.OpenSelected();
  ASSERT_TRUE(Eventually([&] { return opener_.chosen.size() == 1; }));
  EXPECT_TRUE(opener_.chosen[0].endsWith("figures.odx"));
  EXPECT_TRUE(opener_.files.isEmpty());
  EXPECT_TRUE(prompts_.messages.isEmpty());
}

// A session whose OpenBinFile first runs `whileOpening` on the GUI thread,
// as the user acts while the fetch waits for the service, and only then
// reads the names it was given.
class InterruptedSession : public ContentSession {
 public:
  // Every file's content is "kept bytes of " followed by its name; the function and the vector are
  // held by reference, so the test's locals must outlive the session.
  InterruptedSession(const std::function<void()>& whileOpening, std::vector<std::string>& asked)
      : ContentSession(ContentOf([](const std::string& name) { return "kept bytes of " + name; })),
        whileOpening_(whileOpening),
        asked_(asked) {}
  uint32_t OpenBinFile(const std::string& volume, const std::string& folder,
                       const std::string& name, const std::string& uniqueName,
                       RemoteFileHandle* file, uint32_t* low, uint32_t* high) override {
    // Runs whileOpening_ on the GUI thread and waits until it returns, which needs OpenBinFile to
    // run off the GUI thread, since a blocking queued call into the caller's own thread deadlocks.
    QMetaObject::invokeMethod(qApp, whileOpening_, Qt::BlockingQueuedConnection);
    // The names are recorded after the interruption, so they show what the fetch kept from before
    // the lists changed.
    asked_ = {volume, folder, name, uniqueName};
    return ContentSession::OpenBinFile(volume, folder, name, uniqueName, file, low, high);
  }

 private:
  // Being a reference, it runs whatever function the test has stored at the time of each open.
  const std::function<void()>& whileOpening_;
  std::vector<std::string>& asked_;
};

TEST_F(BinListsTest, OpenFetchesWhatWasChosenWhileTheListsChangeUnderIt) {
  std::vector<std::string> asked;
  std::function<void()> whileOpening;
  service_.transfer = [&](const std::string&) -> Result<std::unique_ptr<BinFileSession>> {
    return std::unique_ptr<BinFileSession>(std::make_unique<InterruptedSession>(whileOpening, asked));
  };
  const ListPlace elsewhere{QStringLiteral("/srv/else/"), "", "Volume{2}", "/else/", ""};
  // The names the open must carry: volume, folder, file name and unique name of the first
  // report.txt, even after the list no longer holds that item.
  const std::vector<std::string> chosen = {"Volume{1}", "/docs/", "report.txt",
                                           Item("report.txt")->UniqueName};

  // The deleted-file list loads another node meanwhile: its rows, the only
  // holders of the chosen item, are released.
  service_.items = {Item("report.txt")};
  CDeletedFileList list(service_, prompts_, opener_, images_);
  ASSERT_EQ(list.LoadItems(Place()), 0u);
  service_.items = {Item("other.txt", "/else/")};
  list.SelectAllRows();
  // While the fetch waits, the list loads Volume{2}, which releases the rows that were the only
  // holders of the chosen item.
  whileOpening = [&] { (void)list.LoadItems(elsewhere); };
  list.OpenSelected();
  ASSERT_TRUE(Eventually([&] { return opener_.files.size() == 1; }));
  EXPECT_EQ(asked, chosen);
  QFile preview(opener_.files[0]);
  ASSERT_TRUE(preview.open(QIODevice::ReadOnly));
  // The content is the report's, so the fetch used the names it captured before the reload.
  EXPECT_EQ(preview.readAll(), QByteArray("kept bytes of report.txt"));

  // The versions list is handed other versions of another place meanwhile.
  CFileVersionsList versions(service_, prompts_, opener_, images_);
  versions.SetVersions(Place(), {Item("report.txt")});
  versions.SelectAllRows();
  // The versions pane is handed another place's version in the middle of the open; the second
  // fetch must still ask for the first report.
  whileOpening = [&] { versions.SetVersions(elsewhere, {Item("other.txt", "/else/")}); };
  versions.OpenSelected();
  ASSERT_TRUE(Eventually([&] { return opener_.files.size() == 2; }));
  EXPECT_EQ(asked, chosen);
}

// A session that holds one file of `size` bytes, of which it sends nothing.
class LargeFileSession : public BinFileSession {
 public:
  explicit LargeFileSession(uint64_t size) : size_(size) {}
  // The size is reported as two 32-bit halves: 17 MiB fits in low, so high is 0. Reads return no
  // bytes, so a fetch that went ahead would never fill the file.
  uint32_t OpenBinFile(const std::string&, const std::string&, const std::string&,
                       const std::string&, RemoteFileHandle* file, uint32_t* low,
                       uint32_t* high) override {
    *file = 1;
    *low = static_cast<uint32_t>(size_);
    *high = static_cast<uint32_t>(size_ >> 32);
    return 0;
  }
  uint32_t ReadBinFile(RemoteFileHandle, uint8_t*, uint32_t, uint32_t* read) override {
    *read = 0;
    return 0;
  }
  uint32_t CloseBinFile(RemoteFileHandle) override { return 0; }

 private:
  uint64_t size_;
};


// The question before a file of more than 16 MiB stands alone: the
// "Retrieving..." window is not behind it, and a No ends the Open quietly.
TEST_F(BinListsTest, TheQuestionBeforeALargeFileStandsAlone) {
  // 17u << 20 is 17 MiB, just over the 16 MiB at which the question is asked.
  service_.transfer = [](const std::string&) -> Result<std::unique_ptr<BinFileSession>> {
    return std::unique_ptr<BinFileSession>(std::make_unique<LargeFileSession>(17u << 20));
  };
  service_.items = {Item("film.mkv", "/docs/", "2024-07-15 10:20:30.250", 17 << 20)};
  // These prompts record, for each message, whether the progress window was showing at that
  // moment.
  ProgressWatchingPrompts prompts;
  prompts.answers = {Answer::kNo};
  CDeletedFileList list(service_, prompts, opener_, images_);
  list.show();
  ASSERT_EQ(list.LoadItems(Place()), 0u);
  list.SelectAllRows();
  list.OpenSelected();
  // Waits for the message and for the job's end, since a No must end the Open with no further
  // step.
  ASSERT_TRUE(Eventually([&] { return prompts.messages.size() == 1 && !list.jobRunning(); }));
  EXPECT_TRUE(prompts.messages[0].startsWith("This file is 17")) << prompts.messages[0].toStdString();
  EXPECT_EQ(prompts.progressShown, std::vector<bool>{false}) << "the progress stood behind it";
  EXPECT_TRUE(opener_.files.isEmpty());
}

// Declared ahead of its definition in the bin tree section, so the frame test below can use it.
BinVolume Volume(const std::string& guid, const std::string& root, const std::string& label);

// A service that never answers an open, until the caller's cancel ends it.
class SilentSession : public BinFileSession {
 public:
  SilentSession(FakeClientService& service, CallCancel* cancel)
      : service_(service), cancel_(cancel) {}
  uint32_t OpenBinFile(const std::string&, const std::string&, const std::string&,
                       const std::string&, RemoteFileHandle*, uint32_t*, uint32_t*) override {
    // The open waits in the fake's Block on the caller's cancel, so it returns only when the
    // cancel ends the call; the test sees service_.blocked meanwhile.
    return service_.Block(cancel_);
  }
  uint32_t ReadBinFile(RemoteFileHandle, uint8_t*, uint32_t, uint32_t*) override { return 6; }
  uint32_t CloseBinFile(RemoteFileHandle) override { return 6; }

 private:
  FakeClientService& service_;
  CallCancel* cancel_;
};

TEST_F(BinListsTest, AnOpenIsAJobThatDisablesTheCommandsAndEndsWithTheWindow) {
  service_.bins[""] = {0, {Volume("Volume{1}", "/srv/data/", "Data")}};
  service_.items = {Item("report.txt"), Item("b.txt")};
  service_.cancellableTransfer = [this](const std::string&, CallCancel* cancel)
      -> Result<std::unique_ptr<BinFileSession>> {
    return std::unique_ptr<BinFileSession>(std::make_unique<SilentSession>(service_, cancel));
  };
  ClientProfile profile;
  auto frame = std::make_unique<CMainFrame>(profile, prompts_, &service_, &opener_);
  frame->show();
  frame->StartPopulating();
  ASSERT_TRUE(Eventually([&] { return frame->binTree()->topLevelItemCount() == 1; }));
  frame->binTree()->setCurrentItem(frame->binTree()->topLevelItem(0));
  CDeletedFileList& list = *frame->deletedFileList();
  list.selectionModel()->select(list.proxy()->index(0, 0),
                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // The commands the test expects to be on with a row selected and off while an open is waiting.
  const int disturbing[] = {32811, 32812, 32788, 32789, 32847, 32790, 32844, 32842};
  for (int id : disturbing) ASSERT_TRUE(frame->actions().Find(id)->isEnabled()) << id;

  // While the service is silent the commands that would reload or change
  // the list are off; Cancel in the progress window ends the call.
  frame->actions().Find(32811)->trigger();
  ASSERT_TRUE(Eventually([&] { return service_.blocked.load(); }));
  for (int id : disturbing) EXPECT_FALSE(frame->actions().Find(id)->isEnabled()) << id;
  // The progress window is the active modal widget while the fetch waits, and rejecting it stands
  // for pressing Cancel.
  auto* progress = qobject_cast<QDialog*>(QApplication::activeModalWidget());
  ASSERT_NE(progress, nullptr) << "the fetch shows its progress window from the start";
  progress->reject();
  ASSERT_TRUE(Eventually([&] { return frame->actions().Find(32811)->isEnabled(); }));
  for (int id : disturbing) EXPECT_TRUE(frame->actions().Find(id)->isEnabled()) << id;
  EXPECT_TRUE(opener_.files.isEmpty());
  // A cancelled fetch opens nothing and shows no message.
  EXPECT_TRUE(prompts_.messages.isEmpty()) << "a cancel is no failure";

  // Closing the window while the service is silent cancels the fetch and
  // the window goes.
  service_.blocked = false;
  frame->actions().Find(32811)->trigger();
  ASSERT_TRUE(Eventually([&] { return service_.blocked.load(); }));
  // Closing and destroying the frame must return though the call is still blocked; the event loop
  // run afterwards delivers anything queued for the frame that is gone.
  frame->close();
  frame.reset();
  QApplication::processEvents();
  EXPECT_TRUE(opener_.files.isEmpty());
}

TEST_F(BinListsTest, ARestoreTellsTheFileManagersWhichFoldersGotFiles) {
  const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
  // Without a private session bus there is nowhere to watch the notification, so the test is
  // skipped.
  if (address == nullptr) GTEST_SKIP() << "no private session bus (dbus-daemon is missing)";
  QProcess monitor;
  monitor.start(QStringLiteral("dbus-monitor"), {QStringLiteral("--address"), QString::fromUtf8(address)});
  ASSERT_TRUE(monitor.waitForStarted()) << "dbus-monitor is missing";
  QByteArray seen;
  // The monitor listens once it has said it became one.
  ASSERT_TRUE(Eventually([&] {
    seen += monitor.readAllStandardOutput();
    return !seen.isEmpty();
  }));
  struct Case {
    QString alternate;   // volume-relative; empty: back in place
    QByteArray folder;   // the folder announced
  };
  // In place the folder is the volume's local root "/srv/data/" joined with the item's folder
  // "/docs/sub/"; an alternate "/elsewhere/" joins the same root.
  const Case cases[] = {
      {QString(), "file:///srv/data/docs/sub/"},
      {QStringLiteral("/elsewhere/"), "file:///srv/data/elsewhere/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.constData());
    service_.items = {Item("a.txt", "/docs/sub/")};
    CDeletedFileList list(service_, prompts_, opener_, images_);
    ASSERT_EQ(list.LoadItems(Place()), 0u);
    list.SelectAllRows();
    prompts_.restoreAnswer = {Answer::kYes, c.alternate};
    list.RestoreSelected(true);
    ASSERT_TRUE(Eventually([&] {
      seen += monitor.readAllStandardOutput();
      return seen.contains(c.folder);
    })) << seen.constData();
    // The announcement goes out as a FilesAdded signal on the KDirNotify interface.
    EXPECT_TRUE(seen.contains("interface=org.kde.KDirNotify; member=FilesAdded"));
  }
  monitor.terminate();
  monitor.waitForFinished();
}

// A refusal says how many files the service really handled; a service that
// could not be reached says so, never that it refused.
TEST_F(BinListsTest, AStoppedRestoreOrRemoveSaysHowManyWentAndWhyTheRestDidNot) {
  struct Case {
    bool remove;
    uint32_t status;  // 5: the service refuses b.txt; 1722: no service answers
    const char* shown;
    int kept;         // rows the list shows afterwards
  };
  const Case cases[] = {
      {false, 5, "2 of 3 files were restored; the service refused the rest.", 1},
      {true, 5, "2 of 3 files were removed; the service refused the rest.", 1},
      {false, 1722, "0 of 3 files were restored; the Salvora service could not be reached.", 3},
      {true, 1722, "0 of 3 files were removed; the Salvora service could not be reached.", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    service_.items = {Item("a.txt"), Item("b.txt"), Item("c.txt")};
    service_.takesItemsOut = true;
    service_.refused.clear();
    service_.restoreBatches.clear();
    service_.deleteBatches.clear();
    // With 1722 the only batch fails, so none of the three go; with 5 only b.txt is refused, so
    // two go.
    service_.failBatch = c.status == 1722 ? 1 : 0;
    if (c.status == 5) service_.refused = {service_.items[1]->UniqueName};
    prompts_.messages.clear();
    prompts_.restoreAnswer = {Answer::kYes, QString()};
    CDeletedFileList list(service_, prompts_, opener_, images_);
    ASSERT_EQ(list.LoadItems(Place()), 0u);
    list.SelectAllRows();
    if (c.remove) {
      list.RemoveSelected();
    } else {
      list.RestoreSelected(true);
    }
    // Afterwards one row stays after a refusal (b.txt) and all three when the service could not be
    // reached.
    ASSERT_TRUE(Eventually([&] { return list.model()->rowCount() == c.kept; }));
    ASSERT_FALSE(prompts_.messages.isEmpty());
    EXPECT_TRUE(prompts_.messages.back().startsWith(c.shown)) << prompts_.messages.back().toStdString();
    // Every message ends with the status as HexCode gives it.
    EXPECT_TRUE(prompts_.messages.back().endsWith(HexCode(c.status)));
  }
}

// --- The bin tree ---

BinVolume Volume(const std::string& guid, const std::string& root, const std::string& label) {
  // The display name puts the root in brackets after the label, so an empty label gives "
  // (/home/)".
  return BinVolume{guid, label + " (" + root + ")", root, label};
}

QStringList TopLevelLabels(QTreeWidget& tree) {
  QStringList labels;
  for (int i = 0; i < tree.topLevelItemCount(); ++i) labels << tree.topLevelItem(i)->text(0);
  return labels;
}

TEST_F(BinListsTest, TheWorkerConnectsThePlacesInOrderAndSkipsUnreachableOnes) {
  // The local host has two volumes, one unlabelled; fs1 has one, and fs2 answers 1722 with none.
  service_.bins[""] = {0, {Volume("Volume{1}", "/srv/data/", "Data"), Volume("Volume{2}", "/home/", "")}};
  service_.bins["fs1"] = {0, {Volume("Volume{3}", "/export/", "Exports")}};
  service_.bins["fs2"] = {1722, {}};
  service_.resolved["/srv/data/docs/"] = {0, "Volume{1}", "/docs/"};
  service_.resolved["//nas/media/"] = {0, "Volume{9}", "/media/"};
  ClientProfile profile;
  profile.add(RememberedList::kServers, "fs1");
  profile.add(RememberedList::kServers, "fs2");
  profile.add(RememberedList::kPaths, "/srv/data/docs/");
  profile.add(RememberedList::kPaths, "/gone/");
  const QString servers = profile.value(kServersKey);
  CBinTreeCtrl tree(service_, profile, prompts_);
  // Two mount table lines: the cifs share //nas/media on /mnt/media becomes a node resolved
  // through the service, and the nfs4 mount adds none, as the five labels show.
  tree.StartPopulating(
      "36 25 0:50 / /mnt/media rw - cifs //nas/media rw\n"
      "37 25 0:51 / /mnt/nfs rw - nfs4 nas:/export rw\n");
  ASSERT_TRUE(Eventually([&] { return !tree.populating(); }));
  ASSERT_TRUE(Eventually([&] { return tree.topLevelItemCount() == 5; }));
  // Order: local volumes, then remembered servers' volumes, then remembered paths, then network
  // mounts; fs2 and /gone/ add nothing and show no message.
  EXPECT_EQ(TopLevelLabels(tree),
            (QStringList{"Data (/srv/data/)", " (/home/)", "Exports (/export/)",
                         "Data (/srv/data/docs/)", "media (//nas) (/mnt/media)"}));
  EXPECT_TRUE(prompts_.messages.isEmpty()) << "nothing is shown at start";
  EXPECT_EQ(profile.value(kServersKey), servers) << "an unreachable server stays remembered";
  EXPECT_FALSE(profile.entries(RememberedList::kPaths).contains("//nas/media/"))
      << "network mounts are never remembered";
  const CBinTreeItem* server = tree.ItemOf(tree.topLevelItem(2));
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->kind, CBinTreeItem::kServerVolume);
  // A server volume's location joins the server name and the volume root: "//fs1/" with
  // "/export/".
  EXPECT_EQ(server->rootLocation, "//fs1/export/");
  EXPECT_EQ(tree.ItemOf(tree.topLevelItem(4))->server, "nas");

  // A folder on the share's mount is connected as the share's folder on its
  // server and labelled with the share; a share path too.
  service_.resolved["//nas/media/films/"] = {0, "Volume{9}", "/media/films/"};
  service_.resolved["//nas/media/music/"] = {0, "Volume{9}", "/media/music/"};
  // The share typed with the server name in capitals and no trailing '/' resolves to the same
  // folder as //nas/media/films/.
  service_.resolved["//NAS/media/films"] = {0, "Volume{9}", "/media/films/"};
  struct Connect {
    const char* path;
    const char* label;
    bool remembered;
  };
  // A folder reached through the local mount is not remembered, while the same share named by its
  // share path is.
  const Connect connects[] = {
      {"/mnt/media/films/", "media (//nas/media/films/)", false},
      {"//nas/media/music/", "media (//nas/media/music/)", true},
  };
  for (const Connect& c : connects) {
    SCOPED_TRACE(c.path);
    ASSERT_EQ(tree.ConnectPath(c.path, true), 0u) << prompts_.messages.join("|").toStdString();
    const QTreeWidgetItem* node = tree.topLevelItem(tree.topLevelItemCount() - 1);
    EXPECT_EQ(node->text(0), c.label);
    EXPECT_EQ(tree.ItemOf(node)->server, "nas");
    EXPECT_EQ(tree.ItemOf(node)->volume, "Volume{9}");
    EXPECT_EQ(profile.entries(RememberedList::kPaths).contains(c.path), c.remembered);
  }
  // The share's folder again, by its share path as typed: the server names
  // the same folder, so the node that shows it is selected, not added again.
  const int shown = tree.topLevelItemCount();
  ASSERT_EQ(tree.ConnectPath("//NAS/media/films", true), 0u);
  EXPECT_EQ(tree.topLevelItemCount(), shown);
  // shown - 2 is the node added for /mnt/media/films/, one before the music node.
  EXPECT_EQ(tree.currentItem(), tree.topLevelItem(shown - 2));
  EXPECT_FALSE(profile.entries(RememberedList::kPaths).contains("//NAS/media/films"));
}

// A folder the tree shows already, as a volume's root or a remembered path,
// is not shown again by another name (a "/" more or less, a symbolic link,
// "." and ".."): a connect selects the node that shows it, paths stored
// twice in a profile are merged when the tree reads it, and a remembered
// path that is a volume's root is forgotten.
TEST_F(BinListsTest, AFolderTheTreeShowsIsSelectedNotAddedAgain) {
  // A real directory and a symbolic link to it, so the test runs over real path spellings.
  QTemporaryDir base;
  const std::string root = FromQString(base.path()) + "/covered";
  const std::string link = FromQString(base.path()) + "/link";
  ASSERT_TRUE(QDir().mkpath(ToQString(root + "/docs")));
  ASSERT_EQ(symlink(root.c_str(), link.c_str()), 0);
  service_.bins[""] = {0, {Volume("Volume{1}", root + "/", "Data")}};
  // Four spellings of the root resolve to the volume's "/" and five spellings of docs to "/docs/".
  for (const std::string& path : {root, root + "/", root + "/./", link + "/"}) {
    service_.resolved[path] = {0, "Volume{1}", "/"};
  }
  for (const std::string& path : {root + "/docs/", link + "/docs", link + "/docs/", root + "//docs/",
                                  root + "/docs/../docs/"}) {
    service_.resolved[path] = {0, "Volume{1}", "/docs/"};
  }
  // As older versions stored them: the volume's root (a start with it as
  // the argument) and one folder under three names.
  ClientProfile profile;
  // Remembered paths are stored in one '|'-separated value: the root twice and docs under three
  // spellings.
  profile.setValue(kPathsKey, ToQString(root + "/|" + root + "/docs/|" + link + "/docs/|" + root +
                                        "//docs/|" + root + "/./|"));
  CBinTreeCtrl tree(service_, profile, prompts_);
  tree.StartPopulating("\n");
  ASSERT_TRUE(Eventually([&] { return !tree.populating(); }));
  QApplication::processEvents();
  const QString rootLabel = ToQString("Data (" + root + "/)");
  const QString docsLabel = ToQString("Data (" + root + "/docs/)");
  EXPECT_EQ(TopLevelLabels(tree), (QStringList{rootLabel, docsLabel}));
  // Only the first spelling of docs stays remembered; both spellings of the root are dropped as
  // the volume's own root.
  EXPECT_EQ(profile.entries(RememberedList::kPaths), QStringList{ToQString(root + "/docs/")});

  struct Connect {
    std::string path;
    int selected;  // the top-level node that shows it
  };
  const Connect connects[] = {
      {link + "/docs", 1}, {root + "/docs/../docs/", 1}, {root, 0}, {link + "/", 0}};
  for (const Connect& c : connects) {
    SCOPED_TRACE(c.path);
    // The current node is cleared first, so each connect must select the node itself.
    tree.setCurrentItem(nullptr);
    ASSERT_EQ(tree.ConnectPath(c.path, true), 0u) << prompts_.messages.join("|").toStdString();
    EXPECT_EQ(TopLevelLabels(tree), (QStringList{rootLabel, docsLabel}));
    EXPECT_EQ(tree.currentItem(), tree.topLevelItem(c.selected));
  }
  EXPECT_EQ(profile.entries(RememberedList::kPaths), QStringList{ToQString(root + "/docs/")});
  EXPECT_TRUE(prompts_.messages.isEmpty());
}

TEST_F(BinListsTest, AnUnreachableLocalServiceLeavesTheTreeEmptyWithoutAMessage) {
  ClientProfile profile;
  CBinTreeCtrl tree(service_, profile, prompts_);
  tree.StartPopulating("\n");
  ASSERT_TRUE(Eventually([&] { return !tree.populating(); }));
  QApplication::processEvents();
  EXPECT_EQ(tree.topLevelItemCount(), 0);
  EXPECT_TRUE(prompts_.messages.isEmpty());
  // A command's connect shows its failure.
  EXPECT_EQ(tree.ConnectServer("fs9", true), 1722u);
  ASSERT_EQ(prompts_.messages.size(), 1);
  EXPECT_TRUE(prompts_.messages[0].contains("Server 'fs9'"));
  EXPECT_TRUE(prompts_.messages[0].contains("0x000006ba"));
}

TEST_F(BinListsTest, ClosingWhileTheWorkerWaitsForASilentServerReturnsAtOnce) {
  // The fake's query for the local host, named by the empty string, blocks until it is cancelled.
  service_.blockingHost = "";
  ClientProfile profile;
  auto tree = std::make_unique<CBinTreeCtrl>(service_, profile, prompts_);
  tree->StartPopulating("\n");
  ASSERT_TRUE(Eventually([&] { return service_.blocked.load(); }));
  tree.reset();  // cancels the call in flight and joins the worker
  QApplication::processEvents();  // a late delivery would reach a tree that is gone
  // The test passes when the reset returns and no late delivery reaches the destroyed tree.
  SUCCEED();
}

TEST_F(BinListsTest, NodePathsQueriesExpansionAndSelection) {
  service_.bins[""] = {0, {Volume("Volume{1}", "/srv/data/", "Data")}};
  // Given unsorted; the tree sorts them without regard to case.
  service_.subDirs["/"] = {"docs", "Beta", "alpha"};
  service_.subDirs["/docs/"] = {};
  ClientProfile profile;
  CBinTreeCtrl tree(service_, profile, prompts_);
  tree.StartPopulating("\n");
  ASSERT_TRUE(Eventually([&] { return tree.topLevelItemCount() == 1; }));
  QTreeWidgetItem* volume = tree.topLevelItem(0);
  volume->setExpanded(true);
  ASSERT_EQ(volume->childCount(), 3);
  EXPECT_EQ(volume->child(0)->text(0), "alpha");
  EXPECT_EQ(volume->child(1)->text(0), "Beta");
  EXPECT_EQ(volume->child(2)->text(0), "docs");
  QTreeWidgetItem* docs = volume->child(2);
  // A node's path is the volume's local root followed by the folder names down to it.
  EXPECT_EQ(tree.GetNodePath(docs), "/srv/data/docs/");
  ListPlace query = tree.GetNodeQuery(docs);
  EXPECT_EQ(query.volume, "Volume{1}");
  EXPECT_EQ(query.folder, "/docs/");
  EXPECT_EQ(query.search, "");

  // A folder without sub-folders is asked again at its next expansion.
  docs->setExpanded(true);
  docs->setExpanded(false);
  docs->setExpanded(true);
  // A folder that had no sub-folders is asked again on each expansion, while the volume, which had
  // some, was fetched once.
  EXPECT_EQ(std::count(service_.subDirQueries.begin(), service_.subDirQueries.end(), "/docs/?"), 2);
  volume->setExpanded(false);
  volume->setExpanded(true);
  EXPECT_EQ(std::count(service_.subDirQueries.begin(), service_.subDirQueries.end(), "/?"), 1)
      << "fetched once";

  // F5: an expanded node fetches its folders again, a collapsed one stays
  // collapsed; both reload the list.
  int reloads = 0;
  QObject::connect(&tree, &CBinTreeCtrl::placeSelected, [&](const ListPlace&) { ++reloads; });
  tree.setCurrentItem(volume);
  // Reset because setCurrentItem already emitted placeSelected.
  reloads = 0;
  QTest::keyClick(&tree, Qt::Key_F5);
  EXPECT_EQ(std::count(service_.subDirQueries.begin(), service_.subDirQueries.end(), "/?"), 2);
  EXPECT_TRUE(volume->isExpanded());
  EXPECT_EQ(volume->childCount(), 3);
  volume->setExpanded(false);
  QTest::keyClick(&tree, Qt::Key_F5);
  EXPECT_FALSE(volume->isExpanded());
  EXPECT_EQ(std::count(service_.subDirQueries.begin(), service_.subDirQueries.end(), "/?"), 2);
  // Both F5 presses reloaded the list, the collapsed one included.
  EXPECT_EQ(reloads, 2);
  volume->setExpanded(true);
  // docs is looked up again after the refetch rather than kept from before it.
  docs = volume->child(2);

  // A search node and a folder below it: the folder lists itself only.
  QTreeWidgetItem* search =
      tree.AddSearchNode("", "Volume{1}", "/docs/", "Name:*.odt|Recurse:TRUE|", "/srv/data/docs/");
  EXPECT_TRUE(search->text(0).startsWith("Search Results (/srv/data/docs/) - "));
  // A child added by hand under the search node, as one of its folders.
  auto* below = new QTreeWidgetItem(search, QStringList{"2024"});
  query = tree.GetNodeQuery(below);
  EXPECT_EQ(query.folder, "/docs/2024/");
  // A folder under the search takes its own name into the folder and turns Recurse to FALSE, so it
  // lists only itself.
  EXPECT_EQ(query.search, "Name:*.odt|Recurse:FALSE|");
  EXPECT_EQ(tree.GetNodeQuery(search).search, "Name:*.odt|Recurse:TRUE|");
  EXPECT_EQ(tree.GetNodePath(below), "/srv/data/docs/2024/");

  // Selection loads the list; no selection clears it.
  std::vector<std::string> loaded;
  int cleared = 0;
  QObject::connect(&tree, &CBinTreeCtrl::placeSelected,
                   [&](const ListPlace& place) { loaded.push_back(place.folder); });
  QObject::connect(&tree, &CBinTreeCtrl::noPlaceSelected, [&] { ++cleared; });
  tree.setCurrentItem(docs);
  tree.setCurrentItem(nullptr);
  // Only the selection of docs loaded a place; clearing the selection emits noPlaceSelected
  // instead.
  EXPECT_EQ(loaded, std::vector<std::string>{"/docs/"});
  EXPECT_EQ(cleared, 1);
}

TEST_F(BinListsTest, TheFrameShowsTheTreesSelectionInTheListsAndEnablesCommandsByIt) {
  service_.bins[""] = {0, {Volume("Volume{1}", "/srv/data/", "Data")}};
  // Two versions of a.txt share a row, so two rows hold three versions.
  service_.items = {Item("a.txt"), Item("a.txt", "/docs/", "2024-07-01 00:00:00.000"), Item("b.txt")};
  ClientProfile profile;
  CMainFrame frame(profile, prompts_, &service_, &opener_);
  frame.StartPopulating();
  ASSERT_TRUE(Eventually([&] { return frame.binTree()->topLevelItemCount() == 1; }));
  // 32788 is off with nothing selected and comes on once rows are selected.
  EXPECT_FALSE(frame.actions().Find(32788)->isEnabled()) << "nothing selected";
  frame.binTree()->setCurrentItem(frame.binTree()->topLevelItem(0));
  EXPECT_EQ(frame.deletedFileModel()->rowCount(), 2);
  EXPECT_TRUE(frame.statusInformation()->text().startsWith("Contains: 2 files, 3 versions."));
  frame.deletedFileList()->SelectAllRows();
  frame.deletedFileList()->SelectionTimerTick();
  EXPECT_EQ(frame.versionsList()->model()->rowCount(), 3);
  EXPECT_TRUE(frame.actions().Find(32788)->isEnabled());
  for (int id : {32811, 32812, 32809, 32810}) {
    EXPECT_FALSE(frame.actions().Find(id)->isEnabled()) << id << " needs exactly one row";
  }
  frame.deletedFileList()->SelectNoRows();
  frame.deletedFileList()->selectionModel()->select(
      frame.deletedFileList()->proxy()->index(0, 0),
      QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // One row in each list; with that the four commands come on.
  frame.versionsList()->selectionModel()->select(
      frame.versionsList()->proxy()->index(0, 0),
      QItemSelectionModel::Select | QItemSelectionModel::Rows);
  for (int id : {32811, 32812, 32809, 32810}) {
    EXPECT_TRUE(frame.actions().Find(id)->isEnabled()) << id << " with one row";
  }
  // With no tree selection both lists are emptied.
  frame.binTree()->setCurrentItem(nullptr);
  EXPECT_EQ(frame.deletedFileModel()->rowCount(), 0);
  EXPECT_EQ(frame.versionsList()->model()->rowCount(), 0);
}

}  // namespace
}  // namespace zov::client

// The commands of the main window and the operations on the bin tree's
// selected node: which commands each selection enables, where each command
// and key goes, what each operation asks and sends, that a failed summary
// stops an operation with its code, and, against the real service, that
// emptying a search result's folder removes only what the search found.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <functional>
#include <set>

#include "BinStore/BinList.h"
#include "Eventually.h"
#include "FakeClientService.h"
#include "RecordingOpener.h"
#include "ScriptedPrompts.h"
#include "client/BinTree.h"
#include "client/ClientDates.h"
#include "client/ClientApp.h"
#include "client/DeletedFileList.h"
#include "client/FileVersionsList.h"
#include "client/MainFrame.h"
#include "client/QtText.h"
#include "client/SearchSheet.h"
#include "client/calls/ClientCalls.h"
#include "platform/FileTime.h"
#include "platform/Places.h"
#include "tests/rpc/RpcFixture.h"

namespace zov::client {
namespace {

using testing::Eventually;

using testing::FakeClientService;
using testing::RecordingOpener;
using testing::ScriptedPrompts;

// Builds one version kept in /docs/ with a size of 10 B; UniqueName joins the name and the delete
// time in braces, so the two versions of a.txt get distinct names, e.g. "{a.txt2024-07-15
// 10:00:00.000}", and a test can refuse exactly one of them by that name.
SharedItem Item(const std::string& name, const std::string& deleted) {
  auto item = std::make_shared<CBinListItem>();
  item->UniqueName = "{" + name + deleted + "}";
  item->FileName = name;
  item->ParentFolder = "/docs/";
  item->DeleteTime = deleted;
  item->FileSize = 10;
  return item;
}

// Fixture with a fake service holding one local volume with two folders and three versions (two of
// a.txt, one of b.txt, 30 B in all); the main frame is built over it with scripted prompts and a
// recording opener, so no real dialog or desktop call happens.
class TreeCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Remembered servers or paths left in the profile file would add top-level nodes and break the
    // single-node check below.
    QFile::remove(ClientProfile::FilePath());
    // Bins are keyed by server name, "" being this machine; the leading 0 is the status the fake
    // returns for the lookup.
    service_.bins[""] = {0, {BinVolume{"Volume{1}", "Data (/srv/data/)", "/srv/data/", "Data"}}};
    // docs() reads child(0), so "docs" must stay first in this list.
    service_.subDirs["/"] = {"docs", "pictures"};
    service_.items = {Item("a.txt", "2024-07-15 10:00:00.000"),
                      Item("a.txt", "2024-07-01 10:00:00.000"),
                      Item("b.txt", "2024-07-02 10:00:00.000")};
    // These summary figures are what the questions print, e.g. "3 files in 1 folder totaling 30
    // B".
    service_.summary.FileCount = 3;
    service_.summary.FolderCount = 1;
    service_.summary.TotalFileSize = 30;
    profile_ = std::make_unique<ClientProfile>();
    frame_ = std::make_unique<CMainFrame>(*profile_, prompts_, &service_, &opener_);
    // Population finishes asynchronously; Eventually polls until the volume node appears, and the
    // ASSERT stops the test if it never does.
    frame_->StartPopulating();
    ASSERT_TRUE(Eventually([&] { return tree()->topLevelItemCount() == 1; }));
    // docs() and the routes below read volume()->child(0), which the tests expect to exist once
    // the volume is expanded.
    volume()->setExpanded(true);
  }
  void TearDown() override {
    // The frame is destroyed before the profile file is removed, so the removal happens after the
    // frame is gone.
    frame_.reset();
    QFile::remove(ClientProfile::FilePath());
  }

  CBinTreeCtrl* tree() { return frame_->binTree(); }
  QTreeWidgetItem* volume() { return tree()->topLevelItem(0); }
  QTreeWidgetItem* docs() { return volume()->child(0); }
  // Reads the action's state as last set by UpdateCommands or by the frame itself; the id must
  // name an existing action, since Find's result is used directly.
  bool Enabled(int id) { return frame_->actions().Find(id)->isEnabled(); }
  void Trigger(int id) { frame_->actions().Find(id)->trigger(); }
  // Replaces the list's selection with rows 0 to count-1 and then calls SelectionTimerTick
  // directly, so the frame applies the new selection at once instead of after its timer fires.
  void SelectListRows(int count) {
    CDeletedFileList* list = frame_->deletedFileList();
    list->SelectNoRows();
    for (int row = 0; row < count; ++row) {
      list->selectionModel()->select(list->model()->index(0, 0).siblingAtRow(row),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    list->SelectionTimerTick();
  }

  // The service, prompts and opener are declared before frame_, so on destruction they outlive the
  // frame that uses them.
  FakeClientService service_;
  ScriptedPrompts prompts_;
  RecordingOpener opener_;
  std::unique_ptr<ClientProfile> profile_;
  std::unique_ptr<CMainFrame> frame_;
};

// The situations run in order on one frame and each builds on the state the one before left, e.g.
// "two rows" reuses the list filled by selecting docs, and the versions case uses whatever file
// that selection shows.
TEST_F(TreeCommandsTest, EachSelectionEnablesWhatTheCommandsActOn) {
  // treeCommands are the ids a volume enables; always holds the ids expected enabled whatever the
  // selection.
  const std::set<int> treeCommands = {32777, 32784, 32786, 32787, 32801, 32837, 32840, 32842, 32844, 32846};
  const std::set<int> always = {32775, 32776, 32791, 32792, 32793, 32798, 32799, 32800, 32803, 32828};
  struct Situation {
    const char* what;
    std::function<void()> select;
    std::set<int> enabled;
    std::set<int> disabled;
  };
  // A search result enables the tree's commands except 32777 and 32837, which its situations list
  // as disabled.
  std::set<int> treeButVolume = treeCommands;
  treeButVolume.erase(32777);
  treeButVolume.erase(32837);
  const Situation situations[] = {
      {"nothing selected", [&] { tree()->setCurrentItem(nullptr); }, always,
       {32777, 32784, 32786, 32787, 32801, 32837, 32840, 32842, 32844, 32846, 32788, 32811, 32809,
        32796}},
      {"a volume", [&] { tree()->setCurrentItem(volume()); }, treeCommands, {}},
      {"the volume deselected (a Ctrl+click on it): current but not selected",
       [&] {
         // A Ctrl+click on the already current volume toggles its selection off while it stays
         // current; the ASSERTs inside this void lambda only end the lambda, so a failure is
         // recorded but the loop goes on.
         tree()->setCurrentItem(volume());
         QTest::mouseClick(tree()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                           tree()->visualItemRect(volume()).center());
         ASSERT_EQ(tree()->currentItem(), volume());
         ASSERT_TRUE(tree()->selectedItems().isEmpty());
       },
       always, {32777, 32784, 32786, 32787, 32801, 32837, 32840, 32842, 32844, 32846}},
      {"a search result: no bin to empty, no settings",
       [&] {
         // AddSearchNode takes the server, volume, folder, criteria and original path; the next
         // situation takes the last top-level item as this search node, so the node is expected to
         // be appended at the end.
         tree()->setCurrentItem(
             tree()->AddSearchNode("", "Volume{1}", "/docs/", "FileName:*.txt;|", "/srv/data/docs/"));
       },
       treeButVolume, {32777, 32837}},
      {"a folder below a search result",
       [&] {
         QTreeWidgetItem* search = tree()->topLevelItem(tree()->topLevelItemCount() - 1);
         // The new child is owned by the search node and removed with it.
         tree()->setCurrentItem(new QTreeWidgetItem(search, QStringList{"sub"}));
       },
       treeButVolume, {32777, 32837}},
      {"one row in the list", [&] {
         tree()->setCurrentItem(docs());
         SelectListRows(1);
       },
       {32811, 32788, 32789, 32790, 32847, 32848}, {}},
      {"two rows in the list: no Open", [&] { SelectListRows(2); }, {32788, 32790}, {32811}},
      {"two versions: no Open", [&] {
         CFileVersionsList* versions = frame_->versionsList();
         versions->selectAll();
       },
       {32796, 32797, 32849}, {32809}},
      {"an empty list keeps Select all", [&] { service_.items.clear(); Trigger(32844); },
       {32791, 32792, 32793}, {32788, 32811}},
  };
  for (const Situation& situation : situations) {
    SCOPED_TRACE(situation.what);
    situation.select();
    // UpdateCommands is called explicitly so the enabled states match the selection just made
    // rather than a later timer tick.
    frame_->UpdateCommands();
    // Streaming the id names which command failed, since the checks run in loops.
    for (int id : situation.enabled) EXPECT_TRUE(Enabled(id)) << id;
    for (int id : situation.disabled) EXPECT_FALSE(Enabled(id)) << id;
  }
}

TEST_F(TreeCommandsTest, CommandsMenusAndKeysReachTheirOperations) {
  // Each popup menu item has its own text and follows its command's state.
  const auto item = [](QMenu* menu, int id) -> QAction* {
    for (QAction* action : menu->actions()) {
      if (action->data().toInt() == id) return action;
    }
    return nullptr;
  };
  ASSERT_NE(item(frame_->treeMenu(), 32842), nullptr);
  // The text after the tab is the shortcut shown in the menu.
  EXPECT_EQ(item(frame_->treeMenu(), 32842)->text(), "&Refresh\tF5");
  EXPECT_EQ(item(frame_->listMenu(), 32791)->text(), "Select all\tCtrl+A");
  EXPECT_EQ(item(frame_->versionsMenu(), 32797)->text(), "Remove selected versions from the Salvora");
  EXPECT_EQ(item(frame_->treeMenu(), 32801)->text(), "&Open folder in the file manager");
  tree()->setCurrentItem(nullptr);
  EXPECT_FALSE(item(frame_->treeMenu(), 32787)->isEnabled());
  tree()->setCurrentItem(docs());
  EXPECT_TRUE(item(frame_->treeMenu(), 32787)->isEnabled());
  // Triggering the menu's own item must reach the same operation as the command.
  item(frame_->treeMenu(), 32787)->trigger();
  // Emptying a folder removes the versions its whole tree lists.
  ASSERT_EQ(service_.deleteBatches, std::vector<size_t>{3}) << "the menu's item";
  // "/docs/?Recurse:TRUE|" is the folder followed by its criteria, so the whole tree below /docs/
  // was listed before the three versions were deleted in one batch of 3.
  EXPECT_NE(std::find(service_.itemQueries.begin(), service_.itemQueries.end(), "/docs/?Recurse:TRUE|"),
            service_.itemQueries.end());
  // Cleared so the routes below count emptied folders from zero.
  service_.deleteBatches.clear();

  // Expectations accumulate across routes: tasks and emptied give the totals after each step, not
  // per step.
  struct Route {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> tasks;  // the folder tasks sent so far
    size_t emptied;                  // the folders emptied so far
  };
  // Restoring and emptying the whole bin go to the service as folder tasks and add no delete
  // batch, so emptied stays at 2 after the first two routes.
  const Route routes[] = {
      {"32787 empties the folder", [&] { tree()->setCurrentItem(docs()); Trigger(32787); }, {}, 1},
      {"the Delete key empties the folder",
       [&] {
         tree()->setCurrentItem(volume()->child(0));
         QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
         // The key press is sent straight to the tree widget, so no window has to be shown or
         // focused.
         QApplication::sendEvent(tree(), &del);
       },
       {}, 2},
      {"32786 restores the folder in place",
       [&] {
         volume()->setExpanded(true);
         tree()->setCurrentItem(volume());
         // Answering yes with an empty location is the answer this route sends for restoring in
         // place.
         prompts_.restoreAnswer = {Answer::kYes, QString()};
         Trigger(32786);
       },
       {"restore /?>"}, 2},
      {"32777 empties the whole bin", [&] { tree()->setCurrentItem(volume()); Trigger(32777); },
       {"restore /?>", "empty /?"}, 2},
  };
  for (const Route& route : routes) {
    SCOPED_TRACE(route.what);
    route.act();
    EXPECT_EQ(service_.folderTasks, route.tasks);
    EXPECT_EQ(service_.deleteBatches.size(), route.emptied);
  }
  // No route may have produced an error message; the join shows every message if one did.
  EXPECT_TRUE(prompts_.messages.filter("Error").isEmpty()) << prompts_.messages.join("|").toStdString();

  // Servers picked in the computer picker are connected in order; one that
  // does not answer says so and is not remembered.
  service_.bins["fs1"] = {0, {BinVolume{"Volume{2}", "Share [fs1] (/srv/share/)", "/srv/share/", "Share"}}};
  prompts_.computers = QStringList{"fs1", "fs2"};
  prompts_.messages.clear();
  Trigger(32803);
  EXPECT_EQ(tree()->topLevelItemCount(), 2);
  EXPECT_EQ(profile_->entries(RememberedList::kServers), QStringList{"fs1"});
  ASSERT_EQ(prompts_.messages.size(), 1);
  EXPECT_TRUE(prompts_.messages[0].contains("Server 'fs2'"));

  // A path from the folder picker is connected with "/" at its end.
  prompts_.folder = "/srv/data/docs";
  // Exactly one host resolution is expected for the picked folder.
  Trigger(32775);
  EXPECT_EQ(service_.resolvedHosts.size(), 1u);

  // F1 in a pane: the user guide from the program folder.
  frame_->show();
  tree()->setFocus();
  QTest::keyClick(tree(), Qt::Key_F1);
  EXPECT_EQ(opener_.pages, QList<QUrl>{QUrl::fromLocalFile(ToQString(platform::ProgramFolder()) +
                                                           "/Salvora User Guide.html")});
}

// Each case sets the summary's status and file count before triggering; the status is printed in
// eight hex digits, e.g. 1722 becomes 0x000006ba and 5 becomes 0x00000005, and a failed status
// wins over the count, as the third case checks.
TEST_F(TreeCommandsTest, AFailedSummaryStopsTheOperationWithItsCode) {
  struct Case {
    const char* what;
    int command;
    uint32_t summaryStatus;
    int64_t files;
    const char* message;
  };
  const Case cases[] = {
      {"empty folder", 32787, 1722,
       3, "An error occurred when attempting to delete folder '/docs/' from the Salvora.\n\nError code: 0x000006ba"},
      {"empty bin", 32777, 5, 3,
       "An error occurred when attempting to empty the selected Salvora.\n\nError code: 0x00000005"},
      {"restore folder: the failure, not 'no files'", 32786, 1722, 3,
       "An error occurred when attempting to restore folder '/docs/' from the Salvora.\n\nError code: 0x000006ba"},
      {"restore folder without files", 32786, 0, 0, "There are no files to restore..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service_.summaryStatus = c.summaryStatus;
    service_.summary.FileCount = c.files;
    // Fresh prompts per case, so the single-message check sees only this case's output.
    prompts_ = ScriptedPrompts{};
    tree()->setCurrentItem(docs());
    Trigger(c.command);
    EXPECT_EQ(prompts_.messages, QStringList{c.message});
    EXPECT_TRUE(prompts_.restoreRequests.empty());
    // folderTasks.front() is only streamed when the check fails, that is, when the list is not
    // empty.
    EXPECT_TRUE(service_.folderTasks.empty()) << service_.folderTasks.front();
    EXPECT_EQ(docs()->text(0), "docs") << "the node stays";
  }
}

TEST_F(TreeCommandsTest, EmptyingAskWithTheCountsAndTheSearchTravelsAlong) {
  // The criteria travel from the search node into the listing query and the question.
  QTreeWidgetItem* search =
      tree()->AddSearchNode("", "Volume{1}", "/docs/", "FileName:*.odt;|", "/srv/data/docs/");
  auto* below = new QTreeWidgetItem(search, QStringList{"2024"});
  tree()->setCurrentItem(below);
  Trigger(32787);
  ASSERT_EQ(prompts_.messages.size(), 1);
  // The counts come from the fake summary (3, 1, 30) marked "(filtered by search)", and the
  // original folder is the search's path plus the child's name: /srv/data/docs/ + 2024/.
  EXPECT_EQ(prompts_.messages[0].toStdString(),
            "Are you sure you want to permanently remove all deleted and modified files in this "
            "folder (3 files in 1 folder totaling 30 B (filtered by search)) from the "
            "Salvora?\n\nThis action cannot be undone.\n\nOriginal folder: /srv/data/docs/2024/");
  // The query joins the child's folder, the search criteria and a non-recursive flag in that
  // order.
  EXPECT_NE(std::find(service_.itemQueries.begin(), service_.itemQueries.end(),
                      "/docs/2024/?FileName:*.odt;|Recurse:FALSE|"),
            service_.itemQueries.end());
  EXPECT_EQ(service_.deleteBatches, std::vector<size_t>{3});
  // Once the folder is emptied its node is removed and the search node becomes current.
  EXPECT_EQ(search->childCount(), 0) << "the emptied folder went";
  EXPECT_EQ(tree()->currentItem(), search);

  // A list that cannot be had removes nothing, keeps the node and says why.
  service_.itemsStatus = 1722;
  prompts_.messages.clear();
  tree()->setCurrentItem(docs());
  Trigger(32787);
  ASSERT_EQ(prompts_.messages.size(), 2);
  EXPECT_EQ(prompts_.messages[1],
            "An error occurred when attempting to delete folder '/docs/' from the Salvora.\n\n"
            "Error code: 0x000006ba");
  EXPECT_EQ(service_.deleteBatches.size(), 1u);
  EXPECT_EQ(docs()->text(0), "docs");
}

// Emptying a folder in which the service keeps some versions (another
// user's, which this user may read but not remove) says how many went, and
// the folder stays in the tree, selected, listing what is left; once all
// are gone, the folder goes and its parent is selected.
TEST_F(TreeCommandsTest, EmptyingAFolderSaysWhatTheServiceKeptAndTheTreeShowsIt) {
  // The fake refuses to delete theirs, removes the versions it does delete, and derives folders
  // from the versions left, so /docs/ exists as long as one version remains there.
  auto theirs = Item("theirs.txt", "2024-07-03 10:00:00.000");
  service_.items = {Item("mine.txt", "2024-07-02 10:00:00.000"), theirs};
  service_.refused = {theirs->UniqueName};
  service_.takesItemsOut = true;
  service_.subDirsFromItems = true;
  service_.summary.FileCount = 2;
  tree()->setCurrentItem(docs());
  Trigger(32787);
  // Two messages: the question, then the partial-result report, which carries code 0x00000005 for
  // the refused version.
  ASSERT_EQ(prompts_.messages.size(), 2) << prompts_.messages.join("|").toStdString();
  EXPECT_TRUE(prompts_.messages[0].contains("(2 files in 1 folder")) << prompts_.messages[0].toStdString();
  EXPECT_TRUE(prompts_.messages[1].startsWith("1 of 2 files were removed;"))
      << prompts_.messages[1].toStdString();
  EXPECT_TRUE(prompts_.messages[1].contains("0x00000005")) << prompts_.messages[1].toStdString();
  // With folders taken from the items, only docs is left under the volume; it stays current and
  // keeps its name.
  ASSERT_EQ(volume()->childCount(), 1);
  EXPECT_EQ(tree()->currentItem(), docs());
  EXPECT_EQ(docs()->text(0), "docs");
  // The list reloads asynchronously, so the check polls until only theirs.txt remains.
  ASSERT_TRUE(Eventually([&] { return frame_->deletedFileModel()->rowCount() == 1; }));
  EXPECT_EQ(frame_->deletedFileModel()->versions(0).front()->FileName, "theirs.txt");

  service_.refused.clear();
  prompts_.messages.clear();
  // With nothing refused, both versions go, the folder goes with them, and selection falls back to
  // the volume.
  Trigger(32787);
  EXPECT_EQ(prompts_.messages.size(), 1) << "only the question: nothing stayed";
  EXPECT_EQ(volume()->childCount(), 0);
  EXPECT_EQ(tree()->currentItem(), volume());
}

// "Open folder in the file manager" opens a folder of this machine; for a
// folder on a server (a "//server/..." path no file manager here can open)
// it is off, in the ribbon and in the tree's menu, and asks nothing of the
// desktop.
TEST_F(TreeCommandsTest, OpenFolderInTheFileManagerIsOnlyForFoldersOfThisMachine) {
  service_.bins["fs1"] = {0, {BinVolume{"Volume{2}", "Share (/srv/share/)", "/srv/share/", "Share"}}};
  // ConnectServer returns 0 on success, and the server's node path starts with "//fs1", which
  // marks it as being on a server.
  ASSERT_EQ(tree()->ConnectServer("fs1", true), 0u);
  ASSERT_EQ(tree()->topLevelItemCount(), 2);
  QTreeWidgetItem* server = tree()->topLevelItem(1);
  ASSERT_EQ(tree()->GetNodePath(server), "//fs1/srv/share/");
  server->setExpanded(true);
  ASSERT_GT(server->childCount(), 0);
  QAction* menuItem = nullptr;
  for (QAction* action : frame_->treeMenu()->actions()) {
    if (action->data().toInt() == 32801) menuItem = action;
  }
  ASSERT_NE(menuItem, nullptr);
  struct Case {
    const char* what;
    QTreeWidgetItem* node;
    bool offered;
    QStringList opened;  // what the desktop was asked to open so far
  };
  // opened is cumulative: the server cases leave it unchanged, so triggering the command there
  // asks nothing of the opener.
  const Case cases[] = {
      {"a volume of this machine", volume(), true, {"/srv/data/"}},
      {"a folder of this machine", docs(), true, {"/srv/data/", "/srv/data/docs/"}},
      {"a server's volume", server, false, {"/srv/data/", "/srv/data/docs/"}},
      {"a folder on a server", server->child(0), false, {"/srv/data/", "/srv/data/docs/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tree()->setCurrentItem(c.node);
    frame_->UpdateCommands();
    EXPECT_EQ(Enabled(32801), c.offered);
    EXPECT_EQ(menuItem->isEnabled(), c.offered);
    // Refresh being enabled shows a node is selected, so 32801 being off is due to the server and
    // not to an empty selection.
    EXPECT_TRUE(Enabled(32842)) << "the node is selected";
    Trigger(32801);
    EXPECT_EQ(opener_.folders, c.opened);
  }
  EXPECT_TRUE(prompts_.messages.isEmpty()) << prompts_.messages.join("|").toStdString();
}

// Every command on the ribbon and in the popup menus says what it does: a
// description in the status bar and a tooltip headed by its title.
TEST_F(TreeCommandsTest, EveryCommandHasADescriptionAndATooltipTitle) {
  QList<QAction*> commands;
  const QList<QAction*> looks = frame_->ribbon()->looks()->actions();
  // Ribbon buttons are kept when their default action has a nonzero command id and is not one of
  // the looks actions; onRibbon marks where they end in the list.
  for (QToolButton* button : frame_->ribbon()->findChildren<QToolButton*>()) {
    QAction* action = button->defaultAction();
    if (action != nullptr && action->data().toInt() != 0 && !looks.contains(action)) {
      commands << action;
    }
  }
  const int onRibbon = commands.size();
  ASSERT_TRUE(commands.contains(frame_->actions().Find(32849))) << "the context categories' buttons too";
  for (QMenu* menu : {frame_->treeMenu(), frame_->listMenu(), frame_->versionsMenu()}) {
    for (QAction* item : menu->actions()) {
      // Separators are skipped; every other menu item has its own status tip to check.
      if (!item->isSeparator()) commands << item;
    }
  }
  commands << frame_->actions().Find(command::kExit) << frame_->actions().Find(command::kAbout);
  for (QAction* command : commands) {
    SCOPED_TRACE(std::to_string(command->data().toInt()) + " " + command->text().toStdString());
    EXPECT_FALSE(command->statusTip().isEmpty());
    EXPECT_FALSE(command->statusTip().contains("Explorer"));
    // Only ribbon commands need the tooltip form: a bold title first and the HTML-escaped status
    // tip at the end.
    if (commands.indexOf(command) < onRibbon) {
      EXPECT_TRUE(command->toolTip().startsWith("<b>")) << command->toolTip().toStdString();
      EXPECT_TRUE(command->toolTip().endsWith(command->statusTip().toHtmlEscaped()));
    }
  }
  EXPECT_EQ(frame_->actions().Find(32801)->statusTip(),
            "Open the original folder (if it still exists) in the file manager.");
  EXPECT_EQ(frame_->actions().Find(32828)->toolTip(),
            QStringLiteral("<b>Website</b><br>%1 will be opened in your default browser.")
                .arg(kWebAddress));
}

// One kept file is "1 file" in every question, whichever window asks.
TEST_F(TreeCommandsTest, EveryQuestionCountsOneFileAsOneFile) {
  // A single one-version file, with a summary of 1 file, 1 folder and 10 B, so every count in the
  // questions is one.
  service_.items = {Item("a.txt", "2024-07-15 10:00:00.000")};
  service_.summary.FileCount = 1;
  service_.summary.FolderCount = 1;
  service_.summary.TotalFileSize = 10;
  tree()->setCurrentItem(docs());
  SelectListRows(1);
  EXPECT_EQ(frame_->statusInformation()->text(), "Contains: 1 file, 1 version. 1 item selected.");
  // Every question is answered No, so each operation only asks and changes nothing.
  prompts_.restoreAnswer = {Answer::kNo, QString()};
  prompts_.answers = {Answer::kNo, Answer::kNo, Answer::kNo};
  frame_->deletedFileList()->RestoreSelected(true);
  frame_->versionsList()->SelectAllRows();
  frame_->versionsList()->RestoreSelected();
  frame_->deletedFileList()->RemoveSelected();
  Trigger(32786);
  Trigger(32787);
  tree()->setCurrentItem(volume());
  Trigger(32777);

  QStringList asked;
  // The restore questions arrive as restore requests and the other questions as messages; the
  // expected list puts the three restore requests first, then the messages in the order they were
  // asked.
  for (const RestoreLocationRequest& request : prompts_.restoreRequests) asked << request.message;
  asked << prompts_.messages;
  const char* expected[] = {
      "Are you sure you would like to restore 1 file totaling 10 B?",
      "Are you sure you would like to restore 1 file totaling 10 B?",
      "Are you sure you would like to restore 1 file in 1 folder totaling 10 B?",
      "Are you sure you would like to permanently delete 1 file totaling 10 B from",
      "in this folder (1 file in 1 folder totaling 10 B) from",
      "This volume contains 1 file in 1 folder totaling 10 B.",
  };
  ASSERT_EQ(asked.size(), static_cast<int>(std::size(expected))) << asked.join("|").toStdString();
  for (int i = 0; i < asked.size(); ++i) {
    // Each text is checked with contains, so only the part giving the count has to match.
    EXPECT_TRUE(asked[i].contains(QString::fromLatin1(expected[i]))) << asked[i].toStdString();
  }
}

TEST_F(TreeCommandsTest, DisconnectForgetsWhatTheNodeStoodFor) {
  profile_->add(RememberedList::kPaths, "/srv/data/docs/");
  service_.resolved["/srv/data/docs/"] = {0, "Volume{1}", "/docs/"};
  // The path is connected without remembering it again; it is already in the profile from the line
  // above, and the disconnect must remove it.
  ASSERT_EQ(tree()->ConnectPath("/srv/data/docs/", false), 0u);
  ASSERT_EQ(tree()->topLevelItemCount(), 2);

  // No: nothing changes. The local volume: asked, then refused.
  prompts_.answers = {Answer::kNo};
  tree()->setCurrentItem(volume());
  Trigger(32776);
  prompts_.answers = {Answer::kYes};
  Trigger(32776);
  EXPECT_EQ(prompts_.messages.last(), "You cannot disconnect from the local Salvora.");
  EXPECT_EQ(tree()->topLevelItemCount(), 2);

  tree()->setCurrentItem(tree()->topLevelItem(1));
  Trigger(32776);
  // Disconnecting the second node removes it and its remembered path.
  EXPECT_EQ(tree()->topLevelItemCount(), 1);
  EXPECT_TRUE(profile_->entries(RememberedList::kPaths).isEmpty());

  tree()->setCurrentItem(nullptr);
  prompts_.messages.clear();
  Trigger(32776);
  EXPECT_TRUE(prompts_.messages.isEmpty()) << "nothing selected: nothing asked";
}

// Answers the search sheet the tree opens with `fill`, then Search.
void AnswerSearchSheet(const std::function<void(SearchForm&)>& fill) {
  QTimer::singleShot(0, [fill] {
    auto* sheet = qobject_cast<CSearchSLVSheet*>(QApplication::activeModalWidget());
    if (sheet == nullptr) return;
    SearchForm form = sheet->page()->form();
    fill(form);
    sheet->page()->SetForm(form);
    sheet->accept();
  });
}

TEST_F(TreeCommandsTest, ASearchAddsAResultAndASearchInsideItChangesThatResult) {
  tree()->setCurrentItem(docs());
  AnswerSearchSheet([](SearchForm& form) { form.fileNames = "*.odt;"; });
  // The times are taken just before and after the search, so the label matches one of them even if
  // the clock ticks over during the search.
  const QString before = FormatLocalDateTime(platform::CurrentFileTime());
  Trigger(32840);
  const QString after = FormatLocalDateTime(platform::CurrentFileTime());
  ASSERT_EQ(tree()->topLevelItemCount(), 2);
  QTreeWidgetItem* result = tree()->topLevelItem(1);
  EXPECT_EQ(tree()->currentItem(), result);
  // Labelled with the client's date text, as the lists show dates.
  const QString label = result->text(0);
  EXPECT_TRUE(label == "Search Results (/srv/data/docs/) - " + before ||
              label == "Search Results (/srv/data/docs/) - " + after)
      << label.toStdString();
  // The criteria are stored as "Field:value|" pairs, here "FileName:*.odt;|".
  EXPECT_EQ(tree()->ItemOf(result)->criteria, "FileName:*.odt;|");
  EXPECT_EQ(tree()->GetNodeQuery(result).folder, "/docs/");

  // The sheet opened inside the result shows its criteria; searching again
  // changes the result instead of adding one.
  QString shown;
  // Searching from inside the result opens the sheet with the stored criteria and appends the new
  // field to them.
  AnswerSearchSheet([&shown](SearchForm& form) {
    shown = form.fileNames;
    form.userNames = "alice;";
  });
  Trigger(32840);
  EXPECT_EQ(shown, "*.odt;");
  EXPECT_EQ(tree()->topLevelItemCount(), 2);
  EXPECT_EQ(tree()->ItemOf(result)->criteria, "FileName:*.odt;|UserName:alice;|");
}

TEST_F(TreeCommandsTest, SaveFolderConfirmsExactlyTheListItSaves) {
  tree()->setCurrentItem(docs());
  // The folder picker returns the temp folder and the save question is answered No, so nothing is
  // written.
  prompts_.folder = QDir::tempPath();
  prompts_.answers = {Answer::kNo};
  Trigger(32846);
  EXPECT_EQ(service_.itemQueries.back(), "/docs/?Recurse:TRUE|") << "the whole folder tree";
  ASSERT_EQ(prompts_.messages.size(), 1);
  EXPECT_TRUE(prompts_.messages[0].startsWith("Are you sure you would like to save 3 files"))
      << prompts_.messages[0].toStdString();

  service_.itemsStatus = 1722;
  prompts_.messages.clear();
  Trigger(32846);
  // This error prints the code in decimal and names the server as localhost for the local ""
  // server.
  EXPECT_EQ(prompts_.messages,
            QStringList{"An error occurred gathering a list of files from the Salvora on server: "
                        "localhost\nError code = 1722"});
}

// The tree against the engine's real service and catalogue.
class TreeOperationsServiceTest : public testing_rpc::RpcServiceTest {};

TEST_F(TreeOperationsServiceTest, EmptyingASearchResultsFolderLeavesWhatTheSearchDidNotFind) {
  // Two .odt files in two folders and one .txt; the *.odt search on /docs/ finds {b1} and {b3} but
  // not {b2}.
  Keep({zov::testing::MakeItem("{b1}", "/docs/", "report.odt", "2024-03-01 10:00:00.000"),
        zov::testing::MakeItem("{b2}", "/docs/", "notes.txt", "2024-03-02 10:00:00.000"),
        zov::testing::MakeItem("{b3}", "/docs/sub/", "draft.odt", "2024-03-03 10:00:00.000")});
  QFile::remove(ClientProfile::FilePath());
  ScriptedPrompts prompts;
  std::unique_ptr<ClientService> service = MakeRemoteClientService();
  ClientProfile profile;
  CBinTreeCtrl tree(*service, profile, prompts);
  tree.setCurrentItem(tree.AddSearchNode("", volume_, "/docs/", "FileName:*.odt;|", root_ + "/docs/"));
  tree.DeleteFolder();
  ASSERT_EQ(prompts.messages.size(), 1) << prompts.messages.join("|").toStdString();
  // The question counts only the search's matches: 2 files in 2 folders.
  EXPECT_TRUE(prompts.messages[0].contains("(2 files in 2 folders")) << prompts.messages[0].toStdString();

  CBinList bin(volume_, "");
  // CompleteAsyncTask must report ok before the catalogue is read back.
  ASSERT_TRUE(bin.CompleteAsyncTask().ok());
  CBinItemList left;
  // A recursive read from "/" lists what is left anywhere on the volume; only {b2} should remain.
  ASSERT_EQ(RemoteGetBinItems("", volume_, "/", "Recurse:TRUE|", left), 0u);
  EXPECT_EQ(testing_rpc::Names(left), std::vector<std::string>{"{b2}"});

  // A summary that cannot be had empties nothing.
  server_.Stop();
  prompts.messages.clear();
  tree.setCurrentItem(tree.AddSearchNode("", volume_, "/docs/", "FileName:*.txt;|", root_ + "/docs/"));
  tree.DeleteFolder();
  ASSERT_EQ(prompts.messages.size(), 1);
  EXPECT_TRUE(prompts.messages[0].startsWith("An error occurred when attempting to delete folder"));
  ASSERT_EQ(server_.Start(), 0u);
  ASSERT_EQ(RemoteGetBinItems("", volume_, "/", "Recurse:TRUE|", left), 0u);
  EXPECT_EQ(testing_rpc::Names(left), std::vector<std::string>{"{b2}"});
  QFile::remove(ClientProfile::FilePath());
}

}  // namespace
}  // namespace zov::client

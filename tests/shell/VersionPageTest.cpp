// The versions page against the engine's real RPC service over its local
// socket, with a seeded catalogue: which items a file's or a folder's page
// lists, what it shows when the service has nothing or fails, and what
// Restore, Remove and Open really do. Calls can be made to fail by wrapping
// the client calls.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDBusConnection>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <set>

#include "client/QtText.h"
#include "client/SortableList.h"
#include "shell/SLVPropPage.h"
#include "shell/VersionListModel.h"
#include "tests/client/ProgressWatchingPrompts.h"
#include "tests/client/ScriptedPrompts.h"
#include "tests/rpc/RpcFixture.h"

namespace zov::shell {
namespace {

namespace fs = std::filesystem;
using client::Answer;
using client::testing::ProgressWatchingPrompts;
using client::testing::ScriptedPrompts;
using testing_rpc::kEveryone;
using zov::testing::MakeItem;

class VersionPageTest : public testing_rpc::RpcServiceTest {
 protected:
  // A page for `path` (below the covered root), loaded.
  std::unique_ptr<CSLVPropPage> OpenPage(const std::string& path,
                                         std::shared_ptr<const VersionService> service = nullptr) {
    auto page = std::make_unique<CSLVPropPage>(QString::fromStdString(path),
                                               service ? service : ClientCallService(), &prompts_);
    PageOpeners openers;
    openers.openFile = [this](const std::string& file, QWidget*) {
      opened_ << client::ToQString(file);
      return Status::Ok();
    };
    openers.openFileWith = [this](const std::string& file, QWidget*) {
      opened_ << "with:" + client::ToQString(file);
      return Status::Ok();
    };
    openers.showFolder = [](const std::string&, QWidget*) { return true; };
    page->SetOpeners(openers);
    WaitLoaded(*page);
    return page;
  }

  static void WaitLoaded(CSLVPropPage& page) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page.loading(); }, 30000));
  }

  static std::set<std::string> Listed(const CSLVPropPage& page) {
    std::set<std::string> names;
    for (int row = 0; row < page.model()->rowCount(); ++row) {
      names.insert(page.model()->item(row)->UniqueName);
    }
    return names;
  }

  static void SelectRows(CSLVPropPage& page, const std::set<std::string>& uniqueNames) {
    page.list()->SelectNoRows();
    auto* selection = page.list()->selectionModel();
    for (int row = 0; row < page.list()->model()->rowCount(); ++row) {
      const QModelIndex shown = page.list()->model()->index(row, 0);
      const int source = page.list()->proxy()->mapToSource(shown).row();
      if (uniqueNames.count(page.model()->item(source)->UniqueName)) {
        selection->select(shown, QItemSelectionModel::Select | QItemSelectionModel::Rows);
      }
    }
  }

  // The client calls, with restore and delete answering `status` unsent.
  std::shared_ptr<const VersionService> FailingChanges(uint32_t status) {
    auto service = std::make_shared<VersionService>(*ClientCallService());
    service->restoreItems = [status](auto&&...) { return status; };
    service->deleteItems = [status](auto&&...) { return status; };
    return service;
  }

  ScriptedPrompts prompts_;
  QStringList opened_;
};

// The versions of exactly that file: not a file of that name in a
// sub-folder, in another letter case, matched by a LIKE wildcard or
// containing the name; names with the criteria's separators work too.
TEST_F(VersionPageTest, AFilesPageListsOnlyThatFilesVersions) {
  Keep({MakeItem("{a1}", "/", "a_b.txt", "2024-03-01 10:00:00.000", 10, kEveryone),
        MakeItem("{a2}", "/", "a_b.txt", "2024-03-02 10:00:00.000", 20, kEveryone),
        MakeItem("{a3}", "/", "a_b.txt", "2024-03-03 10:00:00.000", 30, kEveryone),
        MakeItem("{b1}", "/sub/", "a_b.txt", "2024-03-01 11:00:00.000", 10, kEveryone),
        MakeItem("{b2}", "/", "A_B.txt", "2024-03-01 11:00:00.000", 10, kEveryone),
        MakeItem("{b3}", "/", "axb.txt", "2024-03-01 11:00:00.000", 10, kEveryone),
        MakeItem("{b4}", "/", "xa_b.txt", "2024-03-01 11:00:00.000", 10, kEveryone),
        MakeItem("{c1}", "/", "a|b;c.txt", "2024-03-01 11:00:00.000", 10, kEveryone)});
  auto page = OpenPage(root_ + "/a_b.txt");
  EXPECT_EQ(Listed(*page), (std::set<std::string>{"{a1}", "{a2}", "{a3}"}));
  EXPECT_EQ(page->list()->emptyListText(), CSLVPropPage::kNothingKeptText);
  EXPECT_EQ(Listed(*OpenPage(root_ + "/a|b;c.txt")), (std::set<std::string>{"{c1}"}));
}

TEST_F(VersionPageTest, AFoldersPageListsItsOwnItemsNotThoseOfItsSubFolders) {
  Keep({MakeItem("{d1}", "/sub/", "one.txt", "2024-03-01 10:00:00.000", 10, kEveryone),
        MakeItem("{d2}", "/sub/", "two.txt", "2024-03-01 10:00:00.000", 10, kEveryone),
        MakeItem("{d3}", "/sub/deeper/", "one.txt", "2024-03-01 10:00:00.000", 10, kEveryone),
        MakeItem("{d4}", "/", "one.txt", "2024-03-01 10:00:00.000", 10, kEveryone)});
  EXPECT_EQ(Listed(*OpenPage(root_ + "/sub")), (std::set<std::string>{"{d1}", "{d2}"}));
  EXPECT_EQ(Listed(*OpenPage(root_ + "/sub/")), (std::set<std::string>{"{d1}", "{d2}"}));
}

// "Nothing kept" only when the service said so; every other failure shows
// its code in the list.
TEST_F(VersionPageTest, TheListSaysNothingKeptOnlyWhenTheServiceSaidSo) {
  auto empty = OpenPage(root_ + "/none.txt");
  EXPECT_EQ(empty->model()->rowCount(), 0);
  EXPECT_EQ(empty->list()->emptyListText(), CSLVPropPage::kNothingKeptText);

  fs::create_directories(top_ + "/elsewhere");
  auto uncovered = OpenPage(top_ + "/elsewhere/x.txt");
  EXPECT_EQ(uncovered->list()->emptyListText(), CSLVPropPage::kNothingKeptText);

  server_.Stop();
  auto unreachable = OpenPage(root_ + "/none.txt");
  EXPECT_EQ(unreachable->list()->emptyListText(),
            "The previous versions could not be read from the Salvora service (Error code: "
            "0x000006ba).");
}

// Restore puts the chosen version back, never over the file that is there,
// and the reloaded list no longer shows it; a refused call is shown with
// how many items went, why the rest did not, and its code, and every row
// stays.
TEST_F(VersionPageTest, RestoreReportsItsRealResultAndTheListShowsWhatIsStillKept) {
  Keep({MakeItem("{e1}", "/", "e.txt", "2024-03-01 10:00:00.000", 9, kEveryone),
        MakeItem("{e2}", "/", "e.txt", "2024-03-02 10:00:00.000", 9, kEveryone)},
       "version 1");
  std::ofstream(raw_ + "e.txt") << "current";
  prompts_.restoreAnswer = {Answer::kYes, ""};

  auto failing = OpenPage(root_ + "/e.txt", FailingChanges(1722));
  SelectRows(*failing, {"{e1}"});
  failing->OnRestore();
  ASSERT_EQ(prompts_.messages,
            QStringList{"0 of 1 file were restored; the Salvora service could not be "
                        "reached.\n\nError code: 0x000006ba"});
  WaitLoaded(*failing);
  EXPECT_EQ(Listed(*failing), (std::set<std::string>{"{e1}", "{e2}"}));

  prompts_.messages.clear();
  auto page = OpenPage(root_ + "/e.txt");
  SelectRows(*page, {"{e1}"});
  page->OnRestore();
  ASSERT_EQ(prompts_.restoreRequests.size(), 2u);
  EXPECT_EQ(prompts_.restoreRequests.back().sourcePath, QString::fromStdString(root_ + "/e.txt"));
  EXPECT_TRUE(prompts_.messages.isEmpty()) << prompts_.messages.join("\n").toStdString();
  WaitLoaded(*page);
  EXPECT_EQ(Listed(*page), (std::set<std::string>{"{e2}"}));
  EXPECT_EQ(testing::ReadAll(raw_ + "e.txt"), "current");
  int restored = 0;
  for (const auto& entry : fs::directory_iterator(raw_)) {
    const std::string name = entry.path().filename();
    if (name.rfind("e[", 0) == 0) restored += testing::ReadAll(entry.path()) == "version 1";
  }
  EXPECT_EQ(restored, 1);
}

TEST_F(VersionPageTest, RemoveTakesOutExactlyTheChosenItemsAndAFailureKeepsThem) {
  Keep({MakeItem("{f1}", "/", "f.txt", "2024-03-01 10:00:00.000", 9, kEveryone),
        MakeItem("{f2}", "/", "f.txt", "2024-03-02 10:00:00.000", 9, kEveryone),
        MakeItem("{f3}", "/", "f.txt", "2024-03-03 10:00:00.000", 9, kEveryone)});
  auto failing = OpenPage(root_ + "/f.txt", FailingChanges(5));
  SelectRows(*failing, {"{f1}", "{f3}"});
  failing->OnRemove();
  EXPECT_EQ(prompts_.messages.last(),
            "0 of 2 files were removed; the service refused the rest.\n\nError code: 0x00000005");
  WaitLoaded(*failing);
  EXPECT_EQ(Listed(*failing).size(), 3u);

  // A No keeps everything.
  auto page = OpenPage(root_ + "/f.txt");
  SelectRows(*page, {"{f1}", "{f3}"});
  prompts_.answers = {Answer::kNo};
  page->OnRemove();
  EXPECT_FALSE(page->loading());
  prompts_.messages.clear();
  page->OnRemove();
  ASSERT_EQ(prompts_.messages.size(), 1);
  EXPECT_TRUE(prompts_.messages[0].startsWith("Are you sure you would like to permanently delete 2"));
  WaitLoaded(*page);
  EXPECT_EQ(Listed(*page), (std::set<std::string>{"{f2}"}));
  EXPECT_FALSE(fs::exists(CopyPath(MakeItem("{f1}", "/", "f.txt", "2024-03-01 10:00:00.000"))));
}

// Every question and report of the page counts its files in words: "1 file",
// "2 files", never "1 files" or "file(s)".
TEST_F(VersionPageTest, EveryQuestionCountsItsFilesInWords) {
  Keep({MakeItem("{g1}", "/", "g.txt", "2024-03-01 10:00:00.000", 9, kEveryone),
        MakeItem("{g2}", "/", "g.txt", "2024-03-02 10:00:00.000", 9, kEveryone)});
  auto page = OpenPage(root_ + "/g.txt");
  auto failing = OpenPage(root_ + "/g.txt", FailingChanges(5));
  const struct Case {
    std::set<std::string> chosen;
    const char* counted;
  } cases[] = {{{"{g1}"}, "1 file"}, {{"{g1}", "{g2}"}, "2 files"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.counted);
    prompts_.messages.clear();
    prompts_.restoreRequests.clear();
    prompts_.folder = QString::fromStdString(raw_);
    SelectRows(*page, c.chosen);
    prompts_.answers = {Answer::kNo};
    page->OnSaveTo();
    prompts_.restoreAnswer = {Answer::kNo, ""};
    page->OnRestore();
    prompts_.answers = {Answer::kNo};
    page->OnRemove();
    // The refusals' reports, after a Yes.
    SelectRows(*failing, c.chosen);
    prompts_.restoreAnswer = {Answer::kYes, ""};
    failing->OnRestore();
    WaitLoaded(*failing);
    SelectRows(*failing, c.chosen);
    failing->OnRemove();
    WaitLoaded(*failing);

    QStringList texts = prompts_.messages;
    ASSERT_EQ(prompts_.restoreRequests.size(), 2u);
    for (const auto& request : prompts_.restoreRequests) texts << request.message;
    ASSERT_EQ(texts.size(), 7) << texts.join("\n").toStdString();
    const QString counted = QString::fromLatin1(c.counted);
    for (const QString& text : texts) {
      EXPECT_TRUE(text.contains(counted + " ")) << text.toStdString();
      EXPECT_FALSE(text.contains("file(s)") || text.contains("1 files")) << text.toStdString();
    }
  }
}


// The question before a version of more than 16 MiB stands alone: the
// "Retrieving..." window is not behind it, and a No opens nothing.
TEST_F(VersionPageTest, TheQuestionBeforeALargeVersionStandsAlone) {
  const uint64_t size = 17u << 20;
  Keep({MakeItem("{a7}", "/", "film.mkv", "2024-03-01 10:00:00.000", size, kEveryone)},
       std::string(size, 'x'));
  ProgressWatchingPrompts prompts;
  auto page = std::make_unique<CSLVPropPage>(QString::fromStdString(root_ + "/film.mkv"),
                                             ClientCallService(), &prompts);
  PageOpeners openers;
  openers.openFile = [this](const std::string& file, QWidget*) {
    opened_ << client::ToQString(file);
    return Status::Ok();
  };
  openers.openFileWith = openers.openFile;
  openers.showFolder = [](const std::string&, QWidget*) { return true; };
  page->SetOpeners(openers);
  page->show();
  WaitLoaded(*page);
  SelectRows(*page, {"{a7}"});
  prompts.answers = {Answer::kNo};
  page->OnOpen();
  ASSERT_EQ(prompts.messages.size(), 1) << prompts.messages.join("\n").toStdString();
  EXPECT_TRUE(prompts.messages[0].startsWith("This file is 17")) << prompts.messages[0].toStdString();
  EXPECT_EQ(prompts.progressShown, std::vector<bool>{false}) << "the progress stood behind it";
  EXPECT_TRUE(opened_.isEmpty());
}

// A version is fetched into the private preview folder, readable only by
// the user, and handed to the opener that never runs files; a server's name
// that is not one plain name is refused and writes nothing.
TEST_F(VersionPageTest, OpenFetchesAPrivatePreviewAndRefusesNamesThatLeaveTheFolder) {
  Keep({MakeItem("{9a}", "/", "run.sh", "2024-03-01 10:00:00.000", 16, kEveryone)},
       "#!/bin/sh\necho x\n");
  auto page = OpenPage(root_ + "/run.sh");
  page->OnOpen();
  EXPECT_EQ(prompts_.messages, QStringList{"Please select a previous version to open."});
  SelectRows(*page, {"{9a}"});
  page->OnOpen();
  ASSERT_EQ(opened_.size(), 1) << prompts_.messages.join("\n").toStdString();
  const std::string preview = opened_[0].toStdString();
  EXPECT_EQ(testing::ReadAll(preview), "#!/bin/sh\necho x\n");
  struct stat info {};
  ASSERT_EQ(stat(preview.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(fs::path(preview).parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A hostile catalogue row: the name climbs out of the preview folder.
  auto hostile = std::make_shared<VersionService>(*ClientCallService());
  hostile->getBinItems = [](const std::string&, const std::string&, const std::string& folder,
                            const std::string&, CBinItemList& items, CallCancel*) {
    items.Clear();
    const std::string parent = NormalizeRemoteFolder(folder);
    items.Add(MakeItem("{9a}", parent, "run.sh", "2024-03-01 10:00:00.000", 16, kEveryone));
    items.Add(MakeItem("{9b}", parent, "../../escaped.sh", "2024-03-01 10:00:00.000", 16, kEveryone));
    return 0u;
  };
  auto trap = OpenPage(root_ + "/sub", hostile);
  SelectRows(*trap, {"{9b}"});
  prompts_.messages.clear();
  trap->OnOpen();
  EXPECT_EQ(prompts_.messages, QStringList{"Error opening file."});
  EXPECT_EQ(opened_.size(), 1);
  EXPECT_FALSE(fs::exists(fs::path(preview).parent_path().parent_path().parent_path() / "escaped.sh"));
}

// Files restored through the raw view are announced to the file managers
// (KDirNotify on the session bus), whose view of the covered folder would
// not see them; a restore the service refused is announced as well, since
// it may have restored some items before the refusal.
TEST_F(VersionPageTest, ARestoreTellsTheFileManagersThatTheFolderChanged) {
  QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "listener");
  if (!bus.isConnected()) {
    GTEST_SKIP() << "no private session bus: dbus-daemon (package dbus-daemon) is not installed";
  }
  // Each notice's folder becomes a line of the log.
  QPlainTextEdit log;
  ASSERT_TRUE(bus.connect("", "/", "org.kde.KDirNotify", "FilesAdded", &log,
                          SLOT(appendPlainText(QString))));
  Keep({MakeItem("{n1}", "/", "n.txt", "2024-03-01 10:00:00.000", 9, kEveryone)}, "version 1");
  prompts_.restoreAnswer = {Answer::kYes, ""};
  const QString folder = QUrl::fromLocalFile(QString::fromStdString(root_)).toString();
  // The refused restore first: it leaves the version kept.
  for (uint32_t refusal : {5u, 0u}) {
    SCOPED_TRACE(refusal);
    log.clear();
    auto page = OpenPage(root_ + "/n.txt", refusal == 0 ? nullptr : FailingChanges(refusal));
    SelectRows(*page, {"{n1}"});
    page->OnRestore();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !log.toPlainText().isEmpty(); }, 60000));
    EXPECT_EQ(log.toPlainText(), folder);
    WaitLoaded(*page);
  }
  EXPECT_TRUE(fs::exists(raw_ + "n.txt"));
  QDBusConnection::disconnectFromBus("listener");
}

// The link starts the client at the page's folder; a page whose path names
// nothing (it went, or the file manager could not spell it) says so and
// starts nothing.
TEST_F(VersionPageTest, TheLinkStartsTheClientAtThePagesFolder) {
  std::ofstream(root_ + "/a.txt") << "a";
  auto page = OpenPage(root_ + "/a.txt");
  QStringList started;
  page->SetProgramStarter([&](const std::string&, const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) started << client::ToQString(argument);
    return true;
  });
  const std::string programs = top_ + "/programs";
  fs::create_directories(programs);
  std::ofstream(programs + "/SLVClient") << "#!/bin/sh\n";
  fs::permissions(programs + "/SLVClient", fs::perms::owner_all);
  setenv("ZOV_PROGRAM_DIR", programs.c_str(), 1);
  page->OnLaunchClientLink();
  EXPECT_EQ(started, QStringList{QString::fromStdString(root_)});
  EXPECT_TRUE(prompts_.messages.isEmpty());

  started.clear();
  fs::remove(root_ + "/a.txt");
  page->OnLaunchClientLink();
  unsetenv("ZOV_PROGRAM_DIR");
  EXPECT_TRUE(started.isEmpty());
  ASSERT_EQ(prompts_.messages.size(), 1);
  EXPECT_TRUE(prompts_.messages[0].contains(QString::fromStdString(root_ + "/a.txt")));
}

}  // namespace
}  // namespace zov::shell

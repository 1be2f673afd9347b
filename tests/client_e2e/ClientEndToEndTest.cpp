// The desktop client against the real service: the service program in a
// console run on a temporary system root starts the filter host over a
// covered folder; an unprivileged user deletes and overwrites files there,
// then opens the client (its windows on the offscreen platform, in a child
// process with the user's ids): the files appear in the bin tree and the
// deleted-file list, and a version restored from the versions pane is back
// on disk byte for byte with its owner and mode. A second user's client
// shows none of them.
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

#include "client/BinTree.h"
#include "client/ClientProfile.h"
#include "client/DeletedFileList.h"
#include "client/FileVersionsList.h"
#include "client/MainFrame.h"
#include "client/calls/ClientCalls.h"
#include "tests/client/ScriptedPrompts.h"
#include "tests/fixtures/FileContents.h"
#include "tests/fixtures/RunAsUser.h"
#include "tests/fixtures/ServiceRun.h"
#include "tests/fixtures/SystemRunGuard.h"
#include "tests/fixtures/TempRoot.h"
#include "tests/fixtures/WaitFor.h"

namespace zov::client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kAlice = 4111;
constexpr uid_t kBob = 4112;
constexpr gid_t kUsers = 4110;

using zov::testing::ReadAll;

// Runs `work` in a child process with the user's ids; "" for success, else
// what went wrong.
std::string AsUser(uid_t uid, const std::function<std::string()>& work) {
  return zov::testing::RunAsUser(uid, kUsers, work);
}

// Opens the client's main window as the current user (in a child made by
// AsUser) with its profile under `home`, and runs `check` on it.
std::string WithClient(const std::string& home,
                       const std::function<std::string(CMainFrame&, testing::ScriptedPrompts&)>& check) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
  int argc = 1;
  char name[] = "SLVClient";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  ClientProfile profile;
  testing::ScriptedPrompts prompts;
  CMainFrame frame(profile, prompts);
  frame.resize(1100, 720);
  frame.show();
  frame.StartPopulating();
  if (!QTest::qWaitFor([&] { return frame.binTree()->topLevelItemCount() > 0; }, 30000)) {
    return "the tree shows no volume";
  }
  return check(frame, prompts);
}

// The names of a node's folders once it is expanded.
QStringList Folders(QTreeWidgetItem* node) {
  node->setExpanded(true);
  QStringList names;
  for (int i = 0; i < node->childCount(); ++i) names << node->child(i)->text(0);
  return names;
}

class ClientEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string missing = zov::testing::MissingForMounts(); !missing.empty()) {
      GTEST_SKIP() << missing;
    }
    char folder[] = "/tmp/zov-client-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    guard_ = std::make_unique<zov::testing::SystemRunGuard>(folder_);
    chmod(folder_.c_str(), 0755);
    root_ = folder_ + "/home";
    for (auto [name, uid] : {std::pair{"alice", kAlice}, {"bob", kBob}}) {
      for (const std::string& place : {root_ + "/" + name, folder_ + "/xdg-" + name}) {
        fs::create_directories(place);
        ASSERT_EQ(chown(place.c_str(), uid, kUsers), 0);
        chmod(place.c_str(), 0700);
      }
    }
    chmod(root_.c_str(), 0755);
    setenv("ZOV_PROGRAM_DIR", ZOV_TEST_PROGRAM_DIR, 1);
    ASSERT_TRUE(zov::testing::PrepareServiceSystem(folder_ + "/system", root_));
    service_ = zov::testing::StartConsoleService(ZOV_TEST_PROGRAM_DIR, folder_ + "/service.out");
  }

  void TearDown() override {
    zov::testing::StopConsoleService(service_, SIGTERM);
    if (!folder_.empty()) zov::testing::EndProgramsAndDetach(folder_);
    if (guard_) guard_->Release();
    unsetenv("ZOV_ROOT");
    unsetenv("ZOV_PROGRAM_DIR");
  }

  bool WaitFor(const std::function<bool()>& condition) {
    return zov::testing::WaitFor(condition, 60s, 200ms);
  }

  // The host keeps versions once the engine has told it what to watch:
  // Alice overwrites a probe in her own folder until one of its versions is
  // listed.
  void WaitUntilVersionsAreKept(const std::string& volume) {
    const std::string probe = root_ + "/alice/probe.txt";
    ASSERT_TRUE(WaitFor([&] {
      return AsUser(kAlice, [&] {
               std::ofstream(probe) << "p";
               std::ofstream(probe) << "q";
               CBinItemList items;
               if (RemoteGetBinItems("", volume, "/alice/", "", items) != 0) return std::string("no list");
               for (size_t i = 0; i < items.size(); ++i) {
                 if (items[i].FileName == "probe.txt") return std::string();
               }
               return std::string("not kept yet");
             }) == "";
    })) << "the host never kept a version";
  }

  std::string folder_, root_;
  pid_t service_ = -1;
  // Does the tear-down should the test process be killed.
  std::unique_ptr<zov::testing::SystemRunGuard> guard_;
};

TEST_F(ClientEndToEndTest, KeptFilesShowInTheClientAndAVersionIsRestoredFromThePane) {
  // The service answers once the volume's bin exists.
  const std::string volume = zov::testing::WaitForServedVolume();
  ASSERT_FALSE(volume.empty()) << ReadAll(folder_ + "/service.out");
  const std::string alice = root_ + "/alice";

  ASSERT_NO_FATAL_FAILURE(WaitUntilVersionsAreKept(volume));

  // Alice writes a report twice (the first version is kept), then deletes it.
  ASSERT_EQ(AsUser(kAlice, [&] {
              const std::string report = alice + "/report.txt";
              std::ofstream(report) << "report v1\n";
              if (chmod(report.c_str(), 0640) != 0) return std::string("chmod failed");
              std::ofstream(report) << "report v2, longer\n";
              return std::remove(report.c_str()) == 0 ? std::string() : std::string("rm failed");
            }),
            "");
  ASSERT_TRUE(WaitFor([&] {
    return AsUser(kAlice, [&] {
             CBinItemList items;
             if (RemoteGetBinItems("", volume, "/alice/", "", items) != 0) return std::string("no list");
             size_t reports = 0;
             for (size_t i = 0; i < items.size(); ++i) reports += items[i].FileName == "report.txt";
             return reports == 2 ? std::string() : std::string("not both kept yet");
           }) == "";
  }));

  // Alice's client: the tree, the list, the pane, and a restore from it.
  EXPECT_EQ(AsUser(kAlice, [&] {
              return WithClient(folder_ + "/xdg-alice", [&](CMainFrame& frame,
                                                            testing::ScriptedPrompts& prompts) {
                QTreeWidgetItem* top = frame.binTree()->topLevelItem(0);
                const QStringList folders = Folders(top);
                const int at = folders.indexOf("alice");
                if (at < 0) return "no folder alice in the tree: " + folders.join(",").toStdString();
                frame.binTree()->setCurrentItem(top->child(at));
                CDeletedFileList* list = frame.deletedFileList();
                int reportRow = -1;
                for (int row = 0; row < list->model()->rowCount(); ++row) {
                  if (list->model()->versions(row).front()->FileName == "report.txt") reportRow = row;
                }
                if (reportRow < 0) return std::string("report.txt is not listed");
                if (list->model()->versions(reportRow).size() != 2) return std::string("not 2 versions");
                list->selectionModel()->select(
                    list->proxy()->mapFromSource(list->model()->index(reportRow, 0)),
                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
                list->SelectionTimerTick();
                CFileVersionsList* versions = frame.versionsList();
                if (versions->model()->rowCount() != 2) return std::string("the pane lacks the versions");
                // The older version: the first written text.
                int older = -1;
                for (int row = 0; row < 2; ++row) {
                  if (versions->model()->version(row)->FileSize == 10) older = row;
                }
                if (older < 0) return std::string("no version of 10 bytes");
                versions->selectionModel()->select(
                    versions->proxy()->mapFromSource(versions->model()->index(older, 0)),
                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
                prompts.restoreAnswer = {Answer::kYes, QString()};
                versions->RestoreSelected();
                if (!prompts.messages.isEmpty()) return "message: " + prompts.messages.join("|").toStdString();
                return std::string();
              });
            }),
            "");

  // The version is back where it was deleted, whole, with its owner and mode.
  const std::string restored = alice + "/report.txt";
  ASSERT_TRUE(WaitFor([&] { return fs::exists(restored); }));
  EXPECT_EQ(ReadAll(restored), "report v1\n");
  struct stat info {};
  ASSERT_EQ(stat(restored.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kAlice);
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  // Bob's client shows none of Alice's files.
  EXPECT_EQ(AsUser(kBob, [&] {
              return WithClient(folder_ + "/xdg-bob", [&](CMainFrame& frame,
                                                          testing::ScriptedPrompts&) {
                // Bob may see that the folder exists (as ls shows him), but
                // none of the files kept from it.
                QTreeWidgetItem* top = frame.binTree()->topLevelItem(0);
                const QStringList folders = Folders(top);
                std::vector<QTreeWidgetItem*> places = {top};
                if (const int at = folders.indexOf("alice"); at >= 0) places.push_back(top->child(at));
                for (QTreeWidgetItem* place : places) {
                  frame.binTree()->setCurrentItem(place);
                  if (frame.deletedFileModel()->rowCount() != 0) {
                    return "Bob lists " +
                           frame.deletedFileModel()->versions(0).front()->FileName + " in " +
                           place->text(0).toStdString();
                  }
                }
                return std::string();
              });
            }),
            "");
}

// Two users each delete a file that both may read in a shared folder; one
// empties the folder from the client. The service removes only that user's
// own version: the client says that it kept the rest, and the folder stays
// in the tree, selected, listing the other user's file.
TEST_F(ClientEndToEndTest, EmptyingASharedFolderSaysWhatStayedAndTheTreeStillShowsIt) {
  const std::string volume = zov::testing::WaitForServedVolume();
  ASSERT_FALSE(volume.empty()) << ReadAll(folder_ + "/service.out");
  const std::string shared = root_ + "/shared";
  ASSERT_EQ(mkdir(shared.c_str(), 01777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);

  ASSERT_NO_FATAL_FAILURE(WaitUntilVersionsAreKept(volume));
  const std::string alice = root_ + "/alice";

  // Each user writes a file that both may read and deletes it.
  for (auto [uid, name] : {std::pair{kAlice, "alice.txt"}, {kBob, "bob.txt"}}) {
    ASSERT_EQ(AsUser(uid, [&, name = std::string(name)] {
                const std::string path = shared + "/" + name;
                std::ofstream(path) << "kept by " << name << "\n";
                if (chmod(path.c_str(), 0644) != 0) return std::string("chmod failed");
                return std::remove(path.c_str()) == 0 ? std::string() : std::string("rm failed");
              }),
              "");
  }
  const auto keptNames = [&] {
    std::multiset<std::string> names;
    CBinItemList items;
    if (RemoteGetBinItems("", volume, "/shared/", "", items) == 0) {
      for (size_t i = 0; i < items.size(); ++i) names.insert(items[i].FileName);
    }
    return names;
  };
  ASSERT_TRUE(WaitFor([&] { return keptNames().size() == 2; }));
  ASSERT_EQ(keptNames(), (std::multiset<std::string>{"alice.txt", "bob.txt"}));

  EXPECT_EQ(AsUser(kAlice, [&] {
              return WithClient(folder_ + "/xdg-alice", [&](CMainFrame& frame,
                                                            testing::ScriptedPrompts& prompts) {
                CBinTreeCtrl* tree = frame.binTree();
                QTreeWidgetItem* top = tree->topLevelItem(0);
                const int at = Folders(top).indexOf("shared");
                if (at < 0) return std::string("no folder shared in the tree");
                tree->setCurrentItem(top->child(at));
                tree->DeleteFolder();  // the question is answered Yes
                if (prompts.messages.size() != 2 ||
                    !prompts.messages[0].contains("(2 files in 1 folder") ||
                    !prompts.messages[1].startsWith("1 of 2 files were removed;") ||
                    !prompts.messages[1].contains("0x00000005")) {
                  return "messages: " + prompts.messages.join("|").toStdString();
                }
                QTreeWidgetItem* current = tree->currentItem();
                if (current == nullptr || current->parent() != top || current->text(0) != "shared") {
                  return std::string("the folder is not shown and selected");
                }
                if (!QTest::qWaitFor([&] { return frame.deletedFileModel()->rowCount() == 1; }, 30000)) {
                  return std::string("the list does not show the one file left");
                }
                const std::string left = frame.deletedFileModel()->versions(0).front()->FileName;
                return left == "bob.txt" ? std::string() : "the list shows " + left;
              });
            }),
            "");
  EXPECT_EQ(keptNames(), std::multiset<std::string>{"bob.txt"});
}

}  // namespace
}  // namespace zov::client

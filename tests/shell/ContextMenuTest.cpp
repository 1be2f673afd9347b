// The context menu's command: which folder the client is started at, and
// that the folder reaches it as one argument exactly as named, through a
// real process and no shell.
#include <gtest/gtest.h>

#include <KFileItem>
#include <KFileItemListProperties>
#include <QDir>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include "shell/ClientLauncher.h"
#include "shell/FileContextMenuExt.h"
#include "tests/fixtures/WaitFor.h"
#include "tests/shell/ShellTestSupport.h"

namespace zov::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

KFileItemListProperties Selection(const QStringList& paths) {
  KFileItemList items;
  for (const QString& path : paths) items << KFileItem(QUrl::fromLocalFile(path));
  return KFileItemListProperties(items);
}

// Triggers the command for a selection; null when the menu had no entry.
QAction* Command(FileContextMenuExt& plugin, const QStringList& paths, QWidget* parent) {
  const QList<QAction*> actions = plugin.actions(Selection(paths), parent);
  if (actions.size() != 1) return nullptr;
  EXPECT_EQ(actions[0]->text(), "Salvora");
  EXPECT_FALSE(actions[0]->icon().isNull());
  QMenu* submenu = actions[0]->menu();
  if (submenu == nullptr || submenu->actions().size() != 1) return nullptr;
  QAction* command = submenu->actions()[0];
  EXPECT_EQ(command->text(), "Launch Desktop Client here...");
  EXPECT_EQ(command->statusTip(), "Launch the Salvora");
  return command;
}

class ContextMenuTest : public ::testing::Test {
 protected:
  void SetUp() override { top_ = dir_.path(); }

  // The arguments the real client program got for a selection.
  QStringList StartedWith(const QStringList& paths) {
    testing::StandInClient client;
    FileContextMenuExt plugin(nullptr, StartDetachedProgram);
    QWidget parent;
    QAction* command = Command(plugin, paths, &parent);
    if (command == nullptr) return {"<no command>"};
    command->trigger();
    if (!zov::testing::WaitFor([&] { return client.started(); }, 30s)) return {"<not started>"};
    return client.arguments();
  }

  QTemporaryDir dir_;
  QString top_;
};

// A file gives its folder, a folder itself, the root the root; a link to a
// folder is a folder. Names a shell would read reach the client unchanged
// as its single argument, and nothing they spell is run.
TEST_F(ContextMenuTest, TheClientStartsAtTheFolderPassedAsOneUnchangedArgument) {
  const QString odd = top_ + "/it's \"$(touch " + top_ + "/pwned)\"; -x\nline `id` $HOME";
  QDir().mkpath(odd);
  std::ofstream((odd + "/report 1.txt").toStdString()) << "x";
  QDir().mkpath(top_ + "/-leading");
  fs::create_directory_symlink((top_ + "/-leading").toStdString(), (top_ + "/link").toStdString());
  struct Case {
    QString selected;
    QString folder;
  } cases[] = {
      {odd + "/report 1.txt", odd},
      {odd, odd},
      {odd + "/", odd},
      {"/", "/"},
      {top_ + "/link", top_ + "/link"},
      {top_ + "/-leading", top_ + "/-leading"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selected.toStdString());
    EXPECT_EQ(StartedWith({c.selected}), QStringList{c.folder});
  }
  // The first of several selected items decides.
  EXPECT_EQ(StartedWith({top_ + "/-leading", odd}), QStringList{top_ + "/-leading"});
  EXPECT_FALSE(fs::exists((top_ + "/pwned").toStdString()));
}

TEST_F(ContextMenuTest, NothingSelectedOrNoLocalPathGivesNoEntry) {
  FileContextMenuExt plugin(nullptr, StartDetachedProgram);
  QWidget parent;
  EXPECT_TRUE(plugin.actions(KFileItemListProperties(KFileItemList{}), &parent).isEmpty());
  KFileItemList remote{KFileItem(QUrl("sftp://server/home/a.txt"))};
  EXPECT_TRUE(plugin.actions(KFileItemListProperties(remote), &parent).isEmpty());
}

TEST_F(ContextMenuTest, AMissingClientIsReportedAndNothingStarts) {
  testing::StandInClient client;
  client.Remove();
  int starts = 0;
  FileContextMenuExt plugin(nullptr, [&](const std::string&, const std::vector<std::string>&) { return ++starts, true; });
  QSignalSpy errors(&plugin, &KAbstractFileItemActionPlugin::error);
  QWidget parent;
  QAction* command = Command(plugin, {top_}, &parent);
  ASSERT_NE(command, nullptr);
  command->trigger();
  ASSERT_EQ(errors.count(), 1);
  EXPECT_TRUE(errors[0][0].toString().startsWith("The Salvora client could not be found."));
  EXPECT_EQ(starts, 0);
}

// A name the file manager could not spell (its bytes are not UTF-8 and
// reach the plugin as U+FFFD) that two names of its folder share cannot be
// told: the command says so, naming it, and never starts the client at
// another folder in its place.
TEST_F(ContextMenuTest, APathThatCannotBeToldIsRefusedByName) {
  fs::create_directory(top_.toStdString() + "/caf\xe9");
  fs::create_directory(top_.toStdString() + "/caf\xe8");
  const QString spelled = top_ + QStringLiteral("/caf\uFFFD");
  int starts = 0;
  testing::StandInClient client;
  FileContextMenuExt plugin(nullptr, [&](const std::string&, const std::vector<std::string>&) { return ++starts, true; });
  QSignalSpy errors(&plugin, &KAbstractFileItemActionPlugin::error);
  QWidget parent;
  const QStringList selected = {spelled, spelled + "/inner.txt"};
  for (const QString& path : selected) {
    QAction* command = Command(plugin, {path}, &parent);
    ASSERT_NE(command, nullptr);
    command->trigger();
  }
  ASSERT_EQ(errors.count(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(errors[i][0].toString().contains(selected[i])) << errors[i][0].toString().toStdString();
  }
  EXPECT_EQ(starts, 0);
}

}  // namespace
}  // namespace zov::shell

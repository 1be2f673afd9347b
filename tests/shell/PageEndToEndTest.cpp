// The versions page against the whole system: the service program in a
// console run on a temporary system root starts the filter host over a
// covered folder; a user overwrites one file and deletes another there.
// The Properties dialog (KIO's, with our plugin) shows the versions and is
// photographed into the build tree; the page restores a version byte for
// byte, beside the file that is there now, never over it.
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <KFileItem>
#include <KPageWidgetModel>
#include <KPropertiesDialog>
#include <QAbstractItemView>
#include <QDir>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <memory>

#include "client/calls/ClientCalls.h"
#include "client/SortableList.h"
#include "shell/SLVPropPage.h"
#include "shell/VersionListModel.h"
#include "tests/client/ScriptedPrompts.h"
#include "tests/client/WholeColumns.h"
#include "tests/fixtures/FileContents.h"
#include "tests/fixtures/ServiceRun.h"
#include "tests/fixtures/SystemRunGuard.h"
#include "tests/fixtures/WaitFor.h"

namespace zov::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kCarol = 4201;
constexpr gid_t kCarolGroup = 4200;

using zov::testing::ReadAll;

// Runs a shell command line as Carol in a child process; true when it
// succeeded.
bool AsCarol(const std::string& command) {
  const pid_t child = fork();
  if (child == 0) {
    umask(022);
    if (setgroups(0, nullptr) != 0 || setresgid(kCarolGroup, kCarolGroup, kCarolGroup) != 0 ||
        setresuid(kCarol, kCarol, kCarol) != 0) {
      _exit(2);
    }
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The Salvora page of a Properties dialog, or null.
QWidget* SalvoraPage(KPropertiesDialog& dialog, KPageWidgetItem** found = nullptr) {
  auto* model = dialog.findChild<KPageWidgetModel*>();
  for (int row = 0; model != nullptr && row < model->rowCount(); ++row) {
    KPageWidgetItem* item = model->item(model->index(row, 0));
    if (item != nullptr && item->name() == "Salvora") {
      if (found != nullptr) *found = item;
      return item->widget();
    }
  }
  return nullptr;
}

class PageEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string missing = zov::testing::MissingForMounts(); !missing.empty()) {
      GTEST_SKIP() << missing;
    }
    char folder[] = "/tmp/zov-page-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    guard_ = std::make_unique<zov::testing::SystemRunGuard>(folder_);
    chmod(folder_.c_str(), 0755);
    root_ = folder_ + "/home";
    fs::create_directories(root_ + "/carol");
    ASSERT_EQ(chown((root_ + "/carol").c_str(), kCarol, kCarolGroup), 0);
    ASSERT_TRUE(zov::testing::PrepareServiceSystem(folder_ + "/system", root_));
    service_ = zov::testing::StartConsoleService(ZOV_TEST_PROGRAM_DIR, folder_ + "/service.out");
  }

  void TearDown() override {
    zov::testing::StopConsoleService(service_, SIGTERM);
    // The filter host outlives the service; end it and drop its mount.
    zov::testing::EndProgramsAndDetach(folder_);
    if (guard_) guard_->Release();
    unsetenv("ZOV_ROOT");
  }

  // The number of kept items of `folder` named `name`.
  static size_t Kept(const std::string& volume, const std::string& folder, const std::string& name) {
    CBinItemList items;
    if (RemoteGetBinItems("", volume, folder, "", items) != 0) return 0;
    size_t count = 0;
    for (const CBinListItem* item : items.Items()) count += item->FileName == name;
    return count;
  }

  std::string folder_, root_;
  pid_t service_ = -1;
  // Does the tear-down should the test process be killed.
  std::unique_ptr<zov::testing::SystemRunGuard> guard_;
};

TEST_F(PageEndToEndTest, ThePageShowsADeletedAndAnOverwrittenFilesVersionsAndRestoresOneBesideTheFile) {
  const std::string volume = zov::testing::WaitForServedVolume();
  ASSERT_FALSE(volume.empty()) << ReadAll(folder_ + "/service.out");
  const std::string carol = root_ + "/carol";
  // Versions are kept once the engine has told the host what to watch.
  ASSERT_TRUE(zov::testing::WaitFor(
      [&] {
        return AsCarol("cd " + carol + " && printf p > probe.txt && printf q > probe.txt") &&
               Kept(volume, "/carol/", "probe.txt") > 0;
      },
      60s, 200ms))
      << "the host never kept a version";

  ASSERT_TRUE(AsCarol("cd " + carol +
                      " && printf 'notes v1\\n' > notes.txt && printf 'notes v2\\n' > notes.txt"
                      " && printf 'notes now\\n' > notes.txt && printf 'gone\\0bytes' > gone.dat"
                      " && rm gone.dat"));
  ASSERT_TRUE(zov::testing::WaitFor(
      [&] { return Kept(volume, "/carol/", "notes.txt") == 2 && Kept(volume, "/carol/", "gone.dat") == 1; },
      60s, 200ms));

  // KIO's dialog, with our plugin, as the file manager opens it.
  {
    KPropertiesDialog dialog(KFileItem(QUrl::fromLocalFile(QString::fromStdString(carol + "/notes.txt"))));
    KPageWidgetItem* item = nullptr;
    QWidget* page = SalvoraPage(dialog, &item);
    ASSERT_NE(page, nullptr);
    dialog.setCurrentPage(item);
    dialog.show();
    auto* list = page->findChild<QAbstractItemView*>();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount() == 2; }, 60000));
    // At the size the dialog opens at, every title and cell is whole.
    QCoreApplication::processEvents();
    auto* columns = qobject_cast<QTreeView*>(list);
    ASSERT_NE(columns, nullptr);
    EXPECT_EQ(client::testing::CutColumns(*columns), QStringList());
    const QString shots = QStringLiteral(ZOV_TEST_SCREENSHOT_DIR);
    QDir().mkpath(shots);
    const QImage shot = dialog.grab().toImage();
    EXPECT_TRUE(shot.save(shots + "/properties-salvora-page.png"));
    // Not blank: the rows' text and icons give many colours.
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 3) {
      for (int x = 0; x < shot.width(); x += 3) colours.insert(shot.pixel(x, y));
    }
    EXPECT_GT(colours.size(), 20);
  }

  // The page restores: the deleted file back in its place, a version of the
  // overwritten one beside it; both byte for byte.
  client::testing::ScriptedPrompts prompts;
  prompts.restoreAnswer = {client::Answer::kYes, ""};
  for (const char* name : {"gone.dat", "notes.txt"}) {
    CSLVPropPage page(QString::fromStdString(carol + "/" + name), ClientCallService(), &prompts);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.loading(); }, 60000));
    ASSERT_GT(page.model()->rowCount(), 0) << name;
    int chosen = -1;
    for (int row = 0; row < page.model()->rowCount(); ++row) {
      // The first version of the overwritten file.
      if (chosen < 0 || page.model()->CompareRows(row, chosen, VersionListModel::kDateDeleted) < 0) chosen = row;
    }
    const QModelIndex shown = page.list()->proxy()->mapFromSource(page.model()->index(chosen, 0));
    page.list()->selectionModel()->select(shown, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    page.OnRestore();
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.messages.join("\n").toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.loading(); }, 60000));
  }
  EXPECT_EQ(ReadAll(carol + "/gone.dat"), std::string("gone\0bytes", 10));
  EXPECT_EQ(ReadAll(carol + "/notes.txt"), "notes now\n");
  int besides = 0;
  for (const auto& entry : fs::directory_iterator(carol)) {
    const std::string name = entry.path().filename();
    if (name.rfind("notes", 0) == 0 && name != "notes.txt") {
      EXPECT_EQ(ReadAll(entry.path()), "notes v1\n") << name;
      ++besides;
    }
  }
  EXPECT_EQ(besides, 1);
}

}  // namespace
}  // namespace zov::shell

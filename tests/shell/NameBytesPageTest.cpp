// Names that are not UTF-8, and names a text could change, from the file
// manager into the plugins and on into other programs: the Properties
// dialog's page on a real item for a real file with a kept version (the item
// as the file manager lists it, U+FFFD for each byte it cannot decode, and
// as a URL of the bytes), the viewer of the page's Open, the folder of its
// Save to, and the context menu's start of the client. Each program is a
// real one started as the plugins start it, and records the bytes it got.
#include <gtest/gtest.h>

#include <KFileItem>
#include <KFileItemListProperties>
#include <KPageWidgetModel>
#include <KPropertiesDialog>
#include <QAbstractItemView>
#include <QFile>
#include <QMenu>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "client/LocalPaths.h"
#include "client/QtText.h"
#include "client/SortableList.h"
#include "shell/FileContextMenuExt.h"
#include "shell/SLVPropPage.h"
#include "shell/VersionListModel.h"
#include "tests/client/RecordingDesktopProgram.h"
#include "tests/client/ScriptedPrompts.h"
#include "tests/fixtures/TestCatalogue.h"
#include "tests/fixtures/WaitFor.h"
#include "tests/rpc/RpcFixture.h"
#include "tests/shell/ShellTestSupport.h"

namespace zov::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using client::testing::RecordingDesktopProgram;
using client::testing::ScriptedPrompts;
using testing_rpc::kEveryone;
using zov::testing::MakeItem;

constexpr char kKeptContent[] = "the kept bytes\n";

struct Name {
  const char* what;
  std::string bytes;
};

const Name kNames[] = {
    {"a Latin-1 byte", "caf\xe9.txt"},
    {"bytes that are no UTF-8 at all", "\xff\xfe"},
    {"UTF-8", "caf\xc3\xa9.txt"},
    {"a newline", "two\nlines.txt"},
};

// The file manager's items for `path`: as it lists a name (Qt's decoding,
// U+FFFD for each byte that is not UTF-8), and as a URL of the bytes.
std::vector<KFileItem> ItemsFor(const std::string& path) {
  return {KFileItem(QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path)))),
          KFileItem(client::LocalFileUrl(path))};
}

// The list of the Salvora page of a Properties dialog, or null. The page
// is the plugin's own object: it is reached through Qt's classes only.
QAbstractItemView* SalvoraPageList(KPropertiesDialog& dialog) {
  auto* model = dialog.findChild<KPageWidgetModel*>();
  if (model == nullptr) return nullptr;
  for (int row = 0; row < model->rowCount(); ++row) {
    KPageWidgetItem* item = model->item(model->index(row, 0));
    if (item != nullptr && item->name() == "Salvora") {
      return item->widget()->findChild<QAbstractItemView*>();
    }
  }
  return nullptr;
}

bool WaitLoaded(const CSLVPropPage& page) {
  return QTest::qWaitFor([&] { return !page.loading(); }, 30000);
}

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class NameBytesPageTest : public testing_rpc::RpcServiceTest {
 protected:
  // The command line the desktop's program got from what `launch` did.
  std::vector<std::string> Launched(const std::function<void()>& launch) {
    program_.Clear();
    launch();
    if (!QTest::qWaitFor([&] { return program_.started(); }, 60000)) return {"<not started>"};
    return program_.arguments();
  }

  RecordingDesktopProgram program_;
  ScriptedPrompts prompts_;
};

TEST_F(NameBytesPageTest, TheFileManagersItemsReachThePageTheMenuAndOtherProgramsByTheirBytes) {
  ASSERT_TRUE(RecordingDesktopProgram::Service()) << "the desktop did not take the test's program";
  int count = 0;
  for (const Name& name : kNames) {
    SCOPED_TRACE(name.what);
    // Unique names are hexadecimal, as the service's own.
    const std::string unique = "{e" + std::to_string(++count) + "}";
    Keep({MakeItem(unique, "/", name.bytes, "2024-03-01 10:00:00.000",
                   static_cast<int64_t>(sizeof kKeptContent - 1), kEveryone)},
         kKeptContent);
    const std::string file = root_ + "/" + name.bytes;
    std::ofstream(file) << "now";

    // The page lists the file's kept version, by the file's own bytes.
    for (const KFileItem& item : ItemsFor(file)) {
      SCOPED_TRACE(item.url().toEncoded().toStdString());
      KPropertiesDialog dialog(item);
      QAbstractItemView* list = SalvoraPageList(dialog);
      ASSERT_NE(list, nullptr);
      ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount() > 0; }, 60000));
      ASSERT_EQ(list->model()->rowCount(), 1);
      const QModelIndex shown = list->model()->index(0, VersionListModel::kFileName);
      EXPECT_EQ(client::FromQString(shown.data().toString()), name.bytes);
    }

    // The page's Open hands the viewer the preview's own path, and its Save
    // to a folder that Qt's dialog spelled shows the file manager that folder.
    {
      CSLVPropPage page(client::ToQString(file), ClientCallService(), &prompts_);
      ASSERT_TRUE(WaitLoaded(page));
      page.list()->selectAll();
      prompts_.messages.clear();
      const std::vector<std::string> opened = Launched([&] { page.OnOpen(); });
      ASSERT_EQ(opened.size(), 1u) << prompts_.messages.join("|").toStdString();
      EXPECT_EQ(fs::path(opened[0]).filename().string(), name.bytes)
          << prompts_.messages.join("|").toStdString();
      EXPECT_EQ(ReadAll(opened[0]), kKeptContent);

      const std::string target = top_ + "/saved/" + name.bytes;
      fs::create_directories(target);
      prompts_.folder = QFile::decodeName(QByteArray::fromStdString(target));
      const std::vector<std::string> shown = Launched([&] { page.OnSaveTo(); });
      EXPECT_EQ(shown, std::vector<std::string>{target}) << prompts_.messages.join("|").toStdString();
      EXPECT_EQ(ReadAll(target + "/" + name.bytes), kKeptContent);
      ASSERT_FALSE(prompts_.messages.isEmpty());
      EXPECT_EQ(prompts_.messages.back(), "Save is complete.");
    }

    // The context menu on a folder of that name starts the client there.
    const std::string folder = top_ + "/menu/" + name.bytes;
    fs::create_directories(folder);
    for (const KFileItem& item : ItemsFor(folder)) {
      SCOPED_TRACE(item.url().toEncoded().toStdString());
      testing::StandInClient client;
      FileContextMenuExt plugin(nullptr, StartDetachedProgram);
      QWidget parent;
      const QList<QAction*> actions = plugin.actions(KFileItemListProperties({item}), &parent);
      ASSERT_EQ(actions.size(), 1);
      QAction* command = testing::FindAction(actions[0]->menu(), "slvdisplay");
      ASSERT_NE(command, nullptr);
      command->trigger();
      ASSERT_TRUE(zov::testing::WaitFor([&] { return client.started(); }, 30s));
      EXPECT_EQ(client.argumentBytes(), std::vector<std::string>{folder});
    }
  }
}

// A viewer that cannot be started is said, with the reason.
TEST_F(NameBytesPageTest, AViewerThatCannotStartIsSaid) {
  Keep({MakeItem("{f1}", "/", "caf\xe9.txt", "2024-03-01 10:00:00.000",
                 static_cast<int64_t>(sizeof kKeptContent - 1), kEveryone)},
       kKeptContent);
  program_.MakeUnstartable();
  CSLVPropPage page(client::ToQString(root_ + "/caf\xe9.txt"), ClientCallService(), &prompts_);
  ASSERT_TRUE(WaitLoaded(page));
  page.list()->selectAll();
  page.OnOpen();
  ASSERT_EQ(prompts_.messages.size(), 1);
  EXPECT_TRUE(prompts_.messages[0].startsWith("Error opening file.\n\n"))
      << prompts_.messages[0].toStdString();
  EXPECT_FALSE(program_.started());
}

}  // namespace
}  // namespace zov::shell

// The page inside KIO's own Properties dialog: offered only for exactly one
// local file or folder on a covered root, and a dialog opened and closed in
// a loop while the service never answers neither waits for the loaders nor
// leaves one behind: each loader's call ends by the page's cancel.
#include <gtest/gtest.h>

#include <KFileItem>
#include <KPageWidgetModel>
#include <KPropertiesDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/CoveredRoots.h"
#include "platform/Places.h"
#include "platform/rpc/RpcSockets.h"
#include "shell/SLVPropPage.h"
#include "tests/client/ScriptedPrompts.h"
#include "tests/fixtures/WaitFor.h"

namespace zov::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The Salvora page of a Properties dialog, or null.
QWidget* SalvoraPage(KPropertiesDialog& dialog) {
  auto* model = dialog.findChild<KPageWidgetModel*>();
  if (model == nullptr) return nullptr;
  for (int row = 0; row < model->rowCount(); ++row) {
    KPageWidgetItem* item = model->item(model->index(row, 0));
    if (item != nullptr && item->name() == "Salvora") return item->widget();
  }
  return nullptr;
}

// A system root (ZOV_ROOT) with one covered folder, and a service socket
// that accepts connections and never answers.
class PropertiesDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = dir_.path().toStdString();
    setenv("ZOV_ROOT", (top_ + "/system").c_str(), 1);
    covered_ = top_ + "/covered";
    fs::create_directories(covered_ + "/docs");
    std::ofstream(covered_ + "/docs/a.txt") << "a";
    std::ofstream(covered_ + "/docs/b.txt") << "b";
    fs::create_directories(top_ + "/plain");
    std::ofstream(top_ + "/plain/c.txt") << "c";
    ASSERT_TRUE(platform::RegisterCoveredRoot(covered_).ok());
    Result<platform::UniqueFd> listening = platform::rpc::ListenLocal(platform::RpcSocketPath());
    ASSERT_TRUE(listening.ok()) << listening.status().message();
    silent_ = std::move(listening).value();
  }
  void TearDown() override { unsetenv("ZOV_ROOT"); }

  static KFileItem Item(const std::string& path) {
    return KFileItem(QUrl::fromLocalFile(QString::fromStdString(path)));
  }

  QTemporaryDir dir_;
  std::string top_, covered_;
  platform::UniqueFd silent_;
};

TEST_F(PropertiesDialogTest, ThePageIsAddedForOneLocalItemOnACoveredRootOnly) {
  for (const std::string& path : {covered_ + "/docs/a.txt", covered_ + "/docs", covered_}) {
    KPropertiesDialog dialog(Item(path));
    EXPECT_NE(SalvoraPage(dialog), nullptr) << path;
  }
  KPropertiesDialog plain(Item(top_ + "/plain/c.txt"));
  EXPECT_EQ(SalvoraPage(plain), nullptr);
  KPropertiesDialog two(KFileItemList{Item(covered_ + "/docs/a.txt"), Item(covered_ + "/docs/b.txt")});
  EXPECT_EQ(SalvoraPage(two), nullptr);
}

// Calls counted by outcome; the loaders hold the service while they run.
struct RecordingService {
  std::shared_ptr<VersionService> service = std::make_shared<VersionService>(*ClientCallService());
  std::mutex mutex;
  std::vector<uint32_t> statuses;

  RecordingService() {
    auto resolve = service->resolvePath;
    service->resolvePath = [this, resolve](const std::string& host, const std::string& path,
                                           std::string& volume, std::string& onVolume,
                                           CallCancel* cancel) {
      const uint32_t status = resolve(host, path, volume, onVolume, cancel);
      std::lock_guard lock(mutex);
      statuses.push_back(status);
      return status;
    };
  }
};

TEST_F(PropertiesDialogTest, ClosingWhileTheServiceIsSilentNeverWaitsAndEndsEveryLoader) {
  // Through KIO, as the file manager opens and closes the dialog.
  for (int round = 0; round < 10; ++round) {
    KPropertiesDialog dialog(Item(covered_ + "/docs/a.txt"));
    dialog.show();
    ASSERT_NE(SalvoraPage(dialog), nullptr);
    QCoreApplication::processEvents();
  }

  // The page itself, with its calls counted: had a close waited for its
  // loader, the loop would stand still until the call time-out (1726).
  RecordingService recording;
  client::testing::ScriptedPrompts prompts;
  for (int round = 0; round < 20; ++round) {
    QWidget dialog;
    auto* page = new CSLVPropPage(QString::fromStdString(covered_ + "/docs/a.txt"),
                                  recording.service, &prompts, &dialog);
    EXPECT_TRUE(page->loading());
    if (round % 2 == 0) QCoreApplication::processEvents();
  }
  // Every loader ends once cancelled and lets go of the service.
  ASSERT_TRUE(zov::testing::WaitFor([&] { return recording.service.use_count() == 1; }, 60s));
  std::lock_guard lock(recording.mutex);
  for (uint32_t status : recording.statuses) EXPECT_EQ(status, platform::rpc::kStatusCallCancelled);
  EXPECT_TRUE(prompts.messages.isEmpty());
}

}  // namespace
}  // namespace zov::shell

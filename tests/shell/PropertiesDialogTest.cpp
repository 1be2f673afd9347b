// The page inside KIO's own Properties dialog: offered only for exactly one
// local file or folder on a covered root, and a dialog opened and closed in
// a loop while the service never answers, or takes no connection (its
// listen queue is full), neither waits for the loaders nor leaves one
// behind: each loader's call ends by the page's cancel. Against such a
// service every command of the page ends at its Cancel, says nothing more,
// and blocks only the Properties window meanwhile. The page survives its
// dialogs outliving it, and never writes its column layout.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <KFileItem>
#include <KPageWidgetModel>
#include <KPropertiesDialog>
#include <QApplication>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "client/ClientProfile.h"
#include "client/QtText.h"
#include "client/SortableList.h"
#include "platform/CoveredRoots.h"
#include "platform/Places.h"
#include "platform/rpc/RpcSockets.h"
#include "shell/SLVPropPage.h"
#include "tests/client/ScriptedPrompts.h"
#include "tests/client/WholeColumns.h"
#include "tests/fixtures/TestCatalogue.h"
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

  // Fills the service's listen queue: from now on a connect finds no room.
  void FillQueue() {
    const std::string path = platform::RpcSocketPath();
    for (int i = 0; i < 100000; ++i) {
      platform::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
      ASSERT_TRUE(fd);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      path.copy(address.sun_path, sizeof address.sun_path - 1);
      if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
        return;
      }
      queued_.push_back(std::move(fd));
    }
    FAIL() << "the service's queue never filled";
  }

  static KFileItem Item(const std::string& path) {
    return KFileItem(QUrl::fromLocalFile(QString::fromStdString(path)));
  }

  QTemporaryDir dir_;
  std::string top_, covered_;
  platform::UniqueFd silent_;
  std::vector<platform::UniqueFd> queued_;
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
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "the service takes no connection" : "the service never answers");
    if (full) {
      ASSERT_NO_FATAL_FAILURE(FillQueue());
    }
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
    for (uint32_t status : recording.statuses) {
      EXPECT_EQ(status, platform::rpc::kStatusCallCancelled);
    }
    EXPECT_TRUE(prompts.messages.isEmpty());
  }
}

// The client calls, but the page's place resolves to the root folder of a
// volume that holds one version of a.txt, without asking the service.
std::shared_ptr<VersionService> OneVersionService() {
  auto service = std::make_shared<VersionService>(*ClientCallService());
  service->resolvePath = [](const std::string&, const std::string&, std::string& volume,
                            std::string& onVolume, CallCancel*) {
    volume = "Volume{00000000-0000-0000-0000-000000000001}";
    onVolume = "/";
    return 0u;
  };
  service->getBinItems = [](const std::string&, const std::string&, const std::string&,
                            const std::string&, CBinItemList& items, CallCancel*) {
    items.Clear();
    items.Add(zov::testing::MakeItem("{v1}", "/", "a.txt", "2024-03-01 10:00:00.000", 1));
    return 0u;
  };
  return service;
}

// A page on a.txt of the root, with its one version listed and selected,
// whose folder is shown to nobody.
CSLVPropPage* AddLoadedPage(QWidget* owner, const std::string& path,
                            std::shared_ptr<const VersionService> service, client::Prompts& prompts,
                            QStringList& shownFolders) {
  auto* page = new CSLVPropPage(QString::fromStdString(path), std::move(service), &prompts, owner);
  PageOpeners openers;
  openers.openFile = [&shownFolders](const std::string& file, QWidget*) {
    shownFolders << client::ToQString(file);
    return Status::Ok();
  };
  openers.openFileWith = openers.openFile;
  openers.showFolder = [&shownFolders](const std::string& folder, QWidget*) {
    shownFolders << client::ToQString(folder);
    return true;
  };
  page->SetOpeners(openers);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !page->loading(); }, 60000));
  page->list()->selectAll();
  return page;
}

// The visible progress dialog of a command, or null.
QDialog* ShownProgress(QWidget* excluded) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(window);
    if (dialog != nullptr && dialog != excluded && dialog->isVisible() &&
        dialog->findChild<QProgressBar*>() != nullptr) {
      return dialog;
    }
  }
  return nullptr;
}

// The page's commands that run with a progress window.
struct PageCommand {
  const char* name;
  void (CSLVPropPage::*run)();
};
constexpr PageCommand kPageCommands[] = {{"Open", &CSLVPropPage::OnOpen},
                                         {"Save to", &CSLVPropPage::OnSaveTo},
                                         {"Restore", &CSLVPropPage::OnRestore},
                                         {"Remove", &CSLVPropPage::OnRemove}};

// What a command showed while it ran, and how it ended.
struct CommandRun {
  bool progressShown = false;
  Qt::WindowModality modality = Qt::NonModal;
  Qt::CursorShape cursor = Qt::ArrowCursor;
  bool otherWindowUsable = false;
  bool hung = false;  // still running a minute after its Cancel
};

TEST_F(PropertiesDialogTest, EveryCommandEndsAtItsCancelAndBlocksOnlyItsPropertiesWindow) {
  const std::string path = covered_ + "/docs/a.txt";
  const QString saveInto = QString::fromStdString(top_ + "/saved");
  fs::create_directories(saveInto.toStdString());
  for (const bool full : {false, true}) {
    if (full) {
      ASSERT_NO_FATAL_FAILURE(FillQueue());
    }
    for (const PageCommand& command : kPageCommands) {
      SCOPED_TRACE(std::string(command.name) +
                   (full ? ", the service takes no connection" : ", the service never answers"));
      client::testing::ScriptedPrompts prompts;
      prompts.folder = saveInto;
      prompts.restoreAnswer = {client::Answer::kYes, ""};
      QStringList shown;
      KPropertiesDialog dialog(Item(path));
      CSLVPropPage* page = AddLoadedPage(&dialog, path, OneVersionService(), prompts, shown);
      dialog.addPage(page, QStringLiteral("Commands"));
      dialog.show();
      // Another window of the file manager, which stays in use.
      QPushButton other(QStringLiteral("Other window"));
      int clicks = 0;
      QObject::connect(&other, &QPushButton::clicked, [&] { ++clicks; });
      other.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));

      CommandRun run;
      int messagesAtCancel = -1;
      QElapsedTimer sinceCancel;
      QTimer watch;
      QObject::connect(&watch, &QTimer::timeout, [&] {
        QDialog* progress = ShownProgress(&dialog);
        if (!sinceCancel.isValid() && progress != nullptr) {
          run.progressShown = true;
          run.modality = progress->windowModality();
          run.cursor = dialog.cursor().shape();
          // A click as the window system delivers it, where modality applies.
          QTest::mouseClick(other.windowHandle(), Qt::LeftButton, {}, other.rect().center());
          run.otherWindowUsable = clicks == 1;
          messagesAtCancel = prompts.messages.size();
          for (QPushButton* button : progress->findChildren<QPushButton*>()) {
            if (button->text() == "Cancel") button->click();
          }
          sinceCancel.start();
        } else if (sinceCancel.isValid() && sinceCancel.elapsed() > 60000) {
          // A guard against a hang, not a time bound: the command is let go
          // by closing every connection the service holds.
          run.hung = true;
          fcntl(silent_.get(), F_SETFL, O_NONBLOCK);
          while (platform::UniqueFd(accept(silent_.get(), nullptr, nullptr))) {
          }
        }
      });
      watch.start(10);
      (page->*command.run)();
      watch.stop();

      EXPECT_TRUE(run.progressShown);
      EXPECT_EQ(run.modality, Qt::WindowModal);
      EXPECT_TRUE(run.otherWindowUsable);
      EXPECT_FALSE(run.hung);
      if (command.run != &CSLVPropPage::OnOpen) {
        EXPECT_EQ(run.cursor, Qt::WaitCursor);
      }
      EXPECT_EQ(dialog.cursor().shape(), Qt::ArrowCursor);
      // Nothing more is said after the Cancel, and nothing is shown.
      EXPECT_EQ(prompts.messages.size(), messagesAtCancel) << prompts.messages.join("\n").toStdString();
      EXPECT_TRUE(shown.isEmpty()) << shown.join("\n").toStdString();
    }
  }
}

// A prompt of the page that closes the Properties window meanwhile: the
// page goes with it, and the command ends without touching it.
class ClosingPrompts : public client::testing::ScriptedPrompts {
 public:
  client::Answer ShowMessage(QWidget* owner, const QString& text, client::MessageButtons buttons,
                             client::MessageIcon icon) override {
    CloseOn(closeOnMessage);
    return ScriptedPrompts::ShowMessage(owner, text, buttons, icon);
  }
  client::RestoreLocationAnswer AskRestoreLocation(
      QWidget* owner, const client::RestoreLocationRequest& request) override {
    CloseOn(closeOnRestoreLocation);
    return ScriptedPrompts::AskRestoreLocation(owner, request);
  }
  QString PickFolder(QWidget* owner, const QString& title) override {
    CloseOn(closeOnPickFolder);
    return ScriptedPrompts::PickFolder(owner, title);
  }

  std::unique_ptr<QWidget> window;
  bool closeOnMessage = false;
  bool closeOnRestoreLocation = false;
  bool closeOnPickFolder = false;

 private:
  void CloseOn(bool when) {
    if (when) window.reset();
  }
};

TEST_F(PropertiesDialogTest, ACommandWhosePageWentDuringItsDialogsEndsQuietly) {
  const std::string path = covered_ + "/docs/a.txt";
  struct Case {
    const char* name;
    void (CSLVPropPage::*run)();
    bool ClosingPrompts::*closeOn;
  } cases[] = {
      {"Save to, folder picked", &CSLVPropPage::OnSaveTo, &ClosingPrompts::closeOnPickFolder},
      {"Save to, question", &CSLVPropPage::OnSaveTo, &ClosingPrompts::closeOnMessage},
      {"Restore, location", &CSLVPropPage::OnRestore, &ClosingPrompts::closeOnRestoreLocation},
      {"Remove, question", &CSLVPropPage::OnRemove, &ClosingPrompts::closeOnMessage},
      {"Remove, answered no", &CSLVPropPage::OnRemove, &ClosingPrompts::closeOnMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClosingPrompts prompts;
    prompts.folder = QString::fromStdString(top_);
    prompts.restoreAnswer = {client::Answer::kYes, ""};
    if (std::string(c.name).find("no") != std::string::npos) prompts.answers = {client::Answer::kNo};
    prompts.window = std::make_unique<QWidget>();
    QStringList shown;
    CSLVPropPage* page =
        AddLoadedPage(prompts.window.get(), path, OneVersionService(), prompts, shown);
    prompts.*c.closeOn = true;
    (page->*c.run)();
    EXPECT_EQ(prompts.window, nullptr);
    EXPECT_TRUE(shown.isEmpty());
  }
}

// With no service at all, a save says that it failed and why, and shows
// no folder.
TEST_F(PropertiesDialogTest, ASaveWithoutAServiceSaysSoAndShowsNoFolder) {
  silent_.reset();
  fs::remove(platform::RpcSocketPath());
  client::testing::ScriptedPrompts prompts;
  prompts.folder = QString::fromStdString(top_);
  QStringList shown;
  QWidget window;
  CSLVPropPage* page =
      AddLoadedPage(&window, covered_ + "/docs/a.txt", OneVersionService(), prompts, shown);
  page->OnSaveTo();
  ASSERT_FALSE(prompts.messages.isEmpty());
  EXPECT_EQ(prompts.messages.last(),
            "1 of 1 file could not be saved: the Salvora service could not be reached (Error "
            "code: 0x000006ba).");
  EXPECT_TRUE(shown.isEmpty()) << shown.join("\n").toStdString();
}

// The column layout is the client's: the page reads it and never writes it.
TEST_F(PropertiesDialogTest, ThePageNeverWritesTheColumnLayout) {
  client::testing::ScriptedPrompts prompts;
  QStringList shown;
  {
    QWidget window;
    CSLVPropPage* page =
        AddLoadedPage(&window, covered_ + "/docs/a.txt", OneVersionService(), prompts, shown);
    page->list()->setColumnWidth(0, 321);
  }
  client::ClientProfile profile;
  EXPECT_FALSE(profile.settings().contains("Prefs/PreviousVersionListCtrl"));
}

// In KIO's Properties dialog at the size it opens at, the page's columns
// show their whole titles and cells: two versions of one file differ in
// their whole dates.
TEST_F(PropertiesDialogTest, ThePagesColumnsShowWholeTitlesAndDatesAtTheDialogsOwnSize) {
  client::testing::ScriptedPrompts prompts;
  QStringList shown;
  KPropertiesDialog dialog(Item(covered_ + "/docs/a.txt"));
  CSLVPropPage* page =
      AddLoadedPage(&dialog, covered_ + "/docs/a.txt", OneVersionService(), prompts, shown);
  dialog.addPage(page, QStringLiteral("Versions"));
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QCoreApplication::processEvents();
  EXPECT_EQ(client::testing::CutColumns(*page->list()), QStringList());
}

// The file manager destroys a Properties window while one of its commands
// runs (its item went, or the file manager quits): the command's progress
// window goes with it, and the command ends without touching either again.
TEST_F(PropertiesDialogTest, ACommandWhosePropertiesWindowIsDestroyedMidwayEndsQuietly) {
  const std::string path = covered_ + "/docs/a.txt";
  const QString saveInto = QString::fromStdString(top_ + "/saved");
  fs::create_directories(saveInto.toStdString());
  for (const bool parentGoes : {false, true}) {
    for (const PageCommand& command : kPageCommands) {
      SCOPED_TRACE(std::string(command.name) +
                   (parentGoes ? ", the file manager's window goes" : ", the dialog goes"));
      client::testing::ScriptedPrompts prompts;
      prompts.folder = saveInto;
      prompts.restoreAnswer = {client::Answer::kYes, ""};
      QStringList shown;
      auto fileManager = std::make_unique<QWidget>();
      QPointer<KPropertiesDialog> dialog = new KPropertiesDialog(Item(path), fileManager.get());
      CSLVPropPage* page = AddLoadedPage(dialog, path, OneVersionService(), prompts, shown);
      dialog->addPage(page, QStringLiteral("Commands"));
      dialog->show();

      bool destroyed = false;
      QTimer watch;
      QObject::connect(&watch, &QTimer::timeout, [&] {
        if (destroyed || ShownProgress(dialog) == nullptr) return;
        destroyed = true;
        if (parentGoes) {
          fileManager.reset();
        } else {
          delete dialog.data();
        }
      });
      watch.start(10);
      (page->*command.run)();
      watch.stop();
      EXPECT_TRUE(destroyed) << "no progress window was seen";
      EXPECT_EQ(dialog, nullptr);
      EXPECT_EQ(ShownProgress(nullptr), nullptr) << "a progress window stayed";
      EXPECT_TRUE(prompts.messages.size() <= 1) << prompts.messages.join("\n").toStdString();
      EXPECT_TRUE(shown.isEmpty()) << shown.join("\n").toStdString();
    }
  }
}

}  // namespace
}  // namespace zov::shell

// Names that are not UTF-8, and names a text could change, through every way
// the client hands a name to another program: the viewer of Open, the
// program chosen for Open with, the file manager after Save to (the folder
// picked in Qt's folder dialog, which spells such a name its own way), the
// file managers' notice of a restore, and the folder argument of the client
// program itself. Each program is a real one, started as the desktop starts
// it, and records the bytes it got.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QFile>
#include <QProcess>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ContentSession.h"
#include "Eventually.h"
#include "FakeClientService.h"
#include "RecordingDesktopProgram.h"
#include "ScriptedPrompts.h"
#include "client/ClientDates.h"
#include "client/ClientProfile.h"
#include "client/DeletedFileList.h"
#include "client/DesktopLaunch.h"
#include "client/FileImageList.h"
#include "client/KeptFileOperations.h"
#include "client/QtText.h"

extern char** environ;

namespace zov::client {
namespace {

namespace fs = std::filesystem;
using testing::ContentSession;
using testing::Eventually;
using testing::FakeClientService;
using testing::RecordingDesktopProgram;
using testing::ScriptedPrompts;

constexpr char kKeptContent[] = "the kept bytes\n";

struct Name {
  const char* what;
  std::string bytes;
  // The name in a file: URL's text (QUrl::toString), as a file manager
  // receives it.
  std::string inUrl;
};

const Name kNames[] = {
    {"a Latin-1 byte", "caf\xe9.txt", "caf%E9.txt"},
    {"bytes that are no UTF-8 at all", "\xff\xfe", "%FF%FE"},
    {"UTF-8", "caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
    {"a newline", "two\nlines.txt", "two%0Alines.txt"},
};

SharedItem Item(const std::string& name, const std::string& folder = "/docs/") {
  auto item = std::make_shared<CBinListItem>();
  item->UniqueName = "{" + folder + name + "}";
  item->FileName = name;
  item->ParentFolder = folder;
  item->DeleteTime = "2024-07-15 10:20:30.250";
  item->FileSize = static_cast<int64_t>(sizeof kKeptContent - 1);
  item->UserName = "alice";
  return item;
}

std::string ReadAll(const std::string& path) {
  std::stringstream bytes;
  bytes << std::ifstream(path, std::ios::binary).rdbuf();
  return bytes.str();
}

// Listens to the private session bus; `seen` gathers what it printed.
class BusMonitor {
 public:
  bool Start() {
    const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr) return false;
    monitor_.start(QStringLiteral("dbus-monitor"),
                   {QStringLiteral("--address"), QString::fromUtf8(address)});
    // The monitor listens once it has said it became one.
    return monitor_.waitForStarted() && Eventually([&] { return !Read().isEmpty(); });
  }
  ~BusMonitor() {
    monitor_.terminate();
    monitor_.waitForFinished();
  }
  const QByteArray& Read() {
    seen_ += monitor_.readAllStandardOutput();
    return seen_;
  }

 private:
  QProcess monitor_;
  QByteArray seen_;
};

class NameBytesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QFile::remove(ClientProfile::FilePath());
    top_ = dir_.path().toStdString();
    service_.transfer = [](const std::string&) -> Result<std::unique_ptr<BinFileSession>> {
      return std::unique_ptr<BinFileSession>(std::make_unique<ContentSession>(kKeptContent));
    };
  }
  void TearDown() override {
    QFile::remove(ClientProfile::FilePath());
    // Qt's own removal cannot spell the names that are not UTF-8.
    std::error_code ignored;
    fs::remove_all(top_, ignored);
  }

  static ListPlace Place() {
    return ListPlace{QStringLiteral("/srv/data/docs/"), "", "Volume{1}", "/docs/", ""};
  }

  // The command line the desktop's program got from what `launch` did.
  std::vector<std::string> Launched(const std::function<void()>& launch) {
    program_.Clear();
    launch();
    if (!Eventually([&] { return program_.started(); })) return {"<not started>"};
    return program_.arguments();
  }

  // The folders the client program remembers after starting with
  // `argument`; the program is ended once it has remembered one.
  std::vector<std::string> RememberedByClientStartedWith(const std::string& argument) {
    const std::string program = std::string(ZOV_TEST_PROGRAM_DIR) + "/SLVClient";
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    // No service of this machine is reached: the system root is empty.
    environment.push_back("ZOV_ROOT=" + top_ + "/system");
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string programCopy = program;
    std::string argumentCopy = argument;
    char* argv[] = {programCopy.data(), argumentCopy.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
      return {"<not started>"};
    }
    std::vector<std::string> remembered;
    Eventually([&] {
      remembered.clear();
      for (const QString& entry : ClientProfile().entries(RememberedList::kPaths)) {
        remembered.push_back(FromQString(entry));
      }
      return !remembered.empty();
    });
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return remembered;
  }

  QTemporaryDir dir_;
  std::string top_;
  RecordingDesktopProgram program_;
  FakeClientService service_;
  ScriptedPrompts prompts_;
  DesktopOpener desktop_;
  CFileImageList images_;
};

TEST_F(NameBytesTest, EveryNameHandedToAnotherProgramKeepsItsBytes) {
  BusMonitor bus;
  if (!bus.Start()) GTEST_SKIP() << "no private session bus or no dbus-monitor";
  ASSERT_TRUE(RecordingDesktopProgram::Service()) << "the desktop did not take the test's program";
  // The preview folder, ending in "/".
  const Result<std::string> previews = GetClientTempFolder();
  ASSERT_TRUE(previews.ok());

  for (const Name& name : kNames) {
    SCOPED_TRACE(name.what);
    prompts_.messages.clear();

    // Open: the viewer gets the preview's own path, which holds the kept
    // bytes; Open with: the chosen program gets it the same way.
    {
      service_.items = {Item(name.bytes)};
      CDeletedFileList list(service_, prompts_, desktop_, images_);
      ASSERT_EQ(list.LoadItems(Place()), 0u);
      list.SelectAllRows();
      const std::vector<std::string> opened = Launched([&] { list.OpenSelected(); });
      ASSERT_EQ(opened, std::vector<std::string>{*previews + name.bytes});
      EXPECT_EQ(ReadAll(opened[0]), kKeptContent);
      const std::vector<std::string> chosen = Launched([&] {
        const Status started = LaunchProgramOn(*RecordingDesktopProgram::Service(), opened[0]);
        EXPECT_TRUE(started.ok()) << started.message();
      });
      EXPECT_EQ(chosen, opened);
      EXPECT_TRUE(prompts_.messages.isEmpty()) << prompts_.messages.join("|").toStdString();
    }

    // Save to a folder of that name, as Qt's folder dialog spells it: the
    // file lands in that folder, and the file manager is shown that folder.
    const std::string target = top_ + "/" + name.bytes;
    {
      fs::create_directory(target);
      prompts_.folder = QFile::decodeName(QByteArray::fromStdString(target));
      KeptFileOperations operations(service_, prompts_, desktop_, nullptr);
      const std::vector<std::string> shown =
          Launched([&] { operations.Save(Place(), {Item("kept.txt")}); });
      EXPECT_EQ(shown, std::vector<std::string>{target});
      EXPECT_EQ(ReadAll(target + "/kept.txt"), kKeptContent);
      ASSERT_FALSE(prompts_.messages.isEmpty());
      EXPECT_EQ(prompts_.messages.back(), "Save is complete.");
    }

    // Restore into a folder of that name: the file managers are told of
    // that folder's URL, whose text carries the bytes.
    {
      service_.items = {Item("a.txt", "/docs/" + name.bytes + "/")};
      CDeletedFileList list(service_, prompts_, desktop_, images_);
      ASSERT_EQ(list.LoadItems(Place()), 0u);
      list.SelectAllRows();
      prompts_.restoreAnswer = {Answer::kYes, QString()};
      list.RestoreSelected(true);
      const QByteArray announced =
          QByteArray::fromStdString("string \"file:///srv/data/docs/" + name.inUrl + "/\"");
      EXPECT_TRUE(Eventually([&] { return bus.Read().contains(announced); }))
          << bus.Read().right(2000).toStdString();
    }

    // The client program started at the folder remembers exactly it.
    QFile::remove(ClientProfile::FilePath());
    EXPECT_EQ(RememberedByClientStartedWith(target), std::vector<std::string>{target + "/"});
    QFile::remove(ClientProfile::FilePath());
  }
}

// A viewer that cannot be started is said, never passed over.
TEST_F(NameBytesTest, AViewerThatCannotStartIsSaid) {
  program_.MakeUnstartable();
  service_.items = {Item("caf\xe9.txt")};
  CDeletedFileList list(service_, prompts_, desktop_, images_);
  ASSERT_EQ(list.LoadItems(Place()), 0u);
  list.SelectAllRows();
  list.OpenSelected();
  ASSERT_TRUE(Eventually([&] { return !prompts_.messages.isEmpty(); }));
  EXPECT_EQ(prompts_.messages, QStringList{"Error opening file!"});
  EXPECT_FALSE(program_.started());
}

}  // namespace
}  // namespace zov::client

// The whole system as it runs on a machine: the service program in a console
// run on a temporary system root starts the filter host over a covered
// folder; unprivileged users delete, overwrite and rename their files there,
// then reach their kept files only through the client calls: listing,
// reading back byte for byte, restoring (never over a file, owner and mode
// restored), emptying a folder, and seeing the version limit applied. A
// second user sees none of the first user's private files, and is told when
// the service refuses to restore or delete one of the first user's files
// that he may see. A SIGKILL of the
// service in the middle of this and a restart leave the bins consistent; a
// SIGKILL of the filter host is followed by a new host, and keeping goes on.
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "client/calls/ClientCalls.h"
#include "platform/MountInfo.h"
#include "platform/Places.h"
#include "platform/UnixSocket.h"
#include "tests/fixtures/BinConsistency.h"
#include "tests/fixtures/FileContents.h"
#include "tests/fixtures/RunAsUser.h"
#include "tests/fixtures/ServiceRun.h"
#include "tests/fixtures/SystemRunGuard.h"
#include "tests/fixtures/TempRoot.h"
#include "tests/fixtures/TestSettings.h"
#include "tests/fixtures/WaitFor.h"

namespace zov::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kAlice = 4101;
constexpr uid_t kBob = 4102;
constexpr gid_t kUsers = 4100;

// The service's workers run every few seconds.
bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit = 30s) {
  return zov::testing::WaitFor(condition, limit, 200ms);
}

using zov::testing::ReadAll;

// Runs `work` in a child process with the user's ids; "" for success, else
// what went wrong.
std::string AsUser(uid_t uid, const std::function<std::string()>& work) {
  return testing::RunAsUser(uid, kUsers, work);
}

std::string Shell(const std::string& command) {
  int code = std::system(command.c_str());
  return code == 0 ? "" : "\"" + command + "\" failed";
}

// The user's kept items of `folder` (with the search, when given).
std::vector<CBinListItem> Items(const std::string& volume, const std::string& folder, std::string* failure,
                                const std::string& search = "") {
  CBinItemList items;
  uint32_t status = RemoteGetBinItems("", volume, folder, search, items);
  if (status != 0) *failure = "listing " + folder + " gave " + std::to_string(status);
  std::vector<CBinListItem> list;
  for (size_t i = 0; i < items.size(); ++i) list.push_back(items[i]);
  return list;
}

std::string ReadKept(const std::string& volume, const CBinListItem& item, uint32_t* status) {
  std::unique_ptr<CRpcBinding> binding = MakeFileTransferBinding("");
  BinFileHandle handle{};
  uint32_t low = 0, high = 0;
  *status = RemoteOpenBinFile(*binding, volume, item.ParentFolder, item.FileName, item.UniqueName, handle, low, high);
  if (*status != 0) return "";
  std::string bytes;
  for (;;) {
    std::vector<uint8_t> data;
    *status = RemoteReadBinFile(*binding, handle, 65536, data);
    if (*status != 0 || data.empty()) break;
    bytes.append(data.begin(), data.end());
  }
  (void)RemoteCloseBinFile(*binding, handle);
  return bytes;
}

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string missing = testing::MissingForMounts(); !missing.empty()) GTEST_SKIP() << missing;
    char folder[] = "/tmp/zov-system-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    guard_ = std::make_unique<zov::testing::SystemRunGuard>(folder_);
    chmod(folder_.c_str(), 0755);
    root_ = folder_ + "/home";
    for (auto [name, uid] : {std::pair{"alice", kAlice}, {"bob", kBob}}) {
      fs::create_directories(root_ + "/" + name);
      ASSERT_EQ(chown((root_ + "/" + name).c_str(), uid, kUsers), 0);
      chmod((root_ + "/" + name).c_str(), 0700);  // private folders
    }
    chmod(root_.c_str(), 0755);
    setenv("ZOV_PROGRAM_DIR", ZOV_TEST_PROGRAM_DIR, 1);
    ASSERT_NO_FATAL_FAILURE(PrepareSystem());
  }

  // The system root: settings that make the engine's passes run every second.
  virtual void PrepareSystem() { ASSERT_TRUE(testing::PrepareServiceSystem(folder_ + "/system", root_)); }

  void TearDown() override {
    StopService(SIGTERM);
    // A filter host the service did not stop (a test that ended with the
    // service killed) is ended here, and whatever it left mounted dropped.
    testing::EndProgramsAndDetach(folder_);
    if (guard_) guard_->Release();
    unsetenv("ZOV_ROOT");
    unsetenv("ZOV_PROGRAM_DIR");
  }

  // The processes of the filter host program on this test's system root
  // (the hosts and the processes they fork to watch over their mounts).
  std::vector<pid_t> HostPids() const {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string pid = entry.path().filename();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code ignored;
      if (fs::read_symlink(entry.path() / "exe", ignored).filename() != "ZOVFlt") continue;
      if (ReadAll(entry.path() / "environ").find("ZOV_ROOT=" + folder_ + "/system") == std::string::npos) continue;
      pids.push_back(std::stoi(pid));
    }
    return pids;
  }

  // The filter host serving the port; 0 when none does.
  static pid_t PortHost() {
    auto probe = platform::ConnectUnixSocket(platform::FilterPortPath(), 2s);
    if (!probe.ok()) return 0;
    auto peer = platform::SocketPeerCredentials(probe->get());
    return peer.ok() ? static_cast<pid_t>(peer->pid) : 0;
  }

  // True while the filter host's mount covers the root.
  bool Mounted() const {
    auto mounts = platform::ReadMountInfo();
    return mounts.ok() && platform::IsFilterMountAt(*mounts, root_);
  }

  void StartService() { service_ = testing::StartConsoleService(ZOV_TEST_PROGRAM_DIR, folder_ + "/service.out"); }

  // The ending of the service run; 0 after a clean stop.
  int StopService(int signal) { return testing::StopConsoleService(service_, signal); }

  std::string folder_, root_;
  pid_t service_ = -1;
  // Does the tear-down should the test process be killed.
  std::unique_ptr<testing::SystemRunGuard> guard_;
};

TEST_F(EndToEndTest, UsersKeepRestoreAndEmptyOnlyTheirOwnFilesAndAKilledServiceLeavesConsistentBins) {
  StartService();
  const std::string volume = testing::WaitForServedVolume();
  ASSERT_FALSE(volume.empty()) << ReadAll(folder_ + "/service.out");
  const std::string alice = root_ + "/alice";
  // What the filter host says reaches the service's output in a console run.
  EXPECT_TRUE(WaitFor([&] { return ReadAll(folder_ + "/service.out").find("attached to " + root_) != std::string::npos; }))
      << ReadAll(folder_ + "/service.out");

  // The host keeps versions once the engine has sent it the folders and
  // types to watch; changes made before that are not kept. Bob overwrites a
  // probe until one of its versions is listed.
  ASSERT_TRUE(WaitFor([&] {
    return AsUser(kBob, [&] {
             if (!Shell("cd " + root_ + "/bob && printf p > probe.txt && printf q > probe.txt").empty()) {
               return std::string("probe not written");
             }
             std::string listed;
             for (const auto& item : Items(volume, "/bob/", &listed)) {
               if (item.FileName == "probe.txt") return std::string();
             }
             return std::string("probe not kept yet");
           }) == "";
  })) << "the host never kept a version";

  // Alice's changes: an overwrite, a rename over an existing file, deletes.
  ASSERT_EQ(AsUser(kAlice, [&] {
              return Shell("cd " + alice + " && printf 'report v1\\n' > report.txt && chmod 640 report.txt"
                           " && printf 'report v2\\n' > report.txt && printf 'draft' > draft.txt"
                           " && mv draft.txt plan.txt.old && printf 'plan' > plan.txt && mv plan.txt.old plan.txt"
                           " && mkdir sub && printf a > sub/a.txt && printf b > sub/b.txt"
                           " && rm report.txt sub/a.txt sub/b.txt");
            }),
            "");

  // Listed, read back byte for byte, by Alice and only by her.
  std::string failure;
  ASSERT_TRUE(WaitFor([&] {
    std::string answer = AsUser(kAlice, [&] {
      std::string listed;
      std::vector<CBinListItem> items = Items(volume, "/alice/", &listed);
      if (!listed.empty()) return listed;
      size_t reports = 0;
      for (const auto& item : items) reports += item.FileName == "report.txt";
      return reports == 2 ? std::string() : "report.txt kept " + std::to_string(reports) + " times";
    });
    failure = answer;
    return answer.empty();
  })) << failure;

  // The service is killed in the middle of the work and started again.
  ASSERT_EQ(AsUser(kAlice, [&] { return Shell("cd " + alice + " && printf x > late.txt && rm late.txt"); }), "");
  EXPECT_EQ(StopService(SIGKILL), 128 + SIGKILL);
  StartService();
  ASSERT_FALSE(testing::WaitForServedVolume().empty()) << ReadAll(folder_ + "/service.out");

  EXPECT_EQ(AsUser(kAlice, [&] {
              std::string listed;
              std::vector<CBinListItem> items = Items(volume, "/alice/", &listed);
              if (!listed.empty()) return listed;
              std::string found;
              for (const auto& item : items) {
                if (item.FileName != "report.txt" && item.FileName != "plan.txt") continue;
                uint32_t status = 0;
                std::string bytes = ReadKept(volume, item, &status);
                if (status != 0) return "reading " + item.FileName + " gave " + std::to_string(status);
                found += item.FileName + "=" + bytes + ";";
              }
              for (const char* expected : {"report.txt=report v1\n;", "report.txt=report v2\n;", "plan.txt=plan;"}) {
                if (found.find(expected) == std::string::npos) return "not kept: " + std::string(expected) + " in " + found;
              }
              return std::string();
            }),
            "");

  // The filter host is killed: the service starts it again, and a file
  // deleted afterwards is kept.
  const pid_t killed = PortHost();
  ASSERT_GT(killed, 0);
  ASSERT_EQ(kill(killed, SIGKILL), 0);
  ASSERT_TRUE(WaitFor([&] {
    const pid_t now = PortHost();
    return now > 0 && now != killed;
  })) << "the killed filter host was not started again\n" << ReadAll(folder_ + "/service.out");
  EXPECT_TRUE(WaitFor([&] {
    return AsUser(kAlice, [&] {
             if (!Shell("cd " + alice + " && printf 'after the crash' > later.txt && rm later.txt").empty()) {
               return std::string("later.txt not written");
             }
             std::string listed;
             for (const auto& item : Items(volume, "/alice/", &listed)) {
               if (item.FileName == "later.txt") return std::string();
             }
             return std::string("later.txt not kept yet");
           }) == "";
  })) << "nothing was kept after the filter host was killed";

  // Bob sees none of Alice's private files and cannot read them.
  EXPECT_EQ(AsUser(kBob, [&] {
              std::string listed;
              std::vector<CBinListItem> items = Items(volume, "/alice/", &listed);
              if (!listed.empty()) return listed;
              if (!items.empty()) return "Bob sees " + items.front().FileName;
              return std::string();
            }),
            "");
  std::vector<CBinListItem> aliceItems;
  {
    std::string listed;
    aliceItems = Items(volume, "/alice/", &listed);  // as root: everything
    ASSERT_EQ(listed, "");
  }
  ASSERT_FALSE(aliceItems.empty());
  EXPECT_EQ(AsUser(kBob, [&] {
              uint32_t status = 0;
              ReadKept(volume, aliceItems.front(), &status);
              return status == 0 ? "Bob read one of Alice's files" : std::string();
            }),
            "");

  // Restore: the deleted report comes back with owner and mode; a version
  // whose name is taken comes back beside the file, which stays as it is.
  ASSERT_EQ(AsUser(kAlice, [&] { return Shell("printf 'today' > " + alice + "/report.txt"); }), "");
  EXPECT_EQ(AsUser(kAlice, [&] {
              std::string listed;
              std::vector<CBinListItem> items = Items(volume, "/alice/", &listed);
              CBinItemList chosen;
              for (const auto& item : items) {
                if (item.FileName == "report.txt") chosen.Add(item);
              }
              uint32_t status = RemoteRestoreItems("", volume, "/alice/", "", chosen);
              return status == 0 ? listed : "restore gave " + std::to_string(status);
            }),
            "");
  EXPECT_EQ(ReadAll(alice + "/report.txt"), "today");
  size_t restoredVersions = 0;
  for (const auto& entry : fs::directory_iterator(alice)) {
    const std::string name = entry.path().filename();
    if (name.rfind("report", 0) != 0 || name == "report.txt") continue;
    const std::string bytes = ReadAll(entry.path());
    EXPECT_TRUE(bytes == "report v1\n" || bytes == "report v2\n") << name;
    struct stat info {};
    ASSERT_EQ(lstat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kAlice) << name;
    EXPECT_EQ(info.st_mode & 07777, 0640u) << name;
    ++restoredVersions;
  }
  EXPECT_EQ(restoredVersions, 2u);

  // Emptying a folder removes its kept items at the next maintenance pass.
  EXPECT_EQ(AsUser(kAlice, [&] {
              uint32_t status = RemoteEmptyBinFolder("", volume, "/alice/sub/", "");
              if (status != 0) return "empty gave " + std::to_string(status);
              std::string listed;
              return WaitFor([&] { return Items(volume, "/alice/sub/", &listed).empty(); }) ? listed
                                                                                             : std::string("still kept");
            }),
            "");

  // Bob sees a file Alice left readable to all in a folder of hers that all
  // may read, but may neither restore it there nor delete it for good: he
  // is told so (5), and his own items in the same calls are done all the
  // same.
  const std::string pub = root_ + "/pub";
  ASSERT_TRUE(fs::create_directory(pub));
  ASSERT_EQ(chown(pub.c_str(), kAlice, kUsers), 0);
  ASSERT_EQ(chmod(pub.c_str(), 0755), 0);
  ASSERT_EQ(AsUser(kAlice, [&] {
              return Shell("cd " + pub + " && printf 'for all' > shared.txt && chmod 644 shared.txt && rm shared.txt");
            }),
            "");
  ASSERT_EQ(AsUser(kBob, [&] {
              return Shell("cd " + root_ + "/bob && printf 'mine' > own.txt && rm own.txt"
                           " && printf 'gone' > gone.txt && rm gone.txt");
            }),
            "");
  // Adds the items of `name` in `folder` as the caller lists them; false
  // when there are none.
  const auto bobsItems = [&](const std::string& folder, const std::string& name, CBinItemList& chosen) {
    std::string listed;
    const size_t before = chosen.size();
    for (const auto& item : Items(volume, folder, &listed)) {
      if (item.FileName == name) chosen.Add(item);
    }
    return listed.empty() && chosen.size() > before;
  };
  std::string unseen;
  ASSERT_TRUE(WaitFor([&] {
    unseen = AsUser(kBob, [&] {
      CBinItemList shared, own, gone;
      std::string missing;
      if (!bobsItems("/pub/", "shared.txt", shared)) missing += " shared.txt";
      if (!bobsItems("/bob/", "own.txt", own)) missing += " own.txt";
      if (!bobsItems("/bob/", "gone.txt", gone)) missing += " gone.txt";
      return missing;
    });
    return unseen.empty();
  })) << "Bob never saw kept:" << unseen;
  EXPECT_EQ(AsUser(kBob, [&] {
              CBinItemList restore, remove;
              if (!bobsItems("/pub/", "shared.txt", restore) || !bobsItems("/bob/", "own.txt", restore) ||
                  !bobsItems("/pub/", "shared.txt", remove) || !bobsItems("/bob/", "gone.txt", remove)) {
                return std::string("no longer listed");
              }
              const uint32_t restored = RemoteRestoreItems("", volume, "/", "", restore);
              const uint32_t deleted = RemoteDeleteItems("", volume, remove);
              if (restored != 5 || deleted != 5) {
                return "restore gave " + std::to_string(restored) + ", delete gave " + std::to_string(deleted);
              }
              CBinItemList left;
              return bobsItems("/bob/", "gone.txt", left) ? std::string("gone.txt still kept") : std::string();
            }),
            "");
  EXPECT_EQ(ReadAll(root_ + "/bob/own.txt"), "mine");
  EXPECT_FALSE(fs::exists(pub + "/shared.txt"));
  EXPECT_EQ(AsUser(kAlice, [&] {
              std::string listed;
              for (const auto& item : Items(volume, "/pub/", &listed)) {
                if (item.FileName == "shared.txt") return listed;
              }
              return "shared.txt no longer kept; " + listed;
            }),
            "");

  // The version limit: at most two versions of a file stay.
  testing::SetVolumeSetting(volume, "BinSizeLimit_MaxVersions", "2");
  ASSERT_EQ(AsUser(kAlice, [&] {
              return Shell("cd " + alice + " && for i in 1 2 3 4 5; do printf \"n$i\" > notes.txt; done && rm notes.txt");
            }),
            "");
  EXPECT_TRUE(WaitFor([&] {
    std::string listed;
    size_t notes = 0;
    for (const auto& item : Items(volume, "/alice/", &listed)) notes += item.FileName == "notes.txt";
    return notes == 2;
  })) << "the version limit was not applied";

  EXPECT_EQ(StopService(SIGTERM), 0) << ReadAll(folder_ + "/service.out");
  const testing::BinConsistency consistency = testing::CheckBinConsistency();
  EXPECT_TRUE(consistency.Clean()) << consistency.ToString();
}

// Ctrl+C (or SIGTERM) ends a console run together with the filter host it
// started: no host process stays and the root is no longer mounted.
TEST_F(EndToEndTest, StoppingAConsoleRunStopsTheHostItStartedAndItsMountGoes) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    StartService();
    ASSERT_FALSE(testing::WaitForServedVolume().empty()) << ReadAll(folder_ + "/service.out");
    ASSERT_TRUE(WaitFor([&] { return PortHost() > 0 && Mounted(); })) << ReadAll(folder_ + "/service.out");
    ASSERT_FALSE(HostPids().empty());
    EXPECT_EQ(StopService(signal), 0) << ReadAll(folder_ + "/service.out");
    EXPECT_TRUE(WaitFor([&] { return HostPids().empty() && !Mounted(); }))
        << "the filter host outlived the service\n" << ReadAll(folder_ + "/service.out");
  }
}

// A service killed with SIGKILL leaves its filter host running and mounted;
// started again, it takes that host over, and its Ctrl+C (or SIGTERM) then
// ends the host too: no host stays to serve the folders with no engine to
// keep what is deleted there.
TEST_F(EndToEndTest, StoppingAServiceStartedAgainAfterAKillStopsTheHostItTookOver) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    StartService();
    ASSERT_FALSE(testing::WaitForServedVolume().empty()) << ReadAll(folder_ + "/service.out");
    ASSERT_TRUE(WaitFor([&] { return PortHost() > 0 && Mounted(); })) << ReadAll(folder_ + "/service.out");
    const pid_t host = PortHost();
    EXPECT_EQ(StopService(SIGKILL), 128 + SIGKILL);
    EXPECT_TRUE(Mounted()) << "the host went with the killed service";

    StartService();
    ASSERT_FALSE(testing::WaitForServedVolume().empty()) << ReadAll(folder_ + "/service.out");
    ASSERT_EQ(PortHost(), host) << "the service started a host of its own\n" << ReadAll(folder_ + "/service.out");
    EXPECT_EQ(StopService(signal), 0) << ReadAll(folder_ + "/service.out");
    EXPECT_TRUE(WaitFor([&] { return HostPids().empty() && !Mounted(); }))
        << "the host taken over outlived the service\n" << ReadAll(folder_ + "/service.out");
  }
}

// A machine on which only the covered folders were configured: nothing of
// the system's own folders exists before the first start.
class FreshSystemTest : public EndToEndTest {
 protected:
  void PrepareSystem() override {
    setenv("ZOV_ROOT", (folder_ + "/system").c_str(), 1);
    ASSERT_TRUE(platform::RegisterCoveredRoot(root_).ok());
  }
};

// The first start: a delete made the moment the mount appears is kept, in
// the intake's first pass, and no error is logged where nothing failed.
TEST_F(FreshSystemTest, AFirstStartKeepsADeleteMadeAsTheMountAppearsAndLogsNoFalseErrors) {
  const std::string first = root_ + "/alice/first.txt";
  std::ofstream(first) << "made before the first start\n";
  ASSERT_EQ(chown(first.c_str(), kAlice, kUsers), 0);
  ASSERT_FALSE(fs::exists(platform::DataFolder()));
  StartService();
  ASSERT_TRUE(zov::testing::WaitFor([&] { return Mounted(); }, 60s, 1ms)) << ReadAll(folder_ + "/service.out");
  ASSERT_EQ(AsUser(kAlice, [&] { return Shell("rm " + first); }), "");

  const std::string volume = testing::WaitForServedVolume();
  ASSERT_FALSE(volume.empty()) << ReadAll(folder_ + "/service.out");
  std::string failure;
  EXPECT_TRUE(WaitFor([&] {
    for (const auto& item : Items(volume, "/alice/", &failure)) {
      if (item.FileName == "first.txt") return true;
    }
    return false;
  })) << "the delete made as the mount appeared was not kept " << failure;

  const std::string hostOutput = ReadAll(folder_ + "/service.out");
  EXPECT_EQ(hostOutput.find("could not be kept"), std::string::npos) << hostOutput;
  const std::string log = ReadAll(platform::LogFolder() + "/Debug.log");
  EXPECT_EQ(log.find("Error creating folder tree"), std::string::npos) << log;
  struct stat data {};
  ASSERT_EQ(lstat(platform::DataFolder().c_str(), &data), 0);
  EXPECT_EQ(data.st_uid, 0u);
  EXPECT_EQ(data.st_mode & 07777, 0755u);
  EXPECT_EQ(StopService(SIGINT), 0) << hostOutput;
}

}  // namespace
}  // namespace zov::test

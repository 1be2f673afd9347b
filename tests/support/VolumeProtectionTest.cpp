// What administrators are told about the volumes: with the real filter host
// started by the engine, a covered root on a file system the host refuses
// (tmpfs) is reported with the host's reason in the engine's log, as a
// journal event and in the service manager's status line, once; a temporary
// bin that stops being root's leaves its volume unprotected, said once, and
// mended it is "protected again".
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "BinStore/BinSettings.h"
#include "Utils/Logger.h"
#include "platform/CoveredRoots.h"
#include "platform/Places.h"
#include "platform/UnixSocket.h"
#include "support/FilterPortClient.h"
#include "support/ProcessFilters.h"
#include "support/VolumeProtection.h"
#include "tests/fixtures/FileContents.h"
#include "tests/fixtures/StandardErrorCapture.h"
#include "tests/fixtures/WaitFor.h"
#include "tests/support/EngineFixture.h"

namespace zov {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using zov::testing::CountOf;

// The service manager's end of sd_notify: a datagram socket of the test's
// own, named by NOTIFY_SOCKET while it lives. Keeps the last STATUS text.
class StatusListener {
 public:
  explicit StatusListener(const std::string& path) : path_(path) {
    socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound_ = socket_ >= 0 && ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (bound_) setenv("NOTIFY_SOCKET", path.c_str(), 1);
  }
  ~StatusListener() {
    unsetenv("NOTIFY_SOCKET");
    if (socket_ >= 0) ::close(socket_);
    ::unlink(path_.c_str());
  }
  bool Bound() const { return bound_; }
  // The last STATUS received so far.
  const std::string& Status() {
    char message[4096];
    for (ssize_t got; (got = ::recv(socket_, message, sizeof message, 0)) > 0;) {
      const std::string text(message, static_cast<size_t>(got));
      const size_t at = text.rfind("STATUS=");
      if (at == std::string::npos) continue;
      status_ = text.substr(at + 7, text.find('\n', at) - at - 7);
    }
    return status_;
  }

 private:
  std::string path_;
  int socket_ = -1;
  bool bound_ = false;
  std::string status_;
};

// The engine echoes its events on standard error where there is no journal,
// and the host it starts writes its trace there.
using zov::testing::StandardErrorCapture;

// Whatever a test does, the host its engine started is stopped cleanly, so
// its mounts go before the folders.
struct StopHost {
  std::unique_ptr<EngineWorker>& worker;
  CFilterPortClient& client;
  ~StopHost() {
    if (worker) worker->Stop();
    client.Disconnect();
    (void)client.UnloadDriver();
    zov::testing::WaitFor([] { return !fs::exists(platform::FilterPortPath()); }, 30s);
  }
};

class VolumeProtectionTest : public testing_engine::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped()) return;
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/fuse is missing or not usable";
    built_ = (fs::read_symlink("/proc/self/exe").parent_path() / "ZOVFlt").string();
    if (!fs::exists(built_)) GTEST_SKIP() << "the filter host program ZOVFlt is not built";
    fs::copy_file(built_, programFolder_ + "/ZOVFlt");
    fs::create_directories(platform::RuntimeFolder());
    refusedRoot_ = top_ + "/roots/T";
    fs::create_directories(refusedRoot_);
    if (mount("tmpfs", refusedRoot_.c_str(), "tmpfs", 0, "mode=0755") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs at " << refusedRoot_ << " (needs the right to mount)";
    }
    mounted_ = true;
    ASSERT_TRUE(platform::RegisterCoveredRoot(refusedRoot_).ok());
    CBinSettings settings;
    ASSERT_TRUE(settings.SetGlobalValue(kProcessFiltersInterval_Sec, "1").ok());
  }
  void TearDown() override {
    if (mounted_) umount2(refusedRoot_.c_str(), MNT_DETACH);
    if (!innerMount_.empty()) umount2(innerMount_.c_str(), MNT_DETACH);
    EngineTest::TearDown();
  }

  std::string built_;
  std::string refusedRoot_;
  bool mounted_ = false;
  std::string innerMount_;  // a file system mounted below a covered root, "" for none
};

TEST_F(VolumeProtectionTest, RefusedRootAndUnsafeTemporaryBinAreToldOnceInLogEventsAndStatus) {
  StatusListener listener(top_ + "/notify");
  ASSERT_TRUE(listener.Bound());
  ASSERT_TRUE(StartLogger(top_ + "/Debug.log", kLogError));
  const std::string logPath = CurrentLogPath();
  std::string events;
  {
    StandardErrorCapture capture(top_ + "/stderr");
    CFilterPortClient::Options options;
    options.useSystemd = false;
    CFilterPortClient client(options);
    // The engine's configuration worker starts the host, connects and looks
    // at the volumes.
    std::unique_ptr<EngineWorker> worker = StartProcessFiltersWorker(client);
    ASSERT_NE(worker, nullptr);
    StopHost stopHost{worker, client};

    const std::string refusedReason =
        refusedRoot_ + " (the filter host refused it: its file system (tmpfs) is not one the filter covers";
    EXPECT_TRUE(zov::testing::WaitFor(
        [&] {
          return listener.Status().rfind("Protecting 2 of 3 volumes; not protected: " + refusedReason, 0) == 0;
        },
        60s, 50ms))
        << listener.Status();

    // The temporary bin of R0 is given to a user: R0 is no longer protected.
    const std::string tempBin = TempBin(0);
    ASSERT_EQ(chown(tempBin.c_str(), 65534, 65534), 0);
    EXPECT_TRUE(zov::testing::WaitFor(
        [&] {
          return listener.Status() == "Protecting 1 of 3 volumes; not protected: " + roots_[0] +
                                          " (a bin folder is not root's own: " + tempBin +
                                          " does not belong to root); " + refusedReason +
                                          " (ext4, xfs, btrfs, f2fs))";
        },
        60s, 50ms))
        << listener.Status();
    ASSERT_EQ(chown(tempBin.c_str(), 0, 0), 0);
    EXPECT_TRUE(zov::testing::WaitFor(
        [&] { return listener.Status().rfind("Protecting 2 of 3 volumes;", 0) == 0; }, 60s, 50ms))
        << listener.Status();
    worker->Stop();
    worker.reset();
    events = capture.Text();
  }
  StopLogger();
  const std::string log = zov::testing::ReadAll(logPath);

  // The host's own reason, in the engine's log and the journal, once.
  const std::string refused = refusedRoot_ + " is not protected: the filter host refused it: its file system (tmpfs)";
  EXPECT_EQ(CountOf(log, refused), 1u) << log;
  EXPECT_EQ(CountOf(events, "event 0x80000010: " + refused), 1u) << events;
  const std::string unsafe = roots_[0] + " is not protected: a bin folder is not root's own";
  EXPECT_EQ(CountOf(log, unsafe), 1u) << log;
  EXPECT_EQ(CountOf(events, "event 0x80000010: " + unsafe), 1u) << events;
  EXPECT_EQ(CountOf(log, roots_[0] + " is protected again"), 1u) << log;
  EXPECT_EQ(CountOf(events, "event 0x40000011: " + roots_[0] + " is protected again"), 1u) << events;
  // The host said it too, on the standard error it shares with the engine.
  const size_t hostLine = events.find("not attached to " + refusedRoot_ + ": ");
  ASSERT_NE(hostLine, std::string::npos) << events;
  EXPECT_NE(events.find("its file system (tmpfs)", hostLine), std::string::npos) << events;
}

// A file system mounted below a covered root (as a btrfs subvolume is a
// device of its own) keeps nothing: once the host meets it, the status line
// names it, while the root stays protected.
TEST_F(VolumeProtectionTest, AFolderOnAnotherFileSystemBelowACoveredRootIsNamedInTheStatus) {
  innerMount_ = roots_[1] + "/other";
  fs::create_directories(innerMount_);
  ASSERT_EQ(mount("tmpfs", innerMount_.c_str(), "tmpfs", 0, "mode=0755"), 0);
  StatusListener listener(top_ + "/notify");
  ASSERT_TRUE(listener.Bound());
  CFilterPortClient::Options options;
  options.useSystemd = false;
  CFilterPortClient client(options);
  std::unique_ptr<EngineWorker> worker = StartProcessFiltersWorker(client);
  ASSERT_NE(worker, nullptr);
  StopHost stopHost{worker, client};
  EXPECT_TRUE(zov::testing::WaitFor(
      [&] { return listener.Status().rfind("Protecting 2 of 3 volumes; not protected: " + refusedRoot_, 0) == 0; },
      60s, 50ms))
      << listener.Status();

  // The root is protected, so the host's mount is on it: the host meets the
  // folder at its first look-up through the mount.
  EXPECT_TRUE(fs::is_directory(innerMount_));
  const std::string notKept = "; not kept: " + innerMount_ + " (on another file system or btrfs subvolume)";
  EXPECT_TRUE(zov::testing::WaitFor(
      [&] {
        const std::string& status = listener.Status();
        return status.rfind("Protecting 2 of 3 volumes;", 0) == 0 && status.size() > notKept.size() &&
               status.compare(status.size() - notKept.size(), notKept.size(), notKept) == 0;
      },
      60s, 50ms))
      << listener.Status();
}

// The status line names how many volumes are protected and why each other
// one is not; a long list is cut, the log names them all.
TEST(ProtectionStatusTextTest, CountsAndReasons) {
  const VolumeProtectionState covered{"/a", true, "", {}};
  const VolumeProtectionState refused{"/t", false, "the filter host refused it: tmpfs", {}};
  std::vector<VolumeProtectionState> many;
  for (int i = 0; i < 7; ++i) many.push_back({"/m" + std::to_string(i), false, "why", {}});
  // Folders below protected roots where nothing is kept.
  const VolumeProtectionState withSubvolumes{"/b", true, "", {"/b/snap", "/b/home/sub"}};
  VolumeProtectionState withMany{"/c", true, "", {}};
  for (int i = 0; i < 7; ++i) withMany.foldersNotKept.push_back("/c/s" + std::to_string(i));
  struct Case {
    std::vector<VolumeProtectionState> states;
    std::string expected;
  };
  const Case cases[] = {
      {{covered}, "Protecting 1 of 1 volume"},
      {{covered, refused}, "Protecting 1 of 2 volumes; not protected: /t (the filter host refused it: tmpfs)"},
      {many,
       "Protecting 0 of 7 volumes; not protected: /m0 (why); /m1 (why); /m2 (why); /m3 (why); /m4 (why); and 2 more"},
      {{covered, withSubvolumes, refused},
       "Protecting 2 of 3 volumes; not protected: /t (the filter host refused it: tmpfs); not kept: /b/snap, "
       "/b/home/sub (on another file system or btrfs subvolume)"},
      {{withMany},
       "Protecting 1 of 1 volume; not kept: /c/s0, /c/s1, /c/s2, /c/s3, /c/s4 and 2 more (on another file system or "
       "btrfs subvolume)"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProtectionStatusText(c.states), c.expected);
  EXPECT_EQ(ProtectionStatusText({}).rfind("No volumes configured in ", 0), 0u);
}

}  // namespace
}  // namespace zov

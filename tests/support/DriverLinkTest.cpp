// The engine's link to the filter host: message bytes and answers through a
// real port, time-outs, reconnecting after the host restarts, starting the
// real host program, and the driver configuration pass.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>

#include "BinStore/BinSettings.h"
#include "Utils/Logger.h"
#include "platform/Places.h"
#include "platform/ServiceControl.h"
#include "platform/Text.h"
#include "platform/UnixSocket.h"
#include "platform/filter/FilterPort.h"
#include "support/FilterPortClient.h"
#include "support/ProcessFilters.h"
#include "tests/fixtures/FileContents.h"
#include "tests/fixtures/WaitFor.h"
#include "tests/support/EngineFixture.h"

namespace zov {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A host program started by a test is stopped cleanly at the end of the
// scope, so its mounts are gone before the test's folders.
struct HostStoppedAtScopeEnd {
  CFilterPortClient::Options options;
  ~HostStoppedAtScopeEnd() {
    CFilterPortClient client(options);
    (void)client.UnloadDriver();  // at the end of a test, whatever it answers
    zov::testing::WaitFor([] { return !fs::exists(platform::FilterPortPath()); }, 10s);
  }
};

// A filter host's port that records what arrives and answers as told.
class FakeHost {
 public:
  explicit FakeHost(std::string path) : path_(std::move(path)) { Open(); }
  void Open() {
    platform::filter::FilterPort::Callbacks callbacks;
    callbacks.message = [this](std::string_view message) {
      std::unique_lock<std::mutex> guard(lock_);
      messages_.emplace_back(message);
      // A stalled host answers once the test lets it (at the latest after a
      // minute, so a client that never times out fails the test, not hangs it).
      unstalled_.wait_for(guard, 60s, [this] { return !stall_; });
      return answer_.load();
    };
    callbacks.disconnect = [this] { ++disconnects_; };
    auto port = platform::filter::FilterPort::Create(path_, std::move(callbacks));
    ASSERT_TRUE(port.ok()) << port.status().ToString();
    port_ = std::move(*port);
  }
  void Close() { port_.reset(); }
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> guard(lock_);
    return messages_;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    messages_.clear();
  }
  // While stalled, a message is answered only after Unstall.
  void Stall() {
    std::lock_guard<std::mutex> guard(lock_);
    stall_ = true;
  }
  void Unstall() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stall_ = false;
    }
    unstalled_.notify_all();
  }
  // Clients the port has seen go.
  int Disconnects() const { return disconnects_.load(); }
  std::atomic<uint32_t> answer_{0};

 private:
  std::string path_;
  std::mutex lock_;
  std::condition_variable unstalled_;
  bool stall_ = false;
  std::atomic<int> disconnects_{0};
  std::vector<std::string> messages_;
  std::unique_ptr<platform::filter::FilterPort> port_;
};

class DriverLinkTest : public testing_engine::EngineTest {
 protected:
  CFilterPortClient::Options ClientOptions() {
    CFilterPortClient::Options options;
    options.portPath = platform::FilterPortPath();
    options.useSystemd = false;
    options.sendTimeout = 500ms;
    return options;
  }
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped()) return;
    fs::create_directories(platform::RuntimeFolder());
  }
};

TEST_F(DriverLinkTest, MessagesAndAnswersThroughThePort) {
  FakeHost host(platform::FilterPortPath());
  CFilterPortClient client(ClientOptions());
  const std::u16string none;
  EXPECT_EQ(client.SendCommand(PortCommand::SetInclusionFilter, 0, &none), 0x80070006u) << "not connected";
  ASSERT_EQ(client.Connect(), kHResultOk);

  const std::u16string ab = u"AB;";
  EXPECT_EQ(client.SendCommand(PortCommand::SetInclusionFilter, 0, &ab), kHResultOk);
  EXPECT_EQ(client.SendCommand(PortCommand::SetExclusionFilter, 0, &none), kHResultOk);
  EXPECT_EQ(client.SendCommand(PortCommand::SetMaxVersionedFileSize, 0x0102030405060708ull, nullptr), kHResultOk);
  const std::vector<std::string> messages = host.Messages();
  ASSERT_EQ(messages.size(), 3u);
  // Command at 0, reserved zero, value at 8, text at 16 with its NUL, and
  // the 8 reserved bytes at the end zero.
  auto bytes = [](std::initializer_list<int> values) {
    std::string out;
    for (int value : values) out += static_cast<char>(value);
    return out;
  };
  const std::string zeros8(8, '\0');
  EXPECT_EQ(messages[0], bytes({1, 0, 0, 0xBB}) + std::string(4, '\0') + zeros8 + bytes({'A', 0, 'B', 0, ';', 0, 0, 0}) + zeros8);
  EXPECT_EQ(messages[1], bytes({2, 0, 0, 0xBB}) + std::string(4, '\0') + zeros8 + bytes({0, 0}) + zeros8);
  EXPECT_EQ(messages[2], bytes({4, 0, 0, 0xBB}) + std::string(4, '\0') + bytes({8, 7, 6, 5, 4, 3, 2, 1}) + zeros8);

  // The host's refusals come back as HRESULTs; the link stays up.
  for (uint32_t status : {0xC000000Du, 0xC0000022u}) {
    host.answer_ = status;
    EXPECT_EQ(client.SendCommand(PortCommand::SetMaxDeletedFileSize, 1, nullptr), status | 0x10000000u);
    EXPECT_TRUE(client.IsConnected());
  }
}

TEST_F(DriverLinkTest, ConnectOutcomes) {
  CFilterPortClient client(ClientOptions());
  EXPECT_EQ(client.Connect(), 0x80070002u) << "no port";
  EXPECT_FALSE(client.IsConnected());
  FakeHost host(platform::FilterPortPath());
  ASSERT_EQ(client.Connect(), kHResultOk);
  CFilterPortClient second(ClientOptions());
  EXPECT_EQ(second.Connect(), 0xD0000246u) << "one client at a time";
  EXPECT_FALSE(second.IsConnected());
}

TEST_F(DriverLinkTest, StalledHostTimesOutAndARestartedHostIsReconnected) {
  auto host = std::make_unique<FakeHost>(platform::FilterPortPath());
  CFilterPortClient client(ClientOptions());
  ASSERT_EQ(client.Connect(), kHResultOk);
  host->Stall();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.SendCommand(PortCommand::SetMaxDeletedFileSize, 1, nullptr), 0x800705B4u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms);
  EXPECT_FALSE(client.IsConnected()) << "a timed-out link is dropped";
  // The host finishes the stalled frame and lets the dropped client go.
  host->Unstall();
  ASSERT_TRUE(zov::testing::WaitFor([&] { return host->Disconnects() == 1; }, 60s));

  ASSERT_EQ(client.Reconnect(), kHResultOk);
  host.reset();  // the host dies...
  EXPECT_TRUE(HResultFailed(client.SendCommand(PortCommand::SetMaxDeletedFileSize, 1, nullptr)));
  EXPECT_FALSE(client.IsConnected());
  host = std::make_unique<FakeHost>(platform::FilterPortPath());  // ...and is restarted
  ASSERT_EQ(client.Reconnect(), kHResultOk);
  EXPECT_EQ(client.SendCommand(PortCommand::SetMaxDeletedFileSize, 7, nullptr), kHResultOk);
}

TEST_F(DriverLinkTest, LoadStartsTheHostProgramOnceAndUnloadStopsIt) {
  // The built host lies beside the test program.
  const std::string built = (fs::read_symlink("/proc/self/exe").parent_path() / "ZOVFlt").string();
  if (!fs::exists(built)) GTEST_SKIP() << "the filter host program ZOVFlt is not built";
  fs::copy_file(built, programFolder_ + "/ZOVFlt");
  CFilterPortClient client(ClientOptions());
  // Whatever happens below, the started host does not outlive the test.
  struct KillHost {
    ~KillHost() {
      auto probe = platform::ConnectUnixSocket(platform::FilterPortPath(), 500ms);
      if (!probe.ok()) return;
      auto peer = platform::SocketPeerCredentials(probe->get());
      if (peer.ok() && peer->pid > 0) kill(peer->pid, SIGKILL);
    }
  } killHost;
  ASSERT_EQ(client.LoadDriver(), kHResultOk);
  EXPECT_EQ(client.LoadDriver(), kHResultServiceAlreadyRunning);
  ASSERT_EQ(client.Connect(), kHResultOk);
  const std::u16string text = u"";
  EXPECT_EQ(client.SendCommand(PortCommand::SetInclusionFilter, 0, &text), kHResultOk);
  client.Disconnect();
  EXPECT_EQ(client.UnloadDriver(), kHResultOk);
  EXPECT_TRUE(zov::testing::WaitFor([] { return !fs::exists(platform::FilterPortPath()); }, 5s))
      << "the host ended and removed its port";
}

// The host program reports to its starter when its folders are mounted and
// its port is open, and reports a failed start at once (here a second host,
// refused while the first runs).
TEST_F(DriverLinkTest, TheHostProgramReportsReadinessAndAFailedStartToItsStarter) {
  const std::string built = (fs::read_symlink("/proc/self/exe").parent_path() / "ZOVFlt").string();
  if (!fs::exists(built)) GTEST_SKIP() << "the filter host program ZOVFlt is not built";
  const HostStoppedAtScopeEnd stopHost{ClientOptions()};
  const auto always = [] { return true; };
  auto first = platform::ReadinessSocket::Create(top_ + "/first.notify");
  ASSERT_TRUE(first.ok()) << first.status().ToString();
  ASSERT_TRUE(platform::SpawnDaemon(built, {}, {first->EnvironmentEntry()}).ok());
  const Status ready = first->WaitForReady(60s, always);
  EXPECT_TRUE(ready.ok()) << ready.ToString();
  EXPECT_TRUE(platform::ConnectUnixSocket(platform::FilterPortPath(), 500ms).ok()) << "ready before its port";

  auto second = platform::ReadinessSocket::Create(top_ + "/second.notify");
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(platform::SpawnDaemon(built, {}, {second->EnvironmentEntry()}).ok());
  const Status refused = second->WaitForReady(60s, always);
  EXPECT_FALSE(refused.ok());
  EXPECT_NE(refused.code(), win32::kServiceRequestTimeout) << "the failure was not reported: " << refused.ToString();
}

// A host found running at a load becomes the client's own (to be stopped
// at the engine's end) when it was started for an engine, as an engine
// killed before its stop leaves it; a host started by hand is left alone.
TEST_F(DriverLinkTest, AHostFoundRunningIsTheClientsOwnOnlyWhenStartedForAnEngine) {
  const std::string built = (fs::read_symlink("/proc/self/exe").parent_path() / "ZOVFlt").string();
  if (!fs::exists(built)) GTEST_SKIP() << "the filter host program ZOVFlt is not built";
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    bool owned;
  } cases[] = {{"started by hand", {}, false}, {"started for an engine", {"--await-engine"}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const HostStoppedAtScopeEnd stopHost{ClientOptions()};
    auto readiness = platform::ReadinessSocket::Create(top_ + "/host.notify");
    ASSERT_TRUE(readiness.ok()) << readiness.status().ToString();
    ASSERT_TRUE(platform::SpawnDaemon(built, c.arguments, {readiness->EnvironmentEntry()}).ok());
    const Status ready = readiness->WaitForReady(60s, [] { return true; });
    ASSERT_TRUE(ready.ok()) << ready.ToString();

    CFilterPortClient client(ClientOptions());
    EXPECT_EQ(client.LoadDriver(), kHResultServiceAlreadyRunning);
    EXPECT_EQ(client.OwnsHost(), c.owned);
  }
}

TEST_F(DriverLinkTest, ConfigurationPassSendsFiveMessagesInOrder) {
  FakeHost host(platform::FilterPortPath());
  CFilterPortClient client(ClientOptions());
  ASSERT_EQ(client.Connect(), kHResultOk);
  CBinSettings settings;
  // Volume 1 is disabled; volume 0 has an entry holding the list separator.
  ASSERT_TRUE(settings.SetBinEnabled(Volume(1).VolumePath, false).ok());
  std::vector<std::string> unused;
  ASSERT_TRUE(settings.GetExcludedFolders(Volume(0), unused, false).ok());
  ASSERT_TRUE(settings.SetExcludedFolders(Volume(0).VolumePath, {"a;*", "docs/private"}).ok());
  ASSERT_TRUE(settings.SetGlobalValue(kMaxVersionedFileSize, "4096").ok());
  fs::remove_all(TempBin(1));  // made again by the pass, although disabled

  SendFilterConfiguration(client);
  const std::vector<std::string> messages = host.Messages();
  ASSERT_EQ(messages.size(), 5u);
  auto text = [](const std::string& message) {
    return *platform::Utf16ToUtf8(*platform::LittleEndianBytesToUtf16(message.substr(16, message.size() - 26)));
  };
  auto command = [](const std::string& message) { return static_cast<uint8_t>(message[0]); };
  const std::string& root = roots_[0];
  EXPECT_EQ(command(messages[0]), 2);
  EXPECT_EQ(text(messages[0]), root + "/a\\;*;" + root + "/docs/private;");
  EXPECT_EQ(command(messages[1]), 1);
  EXPECT_EQ(text(messages[1]), root + "/docs;");
  EXPECT_EQ(command(messages[2]), 3);
  EXPECT_EQ(text(messages[2]), root + "/*.txt;");
  EXPECT_EQ(command(messages[3]), 4);
  EXPECT_EQ(messages[3].substr(8, 8), std::string("\x00\x10", 2) + std::string(6, '\0'));
  EXPECT_EQ(command(messages[4]), 5);
  EXPECT_EQ(messages[4].substr(8, 8), std::string(4, '\0') + "\x19" + std::string(3, '\0'));  // 100 GiB
  EXPECT_TRUE(fs::is_directory(TempBin(1)));

  // All volumes disabled: empty lists are still sent and empty the host's.
  ASSERT_TRUE(settings.SetBinEnabled(Volume(0).VolumePath, false).ok());
  host.Clear();
  SendFilterConfiguration(client);
  ASSERT_EQ(host.Messages().size(), 5u);
  EXPECT_EQ(host.Messages()[1].size(), 26u);
}

TEST(PatternListTextTest, EntriesThatWouldBreakTheListAreLeftOut) {
  const std::vector<std::string> roots = {"/srv/a", "/srv/st*r", "/srv/semi;colon"};
  EXPECT_EQ(BuildPatternListText({"/srv/a/docs", "", "/srv/a/", "/srv/st*r/x", "/elsewhere/x", "/srv/a/b\\;c",
                                  "/srv/semi\\;colon/d", std::string("/srv/a/cut\0/x", 13)},
                                 roots),
            "/srv/a/docs;/srv/a/b\\;c;/srv/semi\\;colon/d;");
  EXPECT_EQ(BuildPatternListText({}, roots), "");
}

TEST_F(DriverLinkTest, WorkerReconnectsAndStopsPromptly) {
  CBinSettings settings;
  ASSERT_TRUE(settings.SetGlobalValue(kProcessFiltersInterval_Sec, "1").ok());
  CFilterPortClient client(ClientOptions());
  ASSERT_TRUE(StartLogger(top_ + "/link.log", kLogError));
  const std::string log = CurrentLogPath();
  std::unique_ptr<EngineWorker> worker = StartProcessFiltersWorker(client);  // no host yet
  ASSERT_NE(worker, nullptr);
  // The worker has found no host before one comes.
  ASSERT_TRUE(zov::testing::WaitFor(
      [&] { return zov::testing::ReadAll(log).find("Error connecting to communication port") != std::string::npos; }, 60s));
  FakeHost host(platform::FilterPortPath());
  EXPECT_TRUE(zov::testing::WaitFor([&] { return host.Messages().size() >= 5; }, 6s))
      << "the started host got its configuration";
  const auto start = std::chrono::steady_clock::now();
  worker->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_TRUE(worker->Finished());
}

// A host that goes is noticed from the link within seconds, not at the next
// configuration pass (here ten minutes away), and the host that comes back
// is sent the configuration at once.
TEST_F(DriverLinkTest, AHostThatGoesIsNoticedAndTheNextOneConfiguredWithinSeconds) {
  CBinSettings settings;
  ASSERT_TRUE(settings.SetGlobalValue(kProcessFiltersInterval_Sec, "600").ok());
  auto host = std::make_unique<FakeHost>(platform::FilterPortPath());
  CFilterPortClient client(ClientOptions());
  std::unique_ptr<EngineWorker> worker = StartProcessFiltersWorker(client);
  ASSERT_NE(worker, nullptr);
  ASSERT_TRUE(zov::testing::WaitFor([&] { return host->Messages().size() >= 5; }, 10s));
  host.reset();  // the host dies...
  host = std::make_unique<FakeHost>(platform::FilterPortPath());  // ...and its successor starts
  EXPECT_TRUE(zov::testing::WaitFor([&] { return host->Messages().size() >= 5; }, 20s))
      << "the new host was not configured before the next pass";
  worker->Stop();
}

// The host program killed under a running engine is started again by the
// engine and connected.
TEST_F(DriverLinkTest, AKilledHostProgramIsStartedAgainAndConnected) {
  const std::string built = (fs::read_symlink("/proc/self/exe").parent_path() / "ZOVFlt").string();
  if (!fs::exists(built)) GTEST_SKIP() << "the filter host program ZOVFlt is not built";
  fs::copy_file(built, programFolder_ + "/ZOVFlt");
  CBinSettings settings;
  ASSERT_TRUE(settings.SetGlobalValue(kProcessFiltersInterval_Sec, "600").ok());
  // The pid serving the port; 0 when none does.
  auto hostPid = [] {
    auto probe = platform::ConnectUnixSocket(platform::FilterPortPath(), 500ms);
    if (!probe.ok()) return 0;
    auto peer = platform::SocketPeerCredentials(probe->get());
    return peer.ok() ? static_cast<int>(peer->pid) : 0;
  };
  struct KillHost {
    std::function<int()> pid;
    ~KillHost() {
      if (int host = pid(); host > 0) kill(host, SIGKILL);
    }
  } killHost{hostPid};
  CFilterPortClient client(ClientOptions());
  std::unique_ptr<EngineWorker> worker = StartProcessFiltersWorker(client);
  ASSERT_NE(worker, nullptr);
  int first = 0;
  ASSERT_TRUE(zov::testing::WaitFor([&] { return (first = hostPid()) > 0; }, 20s)) << "the host was never started";
  ASSERT_EQ(kill(first, SIGKILL), 0);
  int second = 0;
  EXPECT_TRUE(zov::testing::WaitFor([&] { return (second = hostPid()) > 0 && second != first; }, 20s))
      << "the killed host was not started again";
  worker->Stop();
  client.Disconnect();
  EXPECT_EQ(client.UnloadDriver(), kHResultOk);  // a clean stop takes its mounts with it
  EXPECT_TRUE(zov::testing::WaitFor([] { return !fs::exists(platform::FilterPortPath()); }, 10s));
}

// Sends `report` to the notification socket at `path`, as a host does.
void ReportTo(const std::string& path, const std::string& report) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(socket, 0);
  const ssize_t sent = sendto(socket, report.data(), report.size(), 0, reinterpret_cast<sockaddr*>(&address),
                              sizeof address);
  close(socket);
  ASSERT_EQ(sent, static_cast<ssize_t>(report.size())) << path;
}

// Two starts of the host at once (the engine starting it again while a tool
// asks for it too) each hear only the host they started: a report meant for
// one never reaches the other, and neither takes the other's socket away.
TEST_F(DriverLinkTest, TwoStartsAtOnceEachHearOnlyTheHostTheyStarted) {
  // A stand-in host: it notes where it would report, then stays, reporting
  // nothing, until the test lets it end.
  const std::string reportPaths = top_ + "/report-paths", letEnd = top_ + "/let-hosts-end";
  std::ofstream(programFolder_ + "/ZOVFlt") << "#!/bin/sh\necho \"$NOTIFY_SOCKET\" >> " << reportPaths
                                            << "\nwhile [ ! -e " << letEnd << " ]; do sleep 0.05; done\n";
  fs::permissions(programFolder_ + "/ZOVFlt", fs::perms::owner_all);
  const auto notedPaths = [&] {
    std::vector<std::string> paths;
    std::ifstream file(reportPaths);
    for (std::string line; std::getline(file, line);) paths.push_back(line);
    return paths;
  };
  CFilterPortClient first(ClientOptions()), second(ClientOptions());
  std::future<HResult> firstStart, secondStart;
  struct LetHostsEnd {
    std::string path;
    ~LetHostsEnd() { std::ofstream(path).close(); }  // before the starts are waited for
  } letHostsEnd{letEnd};

  firstStart = std::async(std::launch::async, [&] { return first.LoadDriver(); });
  ASSERT_TRUE(zov::testing::WaitFor([&] { return notedPaths().size() == 1; }, 30s)) << "the first host never ran";
  secondStart = std::async(std::launch::async, [&] { return second.LoadDriver(); });
  ASSERT_TRUE(zov::testing::WaitFor([&] { return notedPaths().size() == 2; }, 30s)) << "the second host never ran";
  const std::vector<std::string> paths = notedPaths();
  EXPECT_NE(paths[0], paths[1]) << "both hosts report to one socket";

  // The first host reports that it could not start: the first start ends
  // with that failure, and the second goes on waiting for its own host.
  ReportTo(paths[0], "ERRNO=13\n");  // EACCES
  const bool firstEnded =
      zov::testing::WaitFor([&] { return firstStart.wait_for(0s) == std::future_status::ready; }, 30s);
  EXPECT_EQ(secondStart.wait_for(0s), std::future_status::timeout) << "the second start heard the first host";
  std::ofstream(letEnd).close();
  ASSERT_TRUE(firstEnded) << "the first start never heard its host";
  EXPECT_EQ(firstStart.get(), HResultFromWin32(win32::kAccessDenied));
  EXPECT_EQ(secondStart.get(), HResultFromWin32(win32::kServiceRequestTimeout)) << "its host ended unreported";
}

}  // namespace
}  // namespace zov

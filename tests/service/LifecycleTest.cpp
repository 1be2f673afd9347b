// A run of the service program from start to stop, with real signals and a
// real notification socket in place of systemd, over the stand-in engine.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "StandInEngine.h"
#include "service/MyService.h"
#include "tests/fixtures/TempRoot.h"
#include "tests/fixtures/WaitFor.h"

namespace zov::test {
namespace {

using namespace std::chrono_literals;

// A notification socket as systemd offers one, and the program started with
// it (or in a console run) in a child process.
class ServiceRun {
 public:
  // With `holdBegin` the engine's start lasts until ReleaseBegin.
  ServiceRun(const std::string& folder, std::vector<std::string> arguments, bool underSystemd,
             bool holdBegin = false)
      : errPath_(folder + "/err-" + std::to_string(++count_)) {
    const std::string socketPath = folder + "/notify-" + std::to_string(count_);
    socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int gate[2] = {-1, -1};
    if (holdBegin && pipe(gate) != 0) gate[0] = gate[1] = -1;
    gBeginGate = gate[0];
    child_ = fork();
    if (child_ == 0) {
      if (gate[1] >= 0) close(gate[1]);
      if (!freopen(errPath_.c_str(), "w", stderr) || !freopen("/dev/null", "w", stdout)) _exit(120);
      if (underSystemd) {
        setenv("NOTIFY_SOCKET", socketPath.c_str(), 1);
        setenv("INVOCATION_ID", "0123456789abcdef0123456789abcdef", 1);
      } else {
        unsetenv("NOTIFY_SOCKET");
        unsetenv("INVOCATION_ID");
      }
      std::vector<char*> argv{const_cast<char*>("ZOVFltSvc")};
      for (auto& a : arguments) argv.push_back(a.data());
      argv.push_back(nullptr);
      int code = ZOVFltSvcMain(static_cast<int>(argv.size() - 1), argv.data());
      fflush(stderr);
      _exit(code);
    }
    if (gate[0] >= 0) close(gate[0]);
    gBeginGate = -1;
    beginGate_ = gate[1];
  }
  ~ServiceRun() {
    ReleaseBegin();
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    close(socket_);
  }

  // The next status report, or "" after `patience`.
  std::string NextStatus(std::chrono::milliseconds patience = 10s) {
    timeval timeout{static_cast<time_t>(patience.count() / 1000), static_cast<suseconds_t>(patience.count() % 1000 * 1000)};
    setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char buffer[1024];
    ssize_t got = recv(socket_, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
  }
  // The report that starts with `prefix`, skipping time-out extensions; ""
  // when none came.
  std::string WaitForReport(const std::string& prefix) {
    for (std::string status = NextStatus(); !status.empty(); status = NextStatus()) {
      if (status.rfind(prefix, 0) == 0) return status;
    }
    return std::string();
  }
  bool WaitForStatus(const std::string& prefix) { return !WaitForReport(prefix).empty(); }
  void ReleaseBegin() {
    if (beginGate_ >= 0) close(beginGate_);
    beginGate_ = -1;
  }
  void Signal(int signal) { kill(child_, signal); }
  int Wait() {
    int status = 0;
    waitpid(child_, &status, 0);
    child_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Output() const {
    std::stringstream text;
    text << std::ifstream(errPath_).rdbuf();
    return text.str();
  }

 private:
  static inline int count_ = 0;
  std::string errPath_;
  int socket_ = -1;
  int beginGate_ = -1;  // write end of the pipe the engine's start waits on
  pid_t child_ = -1;
};

const char* const kFullRun =
    "engine: begin (open files raised)\n"
    "engine: running\n"
    "ZOVFltSvc: event 0x40000001: Salvora Service is running.\n"
    "engine: end\n"
    "ZOVFltSvc: event 0x40000003: Salvora Service has stopped.\n";

TEST(ServiceLifecycle, StopRightAfterRunningStopsTheEngineBeforeTheStoppedEvent) {
  testing::TempRoot root("svc-life");
  ServiceRun run(root.Top(), {}, true);
  EXPECT_TRUE(run.WaitForStatus("STATUS=Starting\nEXTEND_TIMEOUT_USEC=2000000"));
  // No status text with it: the engine's own line (which volumes it
  // protects) is not to be replaced by a bare "Running".
  EXPECT_EQ(run.WaitForReport("READY=1"), "READY=1");
  run.Signal(SIGTERM);
  EXPECT_TRUE(run.WaitForStatus("STOPPING=1\nSTATUS=Stopping\nEXTEND_TIMEOUT_USEC=5000000"));
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_EQ(run.Output(), kFullRun);
}

TEST(ServiceLifecycle, StopWhileTheEngineStartsIsKeptAndTheLongStartIsExtended) {
  testing::TempRoot root("svc-early");
  ServiceRun run(root.Top(), {}, true, true);
  ASSERT_TRUE(run.WaitForStatus("STATUS=Starting"));
  ASSERT_TRUE(zov::testing::WaitFor([&] { return run.Output().find("engine: begin") != std::string::npos; }, 60s))
      << run.Output();
  run.Signal(SIGTERM);
  // The start outlasts its 2 s hint; the heartbeat extends it meanwhile.
  EXPECT_TRUE(run.WaitForStatus("EXTEND_TIMEOUT_USEC=2000000"));
  run.ReleaseBegin();
  EXPECT_TRUE(run.WaitForStatus("READY=1"));
  EXPECT_TRUE(run.WaitForStatus("STOPPING=1"));
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_EQ(run.Output(), kFullRun);
}

TEST(ServiceLifecycle, ConsoleRunStopsOnCtrlCAndASecondEngineIsRefused) {
  testing::TempRoot root("svc-console");
  ServiceRun first(root.Top(), {"-console"}, false);
  // Wait until the first engine runs (it holds the lock from before Begin).
  ASSERT_TRUE(zov::testing::WaitFor([&] { return first.Output().find("is running") != std::string::npos; }, 60s))
      << first.Output();
  for (bool underSystemd : {false, true}) {
    ServiceRun second(root.Top(), underSystemd ? std::vector<std::string>{} : std::vector<std::string>{"-console"},
                      underSystemd);
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_NE(second.Output().find("another engine runs"), std::string::npos) << second.Output();
    EXPECT_EQ(second.Output().find("engine: begin"), std::string::npos);
  }
  first.Signal(SIGINT);
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(first.Output(), kFullRun);
}

}  // namespace
}  // namespace zov::test

// The kernel's request-ring switch is machine-wide: hosts turn it on while
// they run and the last one to end, in whichever process and whichever way
// (stopped or killed), puts the former value back. Here against a parameter
// file and a state file of the test's own, with hosts in child processes.
#include "platform/filter/KernelRingSwitch.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <vector>

#include "driver/DriverEntry.h"
#include "tests/fixtures/TempRoot.h"
#include "tests/fixtures/WaitFor.h"

namespace zov {
namespace {

using platform::filter::KernelRingSwitch;

class KernelRingSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the state file must be root's";
    ASSERT_FALSE(temp_.Top().empty());
    files_.parameter = temp_.Top() + "/enable_uring";
    files_.state = temp_.Top() + "/run/ZOVFlt.enable_uring";
    // A killed host's guard, orphaned, becomes this process's child: the
    // test waits for it to end.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }
  void TearDown() override {
    for (auto& [name, host] : hosts_) Kill(host);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  void SetSwitch(const char* value) { std::ofstream(files_.parameter) << value << "\n"; }
  std::string Switch() {
    std::ifstream in(files_.parameter);
    std::string word;
    in >> word;
    return word;
  }

  // A filter host's share in a child process, driven through two pipes.
  struct Host {
    pid_t pid = -1;
    int commands = -1;  // to the child: 's' stop
    int replies = -1;   // from the child: '1'/'0' taken (switch on or not), 'd' given back
  };

  // Starts the hosts named in `names` at once (each waits for the others to
  // be forked before it takes its share).
  void Start(const std::string& names, bool enable) {
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    for (char name : names) {
      int commands[2], replies[2];
      ASSERT_EQ(pipe(commands), 0);
      ASSERT_EQ(pipe(replies), 0);
      const pid_t pid = fork();
      if (pid == 0) {
        close(go[1]);
        char byte;
        (void)!read(go[0], &byte, 1);  // end of file: all started
        auto share = KernelRingSwitch::Take(enable, files_);
        (void)!write(replies[1], share && share->On() ? "1" : "0", 1);
        (void)!read(commands[0], &byte, 1);
        share.reset();
        (void)!write(replies[1], "d", 1);
        _exit(0);
      }
      close(commands[0]);
      close(replies[1]);
      hosts_[name] = Host{pid, commands[1], replies[0]};
    }
    close(go[0]);
    close(go[1]);
    for (char name : names) {
      char taken = 0;
      EXPECT_EQ(read(hosts_[name].replies, &taken, 1), 1) << name << " took no share";
    }
  }

  // Stops the hosts named at once; each has given its share back on return.
  void Stop(const std::string& names) {
    for (char name : names) (void)!write(hosts_[name].commands, "s", 1);
    for (char name : names) {
      char done = 0;
      EXPECT_EQ(read(hosts_[name].replies, &done, 1), 1);
      EXPECT_EQ(done, 'd') << name << " did not give its share back";
      Reap(hosts_[name]);
      hosts_.erase(name);
    }
  }

  // Kills a host as a crash would, then waits for its guard to end.
  void Crash(char name) {
    Kill(hosts_[name]);
    hosts_.erase(name);
    const bool guardEnded =
        testing::WaitFor([] { return waitpid(-1, nullptr, WNOHANG) > 0; }, std::chrono::seconds(20));
    EXPECT_TRUE(guardEnded) << "no guard of host " << name << " ended after it";
  }

  static void Kill(Host& host) {
    if (host.pid > 0) kill(host.pid, SIGKILL);
    Reap(host);
  }
  static void Reap(Host& host) {
    if (host.pid > 0) waitpid(host.pid, nullptr, 0);
    for (int fd : {host.commands, host.replies}) {
      if (fd >= 0) close(fd);
    }
    host = Host{};
  }

  testing::TempRoot temp_{"ringswitch"};
  KernelRingSwitch::Files files_;
  std::map<char, Host> hosts_;
};

TEST_F(KernelRingSwitchTest, TheFormerValueIsPutBackWhenTheLastHostEndsWhateverTheOrder) {
  // Steps: "A+" starts A (several letters: at once), "w+" one that only
  // uses the switch when it is on, "A-" stops, "A!" kills; then the value
  // the switch must hold.
  struct Step {
    const char* hosts;
    char action;
    const char* expected;
  };
  struct Case {
    const char* name;
    const char* before;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"the first started stops first", "N", {{"A", '+', "Y"}, {"B", '+', "Y"}, {"A", '-', "Y"}, {"B", '-', "N"}}},
      {"the last started stops first", "N", {{"A", '+', "Y"}, {"B", '+', "Y"}, {"B", '-', "Y"}, {"A", '-', "N"}}},
      {"the only host is killed", "N", {{"A", '+', "Y"}, {"A", '!', "N"}}},
      {"killed and stopped hosts mixed",
       "N",
       {{"A", '+', "Y"}, {"B", '+', "Y"}, {"A", '!', "Y"}, {"C", '+', "Y"}, {"B", '-', "Y"}, {"C", '!', "N"}}},
      {"started and stopped at once", "N", {{"ABCD", '+', "Y"}, {"ABC", '-', "Y"}, {"EF", '+', "Y"}, {"DEF", '-', "N"}}},
      {"a host that does not switch outlives one that did",
       "N",
       {{"w", '+', "N"}, {"A", '+', "Y"}, {"A", '-', "Y"}, {"w", '-', "N"}}},
      {"on before any host", "Y", {{"A", '+', "Y"}, {"B", '+', "Y"}, {"A", '!', "Y"}, {"B", '-', "Y"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetSwitch(c.before);
    for (const Step& step : c.steps) {
      SCOPED_TRACE(std::string(step.hosts) + step.action);
      const std::string names = step.hosts;
      if (step.action == '+') Start(names, names != "w");
      if (step.action == '-') Stop(names);
      if (step.action == '!') Crash(names[0]);
      EXPECT_EQ(Switch(), step.expected);
    }
    EXPECT_TRUE(hosts_.empty());
  }
}

TEST_F(KernelRingSwitchTest, BothChangesAreLogged) {
  SetSwitch("N");
  ::testing::internal::CaptureStderr();
  auto share = KernelRingSwitch::Take(true, files_);
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(share, nullptr);
  EXPECT_TRUE(share->On());
  EXPECT_EQ(Switch(), "Y");
  EXPECT_NE(log.find("switched the kernel's FUSE request ring on"), std::string::npos) << log;
  ::testing::internal::CaptureStderr();
  share.reset();
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Switch(), "N");
  EXPECT_NE(log.find("ring is off again"), std::string::npos) << log;
}

TEST_F(KernelRingSwitchTest, ASwitchTheHostsDidNotChangeIsLeftAsItIs) {
  // Off, and the host only uses it when an administrator switched it on.
  SetSwitch("N");
  auto share = KernelRingSwitch::Take(false, files_);
  ASSERT_NE(share, nullptr);
  EXPECT_FALSE(share->On());
  share.reset();
  EXPECT_EQ(Switch(), "N");
  // A state file that is not root's alone: the former value could not be
  // kept, so the switch stays as it is, off or on.
  ASSERT_EQ(chmod(files_.state.c_str(), 0644), 0);
  share = KernelRingSwitch::Take(true, files_);
  ASSERT_NE(share, nullptr);
  EXPECT_FALSE(share->On());
  EXPECT_EQ(Switch(), "N");
  share.reset();
  SetSwitch("Y");
  share = KernelRingSwitch::Take(true, files_);
  ASSERT_NE(share, nullptr);
  EXPECT_TRUE(share->On());
  share.reset();
  EXPECT_EQ(Switch(), "Y");
  // A kernel without the ring.
  files_.parameter = temp_.Top() + "/none";
  EXPECT_EQ(KernelRingSwitch::Take(true, files_), nullptr);
}

TEST(KernelRingSetting, ReadFromTheServiceConfiguration) {
  using KernelRing = platform::filter::FilterVolume::KernelRing;
  testing::TempRoot temp("ringsetting");
  const std::string config = temp.Top() + "/ZOVFltSvc.conf";
  struct Case {
    const char* text;
    KernelRing ring;
  };
  const Case cases[] = {
      {nullptr, KernelRing::kEnable},  // no file
      {"LoggingLevel=2\n", KernelRing::kEnable},
      {"KernelRequestRing=enable\n", KernelRing::kEnable},
      {"KernelRequestRing = When-Enabled\n", KernelRing::kWhenEnabled},
      {"KernelRequestRing=off\n", KernelRing::kNever},
      {"KernelRequestRing=no\n", KernelRing::kEnable},
  };
  for (const Case& c : cases) {
    std::remove(config.c_str());
    if (c.text != nullptr) std::ofstream(config) << c.text;
    EXPECT_EQ(ReadKernelRingSetting(config), c.ring) << (c.text ? c.text : "(no file)");
  }
}

}  // namespace
}  // namespace zov

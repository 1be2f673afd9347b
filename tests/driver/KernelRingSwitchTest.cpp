// The kernel's request-ring switch is machine-wide: hosts turn it on while
// they run and the last one to stop, in whichever process, puts the former
// value back. Here against a parameter file and a state file of the test's
// own, with shares held by this process and by children.
#include "platform/filter/KernelRingSwitch.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "driver/DriverEntry.h"
#include "tests/fixtures/TempRoot.h"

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
  }
  void SetSwitch(const char* value) { std::ofstream(files_.parameter) << value << "\n"; }
  std::string Switch() {
    std::ifstream in(files_.parameter);
    std::string word;
    in >> word;
    return word;
  }
  // A child that takes a share, says so on `ready` and waits for a byte on
  // `release`; then it gives the share back, or dies holding it.
  pid_t ChildWithShare(bool enable, bool dieWithoutGivingBack, int ready[2], int release[2]) {
    pid_t child = fork();
    if (child == 0) {
      auto share = KernelRingSwitch::Take(enable, files_);
      (void)!write(ready[1], share && share->On() ? "1" : "0", 1);
      char byte;
      (void)!read(release[0], &byte, 1);
      if (dieWithoutGivingBack) _exit(0);  // the descriptors close with the process
      share.reset();
      _exit(0);
    }
    char byte = 0;
    EXPECT_EQ(read(ready[0], &byte, 1), 1);
    return child;
  }

  testing::TempRoot temp_{"ringswitch"};
  KernelRingSwitch::Files files_;
};

TEST_F(KernelRingSwitchTest, TheLastShareGivenBackPutsTheFormerValueBack) {
  SetSwitch("N");
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);

  ::testing::internal::CaptureStderr();
  auto first = KernelRingSwitch::Take(true, files_);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->On());
  EXPECT_EQ(Switch(), "Y");
  EXPECT_NE(log.find("switched the kernel's FUSE request ring on"), std::string::npos) << log;

  // A second host, in another process: the first one stopping leaves the
  // switch on for it; it puts it back when it stops.
  pid_t child = ChildWithShare(true, false, ready, release);
  auto second = KernelRingSwitch::Take(true, files_);  // and another volume of this process
  first.reset();
  EXPECT_EQ(Switch(), "Y");
  second.reset();
  EXPECT_EQ(Switch(), "Y");
  (void)!write(release[1], "x", 1);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(Switch(), "N");

  // A host that dies with its share: the value it noted is put back by the
  // last host to stop after it.
  child = ChildWithShare(true, true, ready, release);
  (void)!write(release[1], "x", 1);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(Switch(), "Y");
  auto later = KernelRingSwitch::Take(true, files_);
  ASSERT_NE(later, nullptr);
  ::testing::internal::CaptureStderr();
  later.reset();
  EXPECT_EQ(Switch(), "N");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("ring is off again"), std::string::npos);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

TEST_F(KernelRingSwitchTest, ASwitchTheHostsDidNotChangeIsLeftAsItIs) {
  // Off, and the host only uses it when an administrator switched it on.
  SetSwitch("N");
  auto share = KernelRingSwitch::Take(false, files_);
  ASSERT_NE(share, nullptr);
  EXPECT_FALSE(share->On());
  share.reset();
  EXPECT_EQ(Switch(), "N");
  // On before any host: it stays on.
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

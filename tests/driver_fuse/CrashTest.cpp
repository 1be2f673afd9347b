// A crashed filter host must not lock users out of their folders.
#include <signal.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "FilterHostFixture.h"

namespace zov::test {
namespace {

constexpr long kFuseSuperMagic = 0x65735546;

bool IsFuseMount(const std::string& path) {
  struct statfs fs;
  return statfs(path.c_str(), &fs) == 0 && fs.f_type == kFuseSuperMagic;
}

// The underlying file system is back: a dead FUSE mount answers ENOTCONN.
bool IsUnderlying(const std::string& path) {
  struct statfs fs;
  return statfs(path.c_str(), &fs) == 0 && fs.f_type != kFuseSuperMagic;
}

bool WaitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 300; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(FilterHostTest, KilledHostLeavesTheUnderlyingTreeAndARestartCoversItAgain) {
  std::ofstream(root_ + "/a.txt") << "mine\n";
  pid_t host = fork();
  if (host == 0) {
    ZOVFltDriver::Options options;
    options.cmdlineFile = folder_ + "/cmdline";
    options.roots = {root_};
    options.portPath = folder_ + "/port";
    options.objectIdFloorFile = folder_ + "/objectid";
    ZOVFltDriver driver(options);
    if (!driver.DriverEntry().ok()) _exit(1);
    while (true) pause();
  }
  ASSERT_TRUE(WaitFor([&] { return IsFuseMount(root_); })) << "the host never mounted";
  EXPECT_EQ(ReadFile(root_ + "/a.txt"), "mine\n");
  kill(host, SIGKILL);
  waitpid(host, nullptr, 0);
  ASSERT_TRUE(WaitFor([&] { return IsUnderlying(root_); })) << "the dead host's mount stayed";
  EXPECT_EQ(ReadFile(root_ + "/a.txt"), "mine\n");

  StartHost();
  EXPECT_TRUE(IsFuseMount(root_));
  EXPECT_EQ(ReadFile(root_ + "/a.txt"), "mine\n");
}

}  // namespace
}  // namespace zov::test

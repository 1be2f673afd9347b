// The guard of an end-to-end test (tests/fixtures/SystemRunGuard.h) when the
// test process is killed outright: a child process sets up what an
// end-to-end test sets up (its guard, the service in a console run, which
// starts the filter host over a covered folder, a user's program whose
// working folder is on that mount, and a forked helper that hangs) and is
// then killed with SIGKILL, so that none of its own tear-down runs. Nothing
// it started may stay: no program of it runs on, none is left stuck on the
// mount, and no mount is left below its folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/MountInfo.h"
#include "tests/fixtures/FileContents.h"
#include "tests/fixtures/ServiceRun.h"
#include "tests/fixtures/SystemRunGuard.h"
#include "tests/fixtures/WaitFor.h"

namespace zov::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zov::testing::ReadAll;

// The service starts the filter host a few seconds after it starts; a loaded
// machine may take much longer.
constexpr auto kLimit = 120s;

// The processes whose environment names a system root below `folder`: those
// an end-to-end test on that folder started, and what they started in turn.
std::vector<pid_t> ProgramsOf(const std::string& folder) {
  const std::string mark = std::string(1, '\0') + "ZOV_ROOT=" + folder + "/";
  std::vector<pid_t> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if ((std::string(1, '\0') + ReadAll(entry.path() / "environ")).find(mark) != std::string::npos) {
      pids.push_back(std::stoi(pid));
    }
  }
  return pids;
}

// True when `pid` has ended: gone, or a zombie that nobody reaped yet.
bool Ended(pid_t pid) {
  const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  const size_t name = stat.rfind(')');
  return name == std::string::npos || stat.compare(name + 1, 3, " Z ") == 0;
}

// The mounts whose mount point is `folder` or below it.
std::vector<std::string> MountsBelow(const std::string& folder) {
  std::vector<std::string> points;
  Result<std::vector<platform::MountEntry>> mounts = platform::ReadMountInfo();
  if (!mounts.ok()) return {"(mountinfo unreadable)"};
  for (const platform::MountEntry& mount : *mounts) {
    if (mount.mountPoint == folder || mount.mountPoint.rfind(folder + "/", 0) == 0) {
      points.push_back(mount.mountPoint + " (" + mount.fileSystemType + ")");
    }
  }
  return points;
}

bool FilterMountAt(const std::string& root) {
  Result<std::vector<platform::MountEntry>> mounts = platform::ReadMountInfo();
  if (!mounts.ok()) return false;
  const platform::MountEntry* top = platform::FindMountHolding(*mounts, root);
  return top != nullptr && top->mountPoint == root && top->fileSystemType == "fuse.zovflt";
}

// The killed test: sets up as an end-to-end test does, then waits to be
// killed. Writes the pid of its hung helper to `report`. Never returns.
[[noreturn]] void RunTestToBeKilled(const std::string& folder, const std::string& root, int report) {
  zov::testing::SystemRunGuard guard(folder);
  // A helper forked without running a program, hung (as a child that met a
  // lock of the allocator taken at the fork): it holds what the test process
  // held, the guard's pipe among it, long after the test is gone.
  const pid_t hung = fork();
  if (hung == 0) {
    for (;;) pause();
  }
  if (write(report, &hung, sizeof hung) != sizeof hung) _exit(100);
  if (!zov::testing::PrepareServiceSystem(folder + "/system", root)) _exit(101);
  zov::testing::StartConsoleService(ZOV_TEST_PROGRAM_DIR, folder + "/service.out");
  // A user's program working in the covered folder once it is covered: it
  // holds the mount while the test is killed.
  if (fork() == 0) {
    if (!zov::testing::WaitFor([&] { return FilterMountAt(root); }, kLimit, 100ms) || chdir(root.c_str()) != 0) {
      _exit(121);
    }
    execl("/bin/sleep", "sleep", "infinity", static_cast<char*>(nullptr));
    _exit(127);
  }
  for (;;) pause();
}

TEST(SystemRunGuardTest, AKilledTestLeavesNoProgramStuckOnItsMountAndNoMountBehind) {
  if (const std::string missing = zov::testing::MissingForMounts(); !missing.empty()) GTEST_SKIP() << missing;
  char made[] = "/tmp/zov-guard-XXXXXX";
  ASSERT_NE(mkdtemp(made), nullptr);
  const std::string folder = made;
  const std::string root = folder + "/home";
  chmod(folder.c_str(), 0755);
  fs::create_directories(root);
  chmod(root.c_str(), 0755);

  int report[2];
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  const pid_t test = fork();
  ASSERT_GE(test, 0);
  if (test == 0) RunTestToBeKilled(folder, root, report[1]);
  close(report[1]);
  pid_t hung = -1;
  const bool reported = read(report[0], &hung, sizeof hung) == sizeof hung;
  close(report[0]);
  // Ended by this test once the guard had its chance: nothing else would.
  struct EndHung {
    const pid_t& pid;
    ~EndHung() {
      if (pid > 0) kill(pid, SIGKILL);
    }
  } endHung{hung};
  ASSERT_TRUE(reported) << "the killed test did not start";

  // Up: the folder covered by the filter host, and the user's program
  // working on it.
  std::vector<pid_t> programs;
  bool testEnded = false;
  const bool up = zov::testing::WaitFor(
      [&] {
        int status = 0;
        testEnded = waitpid(test, &status, WNOHANG) == test;
        if (testEnded || !FilterMountAt(root)) return false;
        programs = ProgramsOf(folder);
        for (pid_t pid : programs) {
          std::error_code noLink;
          const fs::path cwd = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", noLink);
          if (cwd == root) return true;
        }
        return false;
      },
      kLimit, 100ms);
  if (!up) {
    if (!testEnded) kill(test, SIGKILL);
    waitpid(test, nullptr, 0);
    zov::testing::EndProgramsAndDetach(folder);
    FAIL() << "the test's system did not come up" << (testEnded ? " (its set-up failed)" : "") << ":\n"
           << ReadAll(folder + "/service.out");
  }
  // The service, the filter host and the user's program at least.
  EXPECT_GE(programs.size(), 3u) << ReadAll(folder + "/service.out");

  ASSERT_EQ(kill(test, SIGKILL), 0);
  ASSERT_EQ(waitpid(test, nullptr, 0), test);

  const bool cleared = zov::testing::WaitFor(
      [&] {
        for (pid_t pid : programs) {
          if (!Ended(pid)) return false;
        }
        return ProgramsOf(folder).empty() && MountsBelow(folder).empty() && !fs::exists(folder);
      },
      kLimit, 100ms);
  EXPECT_TRUE(cleared);
  if (!cleared) {
    for (pid_t pid : programs) {
      EXPECT_TRUE(Ended(pid)) << "process " << pid << " runs on: " << ReadAll("/proc/" + std::to_string(pid) + "/cmdline");
    }
    for (const std::string& mount : MountsBelow(folder)) ADD_FAILURE() << "left mounted: " << mount;
    EXPECT_FALSE(fs::exists(folder));
    zov::testing::EndProgramsAndDetach(folder);
  }
}

}  // namespace
}  // namespace zov::test

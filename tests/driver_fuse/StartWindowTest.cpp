// The start window of a host an engine started: while changes wait for the
// engine's lists, every request that changes nothing is served - on the very
// CPU (ring queue) of a held change, and in device mode, where one front
// thread takes every request - and the engine's own look at its roots
// neither waits for the host nor costs a held change its keeping.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>

#include "FilterHostFixture.h"
#include "platform/CoveredRoots.h"
#include "platform/Places.h"
#include "tests/fixtures/WaitFor.h"

namespace zov::test {
namespace {

using namespace std::chrono_literals;
using KernelRing = platform::filter::FilterVolume::KernelRing;

constexpr uid_t kUser = 1000;
const char kEnableParameter[] = "/sys/module/fuse/parameters/enable_uring";

// The first CPU this process may run on: the held changes and the requests
// that must pass them all run there, so that with the ring they share one
// queue.
int FirstAllowedCpu() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) return cpu;
  }
  return 0;
}

// Pins the calling thread to `cpu`; a system call only (usable in a forked
// child).
bool PinTo(int cpu) {
  cpu_set_t only;
  CPU_ZERO(&only);
  CPU_SET(cpu, &only);
  return sched_setaffinity(0, sizeof only, &only) == 0;
}

bool Ready(std::future<int>& run) { return run.wait_for(0s) == std::future_status::ready; }

class StartWindowTest : public FilterHostTest, public ::testing::WithParamInterface<KernelRing> {
 protected:
  // Starts a host whose changes wait up to `bound` for the engine's lists,
  // served as the parameter says; skips when the ring is asked for and this
  // kernel does not serve the mount through it. The caller returns when the
  // test skipped or failed.
  void StartHeldHost(std::chrono::milliseconds bound) {
    const bool ring = GetParam() == KernelRing::kEnable;
    if (ring && access(kEnableParameter, F_OK) != 0) {
      GTEST_SKIP() << "no FUSE request ring in this kernel (" << kEnableParameter << ")";
    }
    ZOVFltDriver::Options options = HostOptions();
    options.waitForEngineLists = bound;
    options.kernelRing = GetParam();
    driver_ = std::make_unique<ZOVFltDriver>(options);
    ASSERT_TRUE(driver_->DriverEntry().ok());
    ASSERT_EQ(driver_->AttachedVolumeCount(), 1u);
    FindRawView();
    cpu_ = FirstAllowedCpu();
    struct stat unused;
    const uint64_t before = driver_->RingRequests();
    stat((root_ + "/.probe").c_str(), &unused);  // a missing name is always looked up by the host
    if (ring && driver_->RingRequests() == before) GTEST_SKIP() << "the kernel did not serve the mount through its ring";
  }

  bool Stopped() { return IsSkipped() || HasFatalFailure(); }

  // Runs `body` as the user, pinned to the held changes' CPU, in a child of
  // its own; the future gives its exit status.
  std::future<int> PinnedChild(const std::function<int()>& body) {
    const int cpu = cpu_;
    return std::async(std::launch::async, [this, cpu, body] {
      return RunFunctionAs(kUser, kUser, root_, [cpu, &body] { return PinTo(cpu) ? body() : 100; });
    });
  }

  // The engine's lists end the wait when the test leaves early, so that no
  // held request outlives it.
  struct ListsAtExit {
    StartWindowTest& test;
    ~ListsAtExit() {
      if (!test.engine_) test.ConnectEngine();
    }
  };

  int cpu_ = 0;
};

// Changes of every held kind are held on one CPU; a stat, a statvfs, a
// look-up of a name that exists and of one that does not, a read and a
// listing made on that CPU are served meanwhile; the lists then let the
// changes through, kept.
TEST_P(StartWindowTest, RequestsThatChangeNothingPassChangesHeldOnTheirQueue) {
  StartHeldHost(10min);  // here the lists end the wait, not the bound
  if (Stopped()) return;
  MakeFolder("docs", kUser, kUser);
  MakeFolder("notes", kUser, kUser);
  MakeFolder("data", kUser, kUser);
  MakeFile("docs/gone.dat", "deleted\n", kUser, kUser);
  MakeFile("notes/notes.txt", "overwritten\n", kUser, kUser);
  const std::string readBytes(200000, 'r');
  MakeFile("data/read.dat", readBytes, kUser, kUser);

  // Each in a folder of its own: a held delete keeps its folder locked in the
  // kernel.
  std::future<int> removed = PinnedChild([] { return unlink("docs/gone.dat") == 0 ? 0 : errno; });
  ListsAtExit release{*this};
  ASSERT_TRUE(zov::testing::WaitFor([&] { return driver_->HeldRequests() >= 1 || Ready(removed); }, 60s));
  ASSERT_FALSE(Ready(removed)) << "the delete was not held";
  std::future<int> overwritten = PinnedChild([] {
    const int fd = open("notes/notes.txt", O_WRONLY | O_TRUNC);
    if (fd < 0) return 1;
    const bool written = write(fd, "new\n", 4) == 4;
    return close(fd) == 0 && written ? 0 : 2;
  });
  // A new file is made at once; its first write is held.
  std::future<int> written = PinnedChild([] {
    const int fd = open("notes/new.dat", O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return 1;
    const bool done = write(fd, "fresh\n", 6) == 6;
    return close(fd) == 0 && done ? 0 : 2;
  });
  ListsAtExit releaseAll{*this};

  // Made before the fork: the child only makes system calls.
  const std::string root = root_;
  std::vector<char> buffer(readBytes.size());
  char* got = buffer.data();
  const char* want = readBytes.data();
  const size_t readSize = readBytes.size();
  std::future<int> looked = PinnedChild([&root, got, want, readSize] {
    struct stat st;
    if (stat(root.c_str(), &st) != 0) return 2;
    struct statvfs space;
    if (statvfs(root.c_str(), &space) != 0) return 3;
    if (stat("data/read.dat", &st) != 0 || static_cast<size_t>(st.st_size) != readSize) return 4;
    if (stat("data/missing", &st) == 0 || errno != ENOENT) return 5;
    const int fd = open("data/read.dat", O_RDONLY);
    if (fd < 0) return 6;
    size_t total = 0;
    ssize_t n;
    while (total < readSize && (n = read(fd, got + total, readSize - total)) > 0) total += static_cast<size_t>(n);
    close(fd);
    if (total != readSize || std::memcmp(got, want, readSize) != 0) return 7;
    const int folder = open(".", O_RDONLY | O_DIRECTORY);
    char entries[4096];
    const long listed = folder >= 0 ? syscall(SYS_getdents64, folder, entries, sizeof entries) : -1;
    if (folder >= 0) close(folder);
    return listed > 0 ? 0 : 8;
  });
  EXPECT_TRUE(zov::testing::WaitFor([&] { return Ready(looked); }, 60s))
      << "a request that changes nothing waited behind a held change";
  // Every change reached the host, and is held: only the lists let them
  // through.
  EXPECT_TRUE(zov::testing::WaitFor(
      [&] { return driver_->HeldRequests() >= 3 || Ready(removed) || Ready(overwritten) || Ready(written); }, 60s));
  EXPECT_EQ(driver_->HeldRequests(), 3u);
  EXPECT_FALSE(Ready(removed) || Ready(overwritten) || Ready(written));

  ConnectEngine();
  EXPECT_EQ(looked.get(), 0) << "2-3: stat or statvfs of the root, 4-5: look-ups, 6-7: the read, 8: the listing";
  EXPECT_EQ(removed.get(), 0);
  EXPECT_EQ(overwritten.get(), 0);
  EXPECT_EQ(written.get(), 0);
  std::map<std::string, std::string> kept;
  for (const KeptObject& object : KeptObjects()) kept[object.finalComponent] = object.data;
  EXPECT_EQ(kept, (std::map<std::string, std::string>{{"gone.dat", "deleted\n"}, {"notes.txt", "overwritten\n"}}));
  EXPECT_FALSE(Exists(root_ + "/docs/gone.dat"));
  EXPECT_EQ(ReadFile(root_ + "/notes/notes.txt"), "new\n");
  EXPECT_EQ(ReadFile(root_ + "/notes/new.dat"), "fresh\n");
  EXPECT_EQ(driver_->HeldRequests(), 0u);
}

// A stand-in engine that looks at the covered root through the mount, on the
// held delete's CPU, before it sends its lists: the look is answered, the
// lists come well within the bound, and the delete is kept. (Were the look
// held behind the delete, the bound would pass first and let the delete
// through unkept.)
TEST_P(StartWindowTest, AnEngineThatLooksAtTheRootThroughTheMountFirstStillHasTheDeleteKept) {
  StartHeldHost(60s);
  if (Stopped()) return;
  MakeFolder("docs", kUser, kUser);
  MakeFile("docs/gone.dat", "deleted\n", kUser, kUser);
  std::future<int> removed = PinnedChild([] { return unlink("docs/gone.dat") == 0 ? 0 : errno; });
  ListsAtExit release{*this};
  ASSERT_TRUE(zov::testing::WaitFor([&] { return driver_->HeldRequests() >= 1 || Ready(removed); }, 60s));
  ASSERT_EQ(driver_->HeldRequests(), 1u) << "the delete was not held";

  {
    // The engine's thread on the delete's CPU, for its look only.
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    ASSERT_TRUE(PinTo(cpu_));
    struct stat st;
    struct statvfs space;
    const bool rootSeen = stat(root_.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    const bool spaceRead = statvfs(root_.c_str(), &space) == 0;
    const bool missingLookedUp = stat((root_ + "/missing").c_str(), &st) != 0 && errno == ENOENT;
    sched_setaffinity(0, sizeof saved, &saved);
    EXPECT_TRUE(rootSeen && spaceRead && missingLookedUp);
  }
  EXPECT_FALSE(driver_->Data().ListsAtStart.Ended()) << "the look took until the bound";
  ConnectEngine();
  EXPECT_EQ(removed.get(), 0);
  std::vector<KeptObject> kept = KeptObjects();
  ASSERT_EQ(kept.size(), 1u) << "the held delete went through unkept";
  EXPECT_EQ(kept[0].finalComponent, "gone.dat");
  EXPECT_EQ(kept[0].data, "deleted\n");
}

INSTANTIATE_TEST_SUITE_P(RingAndDevice, StartWindowTest, ::testing::Values(KernelRing::kEnable, KernelRing::kNever),
                         [](const ::testing::TestParamInfo<KernelRing>& info) {
                           return info.param == KernelRing::kEnable ? "Ring" : "Device";
                         });

// How many GETATTR requests the host has answered since it began measuring.
uint64_t GetattrCount(const ZOVFltDriver& driver) {
  uint64_t count = 0;
  std::istringstream rows(driver.RequestTimes());
  for (std::string line; std::getline(rows, line);) {
    std::istringstream fields(line);
    std::string where, name;
    uint64_t requests = 0;
    if (fields >> where >> name >> requests && name == "GETATTR") count += requests;
  }
  return count;
}

// The engine reads the covered roots and sees that one is present before it
// sends its lists: it asks the host nothing for that. The look proves
// something only while the root's attributes are not cached, shown by a
// plain stat right after it that does ask. Something outside the test (a
// desktop service watching the mount table) may look at the new mount and
// warm the cache, or ask in the middle: such a round says nothing, and the
// look is tried again until the cache has expired and a round is clean. A
// look that asks the host never makes a clean round.
TEST_F(FilterHostTest, TheEnginesLookAtItsRootsAsksNothingOfTheHost) {
  ZOVFltDriver::Options options = HostOptions();
  options.kernelRing = KernelRing::kNever;
  driver_ = std::make_unique<ZOVFltDriver>(options);
  ASSERT_TRUE(driver_->DriverEntry().ok());
  std::filesystem::create_directories(std::filesystem::path(platform::VolumesConfigFile()).parent_path());
  std::ofstream(platform::VolumesConfigFile()) << root_ << "\n";
  driver_->MeasureRequests();

  const bool cleanRound = testing::WaitFor(
      [&] {
        const uint64_t before = GetattrCount(*driver_);
        const platform::CoveredRootsList list = platform::ReadCoveredRoots();
        EXPECT_EQ(list.roots, std::vector<std::string>{root_});
        EXPECT_TRUE(list.rejected.empty());
        EXPECT_TRUE(platform::IsCoveredRootPresent(root_));
        const uint64_t afterLook = GetattrCount(*driver_);
        struct stat st;
        EXPECT_EQ(stat(root_.c_str(), &st), 0);
        return afterLook == before && GetattrCount(*driver_) > afterLook;
      },
      std::chrono::seconds(60));
  EXPECT_TRUE(cleanRound) << "no look at the roots was made without asking the host while its attributes were "
                             "not cached\n"
                          << driver_->RequestTimes();
}

}  // namespace
}  // namespace zov::test

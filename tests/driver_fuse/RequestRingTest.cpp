// How requests reach the host: through the kernel's per-CPU request ring when
// the kernel offers it (callers on every CPU, answers given at once and by
// workers, large writes), and through the device when the host does not use
// the ring - with the same results either way.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FilterHostFixture.h"
#include "platform/Places.h"
#include "platform/UniqueFd.h"
#include "tests/fixtures/FileContents.h"
#include "tests/fixtures/KilledAtExit.h"
#include "tests/fixtures/SingleThread.h"
#include "tests/fixtures/WaitFor.h"

namespace zov::test {
namespace {

using zov::testing::Pattern;

using KernelRing = platform::filter::FilterVolume::KernelRing;

const char kEnableParameter[] = "/sys/module/fuse/parameters/enable_uring";
constexpr long kFuseSuperMagic = 0x65735546;

// The file system mounted on `path` is a FUSE one (false on a dead mount).
bool IsFuseMount(const std::string& path) {
  struct statfs fs;
  return statfs(path.c_str(), &fs) == 0 && fs.f_type == kFuseSuperMagic;
}

std::string ReadParameter() {
  std::ifstream in(kEnableParameter);
  std::string word;
  in >> word;
  return word;
}

bool WriteFile(const std::string& path, const std::string& bytes, int flags) {
  const int fd = open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && written;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Memory a forked child writes and its parent reads.
class SharedBytes {
 public:
  explicit SharedBytes(size_t size)
      : size_(size), data_(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)) {}
  ~SharedBytes() {
    if (data_ != MAP_FAILED) munmap(data_, size_);
  }
  char* data() const { return data_ == MAP_FAILED ? nullptr : static_cast<char*>(data_); }
  std::string Bytes(size_t count) const { return std::string(data(), count); }

 private:
  size_t size_;
  void* data_;
};

// Where `got` first differs from `want`, for the failure message.
std::string FirstDifference(const std::string& got, const std::string& want) {
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return "first difference at byte " + std::to_string(at) + " of " + std::to_string(want.size()) + " (got " +
         std::to_string(got.size()) + " bytes)";
}

// A whole filter host in a child process, which tells the test on a pipe
// how far it got: one letter a step.
class HostProcess {
 public:
  // After the start: 'R' the root is attached and served through the ring,
  // 'D' attached but served through the device, 'A' not attached, 'E' the
  // host did not start. Then, once attached: 'H' a change is held (the host
  // waits for the engine's lists), 'N' none came within a minute.
  explicit HostProcess(const ZOVFltDriver::Options& options) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    const pid_t pid = fork();
    if (pid == 0) {
      close(ends[0]);
      Serve(ends[1], options);
    }
    close(ends[1]);
    reports_.reset(ends[0]);
    process_ = std::make_unique<zov::testing::KilledAtExit>(pid);
  }

  // The next letter, or 0 when none came within a minute (the host died or hangs).
  char NextReport() {
    pollfd ready{reports_.get(), POLLIN, 0};
    char letter = 0;
    if (poll(&ready, 1, 60 * 1000) != 1 || read(reports_.get(), &letter, 1) != 1) return 0;
    return letter;
  }

  void Kill() {
    if (process_) process_->Kill();
  }

 private:
  // The child's life; its parent runs no other thread, so it may run anything.
  [[noreturn]] static void Serve(int report, const ZOVFltDriver::Options& options) {
    ZOVFltDriver driver(options);
    char state = 'E';
    if (driver.DriverEntry().ok()) state = driver.AttachedVolumeCount() == 1 ? 'D' : 'A';
    if (state == 'D') {
      const uint64_t before = driver.RingRequests();
      const std::string probe = options.roots.front() + "/.probe-" + std::to_string(getpid());
      struct stat unused;
      stat(probe.c_str(), &unused);  // a missing name is always looked up by the host
      if (driver.RingRequests() > before) state = 'R';
    }
    (void)!write(report, &state, 1);
    if (state == 'R' || state == 'D') {
      const bool held =
          zov::testing::WaitFor([&] { return driver.HeldRequests() >= 1; }, std::chrono::seconds(60));
      const char letter = held ? 'H' : 'N';
      (void)!write(report, &letter, 1);
    }
    while (true) pause();
  }

  platform::UniqueFd reports_;
  std::unique_ptr<zov::testing::KilledAtExit> process_;
};

class RequestRingTest : public FilterHostTest {
 protected:
  // The hosts put the switch back themselves when the last of them stops
  // (see KernelRingSwitchTest); a test that wrote it here could switch it
  // off under a host of another test that is starting meanwhile.
  void StartHostWith(KernelRing ring) {
    ZOVFltDriver::Options options = HostOptions();
    options.kernelRing = ring;
    driver_ = std::make_unique<ZOVFltDriver>(options);
    ASSERT_TRUE(driver_->DriverEntry().ok());
    ASSERT_EQ(driver_->AttachedVolumeCount(), 1u);
    FindRawView();
  }

  // On every CPU in turn: a new file written and read back, a versioned
  // file overwritten (its copy kept first, on a worker), a rename and a
  // delete. Returns what went wrong, or "".
  std::string WorkOnEveryCpu() {
    const unsigned cpus = std::thread::hardware_concurrency();
    std::string failures;
    for (unsigned cpu = 0; cpu < cpus; ++cpu) {
      std::thread caller([&, cpu] {
        cpu_set_t only;
        CPU_ZERO(&only);
        CPU_SET(cpu, &only);
        sched_setaffinity(0, sizeof only, &only);
        const std::string name = root_ + "/docs/cpu" + std::to_string(cpu);
        const std::string fresh = "fresh on " + std::to_string(cpu);
        if (!WriteFile(name + ".dat", fresh, O_CREAT | O_EXCL) || Read(name + ".dat") != fresh) {
          failures += "new file on CPU " + std::to_string(cpu) + "; ";
        }
        if (!WriteFile(name + ".txt", "old", O_CREAT | O_EXCL) || !WriteFile(name + ".txt", "new", O_TRUNC) ||
            Read(name + ".txt") != "new") {
          failures += "overwrite on CPU " + std::to_string(cpu) + "; ";
        }
        if (rename((name + ".dat").c_str(), (name + ".moved").c_str()) != 0 ||
            unlink((name + ".moved").c_str()) != 0) {
          failures += "rename or delete on CPU " + std::to_string(cpu) + "; ";
        }
      });
      caller.join();
    }
    return failures;
  }

  // Skips unless the kernel has the ring and it is on or may be set.
  bool RingAvailable() {
    const std::string parameter = ReadParameter();
    return !parameter.empty() && (parameter == "Y" || access(kEnableParameter, W_OK) == 0);
  }
};

TEST_F(RequestRingTest, RequestsGoThroughTheKernelsRingOnEveryCpuWhenItIsOffered) {
  if (!RingAvailable()) GTEST_SKIP() << "no FUSE request ring to be had (" << kEnableParameter << ")";
  StartHostWith(KernelRing::kEnable);  // sets the parameter as the installed host does
  ConnectEngine();
  MakeFolder("docs", 0, 0);
  const uint64_t before = driver_->RingRequests();

  EXPECT_EQ(WorkOnEveryCpu(), "");
  // A write larger than the host answers at once, into a file it watches.
  std::string large(3 << 20, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(WriteFile(root_ + "/docs/large.txt", "first", O_CREAT | O_EXCL));
  ASSERT_TRUE(WriteFile(root_ + "/docs/large.txt", large, 0));
  EXPECT_EQ(Read(rawView_ + "/docs/large.txt"), large);
  EXPECT_EQ(Read(root_ + "/docs/large.txt"), large);

  EXPECT_GT(driver_->RingRequests(), before + std::thread::hardware_concurrency() * 4)
      << "requests did not come through the ring";
  int keptFirst = 0;
  for (const KeptObject& object : KeptObjects()) keptFirst += object.data == "old" || object.data == "first" ? 1 : 0;
  EXPECT_EQ(keptFirst, static_cast<int>(std::thread::hardware_concurrency()) + 1)
      << "every overwritten version kept once";
}

// The kernel cancels a dead host's ring commands only after the process is
// gone, so the device stays open for a moment after fusermount looked: the
// mount must still go, not stay dead.
TEST_F(RequestRingTest, AHostKilledWhileServingThroughTheRingLeavesTheUnderlyingTree) {
  if (!RingAvailable()) GTEST_SKIP() << "no FUSE request ring to be had (" << kEnableParameter << ")";
  std::ofstream(root_ + "/a.txt") << "mine\n";
  zov::testing::KilledAtExit host(fork());
  if (host.pid() == 0) {
    ZOVFltDriver::Options options = HostOptions();
    options.kernelRing = KernelRing::kEnable;
    ZOVFltDriver driver(options);
    if (!driver.DriverEntry().ok()) _exit(1);
    while (true) pause();
  }
  const auto seconds = std::chrono::seconds(3);
  ASSERT_TRUE(zov::testing::WaitFor([&] { return IsFuseMount(root_); }, seconds)) << "the host never mounted";
  EXPECT_EQ(Read(root_ + "/a.txt"), "mine\n");
  host.Kill();
  EXPECT_TRUE(zov::testing::WaitFor([&] { return !IsFuseMount(root_) && Read(root_ + "/a.txt") == "mine\n"; }, seconds))
      << "the dead host's mount stayed";
}

// A host served through the ring and killed leaves its connection being torn
// down for a moment after it is gone: requests made then end ECANCELED or
// ECONNABORTED, only later ones ENOTCONN. A host started at once must wait
// for that end, take the dead mount away and cover the root, not give the
// root up. Each round kills a host while a delete is held in it (it waits
// for the engine's lists) and starts the next one at once; which answer the
// new host meets differs from round to round, so there are several.
TEST_F(RequestRingTest, AHostStartedAtOnceAfterOneWasKilledServingThroughTheRingCoversTheRoot) {
  if (!RingAvailable()) GTEST_SKIP() << "no FUSE request ring to be had (" << kEnableParameter << ")";
  // The children run whole hosts: no lock of another thread may be held at the fork.
  ASSERT_TRUE(zov::testing::RunsOneThread()) << "the test process runs other threads";
  constexpr int kRounds = 12;
  constexpr uid_t kUser = 60001;
  ASSERT_EQ(mkdir((root_ + "/docs").c_str(), 0755), 0);
  ASSERT_EQ(chown((root_ + "/docs").c_str(), kUser, kUser), 0);
  const std::string kept = Pattern((2u << 20) + 4321, 7);
  std::ofstream(root_ + "/docs/kept.dat", std::ios::binary) << kept;
  std::ofstream(root_ + "/docs/held.dat") << "deleted while the host is killed\n";
  ASSERT_EQ(chown((root_ + "/docs/held.dat").c_str(), kUser, kUser), 0);

  ZOVFltDriver::Options options = HostOptions();
  options.kernelRing = KernelRing::kEnable;
  options.waitForEngineLists = std::chrono::minutes(10);  // no engine comes: the delete stays held
  auto host = std::make_unique<HostProcess>(options);
  const char first = host->NextReport();
  ASSERT_TRUE(first == 'R' || first == 'D') << "the first host did not attach (" << first << ")";
  if (first == 'D') GTEST_SKIP() << "the kernel did not serve the mount through its ring";

  const std::string held = root_ + "/docs/held.dat";
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    zov::testing::KilledAtExit deleter(fork());
    if (deleter.pid() == 0) {
      if (setresgid(kUser, kUser, kUser) != 0 || setresuid(kUser, kUser, kUser) != 0) _exit(126);
      _exit(unlink(held.c_str()) == 0 ? 0 : 1);
    }
    ASSERT_EQ(host->NextReport(), 'H') << "the delete was not held";

    host->Kill();
    host = std::make_unique<HostProcess>(options);
    const char state = host->NextReport();
    ASSERT_EQ(state, 'R') << "the new host did not cover the root ('A': not attached); it reported:\n"
                          << zov::testing::ReadAll(platform::FilterHostVolumesFile());
    EXPECT_TRUE(IsFuseMount(root_));
    const std::string got = Read(root_ + "/docs/kept.dat");
    ASSERT_TRUE(got == kept) << FirstDifference(got, kept);
    deleter.Kill();
  }
}

// Reads the host answers itself: a user's handle opened for writing is served
// by the host, not by the kernel's passthrough. Each file is read cold, in
// calls larger than what a ring entry keeps of its buffer between requests.
TEST_F(RequestRingTest, HostServedReadsThroughTheRingReturnEveryByte) {
  if (!RingAvailable()) GTEST_SKIP() << "no FUSE request ring to be had (" << kEnableParameter << ")";
  constexpr uid_t kUser = 60001;
  StartHostWith(KernelRing::kEnable);
  ConnectEngine();
  MakeFolder("docs", kUser, kUser);
  const uint64_t before = driver_->RingRequests();
  ASSERT_TRUE(WriteFile(root_ + "/docs/probe.dat", "probe", O_CREAT | O_EXCL));
  if (driver_->RingRequests() == before) GTEST_SKIP() << "the kernel did not serve the mount through its ring";

  struct Case {
    const char* name;
    size_t readSize;
  };
  const Case cases[] = {{"docs/one-mib.dat", 1u << 20}, {"docs/four-mib.txt", 4u << 20}, {"docs/odd.dat", 1000003}};
  const size_t fileSize = (9u << 20) + 12345;
  SharedBytes got(fileSize);
  ASSERT_NE(got.data(), nullptr);
  driver_->MeasureRequests();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string want = Pattern(fileSize, static_cast<unsigned>(c.readSize));
    MakeFile(c.name, want, kUser, kUser);
    const std::string path = root_ + "/" + c.name;
    char* into = got.data();
    const size_t readSize = c.readSize;
    const int read = RunFunctionAs(kUser, kUser, root_, [&] {
      const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) return 1;
      size_t total = 0;
      ssize_t n;
      while (total < fileSize && (n = ::read(fd, into + total, std::min(readSize, fileSize - total))) > 0) {
        total += static_cast<size_t>(n);
      }
      close(fd);
      return total == fileSize ? 0 : 2;
    });
    ASSERT_EQ(read, 0) << "1: the open failed, 2: the read failed or ended early";
    const std::string bytes = got.Bytes(fileSize);
    EXPECT_TRUE(bytes == want) << FirstDifference(bytes, want);
  }
  EXPECT_NE(driver_->RequestTimes().find("READ "), std::string::npos) << "the host served no read";
}

TEST_F(RequestRingTest, RequestsGoThroughTheDeviceWhenTheHostDoesNotUseTheRing) {
  StartHostWith(KernelRing::kNever);
  ConnectEngine();
  MakeFolder("docs", 0, 0);
  EXPECT_EQ(WorkOnEveryCpu(), "");
  EXPECT_EQ(driver_->RingRequests(), 0u);
  int kept = 0;
  for (const KeptObject& object : KeptObjects()) kept += object.data == "old" ? 1 : 0;
  EXPECT_EQ(kept, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace
}  // namespace zov::test

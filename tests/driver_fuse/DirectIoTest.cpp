// Direct I/O (O_DIRECT) through a covered folder: aligned writes and reads
// of sizes from one page to several requests, through handles the host
// serves and handles the kernel serves by passthrough, with the request ring
// off and on; the bytes read back through the mount and below it are the
// bytes written.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "FilterHostFixture.h"
#include "tests/fixtures/FileContents.h"

namespace zov::test {
namespace {

using zov::testing::FillPattern;

using KernelRing = platform::filter::FilterVolume::KernelRing;

constexpr size_t kAlignment = 4096;
constexpr size_t kLargest = (5u << 20) + kAlignment;  // past every request the host takes

const char kEnableParameter[] = "/sys/module/fuse/parameters/enable_uring";

// Memory shared with a child that acts as another user: the aligned buffers
// (made before the fork, since the child may not allocate) and what the
// child reports.
struct SharedPage {
  int failedStep = 0;  // 0 when every step held
  int error = 0;       // errno of the step that failed
};

class SharedMemory {
 public:
  explicit SharedMemory(size_t size) : size_(size) {
    void* at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    at_ = at == MAP_FAILED ? nullptr : static_cast<char*>(at);
  }
  ~SharedMemory() {
    if (at_ != nullptr) munmap(at_, size_);
  }
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
  char* data() const { return at_; }

 private:
  size_t size_;
  char* at_ = nullptr;
};

// The steps of one direct write and read back, as system calls only (see
// RunFunctionAs). The file is created when `create`, else opened as it is.
int DirectWriteThenRead(const char* path, bool create, const char* written, char* read, size_t size,
                        SharedPage* outcome) {
  auto fail = [outcome](int step) {
    outcome->failedStep = step;
    outcome->error = errno;
    return step;
  };
  const int fd = open(path, O_RDWR | O_DIRECT | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0), 0644);
  if (fd < 0) return fail(1);
  size_t done = 0;
  while (done < size) {
    const ssize_t wrote = pwrite(fd, written + done, size - done, static_cast<off_t>(done));
    if (wrote <= 0) {
      const int step = fail(2);
      close(fd);
      return step;
    }
    done += static_cast<size_t>(wrote);
  }
  done = 0;
  while (done < size) {
    const ssize_t got = pread(fd, read + done, size - done, static_cast<off_t>(done));
    if (got <= 0) {
      if (got == 0) errno = ENODATA;  // the file ended early
      const int step = fail(3);
      close(fd);
      return step;
    }
    done += static_cast<size_t>(got);
  }
  if (close(fd) != 0) return fail(4);
  if (std::memcmp(written, read, size) == 0) return 0;
  errno = 0;
  return fail(5);
}

// A direct read of the whole file by a handle opened read-only.
int DirectRead(const char* path, char* read, size_t size, SharedPage* outcome) {
  auto fail = [outcome](int step) {
    outcome->failedStep = step;
    outcome->error = errno;
    return step;
  };
  const int fd = open(path, O_RDONLY | O_DIRECT | O_CLOEXEC);
  if (fd < 0) return fail(11);
  size_t done = 0;
  while (done < size) {
    const ssize_t got = pread(fd, read + done, size - done, static_cast<off_t>(done));
    if (got <= 0) {
      if (got == 0) errno = ENODATA;
      const int step = fail(12);
      close(fd);
      return step;
    }
    done += static_cast<size_t>(got);
  }
  close(fd);
  return 0;
}

// How many requests of kind `operation` (READ, WRITE) the host has timed.
uint64_t RequestCount(const std::string& times, const std::string& operation) {
  std::istringstream lines(times);
  std::string line;
  uint64_t count = 0;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string where, name;
    uint64_t requests = 0;
    if (words >> where >> name >> requests && name == operation) count += requests;
  }
  return count;
}

// Whether the file system of `folder` takes O_DIRECT (tmpfs, for one, does not).
bool TakesDirectIo(const std::string& folder) {
  const std::string probe = folder + "/direct-probe";
  const int fd = open(probe.c_str(), O_CREAT | O_EXCL | O_RDWR | O_DIRECT | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
  unlink(probe.c_str());
  return fd >= 0;
}

class DirectIoTest : public FilterHostTest, public ::testing::WithParamInterface<KernelRing> {
 protected:
  void StartHostWithRing() {
    ZOVFltDriver::Options options = HostOptions();
    options.kernelRing = GetParam();
    driver_ = std::make_unique<ZOVFltDriver>(options);
    ASSERT_TRUE(driver_->DriverEntry().ok());
    ASSERT_EQ(driver_->AttachedVolumeCount(), 1u);
    FindRawView();
  }

  bool RingAvailable() {
    std::ifstream in(kEnableParameter);
    std::string word;
    in >> word;
    return !word.empty() && (word == "Y" || access(kEnableParameter, W_OK) == 0);
  }
};

TEST_P(DirectIoTest, AlignedDirectWritesAndReadsKeepEveryByte) {
  if (GetParam() == KernelRing::kEnable && !RingAvailable()) {
    GTEST_SKIP() << "no FUSE request ring to be had (" << kEnableParameter << ")";
  }
  if (!TakesDirectIo(folder_)) GTEST_SKIP() << "the file system of " << folder_ << " refuses O_DIRECT";
  StartHostWithRing();
  ConnectEngine();
  MakeFolder("docs", 65534, 65534);
  driver_->MeasureRequests();

  struct Case {
    const char* what;
    uid_t user;
    const char* name;
    const char* type;  // "*.txt" is versioned: the filter watches the first write
    bool existing;     // written below the mount first (with other bytes)
    bool byHost;       // the handle's reads and writes reach the host
  };
  const Case cases[] = {
      {"a user's new file: the host serves a user's writes", 65534, "user", ".dat", false, true},
      {"root's new file of a type not versioned: passthrough", 0, "root", ".dat", false, false},
      {"root rewrites a versioned file: the host watches the first write", 0, "versioned", ".txt", true, true},
  };
  const size_t sizes[] = {kAlignment, 64u << 10, (128u << 10) + kAlignment, 1u << 20, kLargest};

  SharedMemory written(kLargest), read(kLargest), report(sizeof(SharedPage));
  ASSERT_NE(written.data(), nullptr);
  ASSERT_NE(read.data(), nullptr);
  ASSERT_NE(report.data(), nullptr);
  auto* outcome = reinterpret_cast<SharedPage*>(report.data());
  unsigned seed = 1;
  for (const Case& c : cases) {
    for (size_t size : sizes) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(size) + " bytes");
      const std::string name = c.name + std::to_string(size) + c.type;
      if (c.existing) MakeFile("docs/" + name, std::string(size, 'o'), c.user, c.user);
      FillPattern(written.data(), size, seed++);
      *outcome = {};
      const std::string path = root_ + "/docs/" + name;
      const std::string times = driver_->RequestTimes();
      const int result = RunFunctionAs(c.user, c.user, "/", [&] {
        return DirectWriteThenRead(path.c_str(), !c.existing, written.data(), read.data(), size, outcome);
      });
      EXPECT_EQ(result, 0) << "step " << outcome->failedStep << " failed: " << std::strerror(outcome->error);
      const std::string below = ReadFile(rawView_ + "/docs/" + name);
      EXPECT_TRUE(below == std::string(written.data(), size)) << "the file below holds other bytes";
      const std::string after = driver_->RequestTimes();
      EXPECT_EQ(RequestCount(after, "WRITE") > RequestCount(times, "WRITE"), c.byHost) << "writes served otherwise";
      // A later direct reader, read-only: it passes through unless the
      // inode is still served by the host.
      *outcome = {};
      std::memset(read.data(), 0, size);
      EXPECT_EQ(RunFunctionAs(65534, 65534, "/", [&] { return DirectRead(path.c_str(), read.data(), size, outcome); }), 0)
          << "step " << outcome->failedStep << " failed: " << std::strerror(outcome->error);
      EXPECT_TRUE(std::memcmp(read.data(), written.data(), size) == 0) << "a later direct reader read other bytes";
    }
  }
}

// A direct overwrite (O_DIRECT | O_TRUNC) and a direct rewrite of a
// versioned file keep its bytes before the change: the copy reads the file
// through the user's handle, whatever its size (unaligned ones too).
TEST_P(DirectIoTest, ADirectOverwriteOrRewriteKeepsTheVersionBefore) {
  if (!TakesDirectIo(folder_)) GTEST_SKIP() << "the file system of " << folder_ << " refuses O_DIRECT";
  if (GetParam() == KernelRing::kEnable && !RingAvailable()) {
    GTEST_SKIP() << "no FUSE request ring to be had (" << kEnableParameter << ")";
  }
  StartHostWithRing();
  ConnectEngine();
  MakeFolder("docs", 65534, 65534);
  SharedMemory written(kLargest), read(kLargest), report(sizeof(SharedPage));
  ASSERT_NE(written.data(), nullptr);
  ASSERT_NE(read.data(), nullptr);
  ASSERT_NE(report.data(), nullptr);
  auto* outcome = reinterpret_cast<SharedPage*>(report.data());
  struct Case {
    const char* name;
    int flags;
    size_t oldSize;
  };
  const Case cases[] = {
      {"overwritten.txt", O_TRUNC, kLargest - 1000},
      {"rewritten.txt", 0, 12345},
  };
  unsigned seed = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string old(c.oldSize, '\0');
    FillPattern(old.data(), old.size(), seed++);
    MakeFile(std::string("docs/") + c.name, old, 65534, 65534);
    FillPattern(written.data(), kAlignment, seed++);
    *outcome = {};
    const std::string path = root_ + "/docs/" + c.name;
    const int result = RunFunctionAs(65534, 65534, "/", [&] {
      const int fd = open(path.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC | c.flags);
      if (fd < 0) return 1;
      const bool wrote = pwrite(fd, written.data(), kAlignment, 0) == static_cast<ssize_t>(kAlignment);
      outcome->error = errno;
      close(fd);
      return wrote ? 0 : 2;
    });
    EXPECT_EQ(result, 0) << std::strerror(outcome->error);
    int keptOld = 0;
    for (const KeptObject& object : KeptObjects()) keptOld += object.finalComponent == c.name && object.data == old;
    EXPECT_EQ(keptOld, 1) << "the version before the change is kept once";
  }
}

INSTANTIATE_TEST_SUITE_P(Ring, DirectIoTest, ::testing::Values(KernelRing::kNever, KernelRing::kEnable),
                         [](const ::testing::TestParamInfo<KernelRing>& info) {
                           return info.param == KernelRing::kNever ? std::string("Off") : std::string("On");
                         });

}  // namespace
}  // namespace zov::test

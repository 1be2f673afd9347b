// The filter host's data-integrity check: every byte read through a covered
// folder is the file's byte, on every data path. fio writes files with
// checksummed blocks through the mount as an unprivileged user and reads
// them back (verify=crc32c), through the handle that wrote them (served by
// the host) and through a separate read-only handle (which the kernel may
// serve by passthrough), with each I/O engine, sequential and random, at
// block sizes on both sides of the host's buffers. Besides: a file made
// below the mount before the host started, read cold and cached at sizes
// from a page to several requests; and a one-byte store through a shared
// mapping, checked below the mount. With the request ring on and off, and
// with the engine connected (a versioned and a non-versioned type) or not.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "FilterHostFixture.h"
#include "tests/fixtures/FileContents.h"

namespace zov::test {
namespace {

using zov::testing::Pattern;

using KernelRing = platform::filter::FilterVolume::KernelRing;

const char kFio[] = "/usr/bin/fio";
const char kEnableParameter[] = "/sys/module/fuse/parameters/enable_uring";
constexpr uid_t kUser = 60001;

// Where `got` first differs from `want`, for the failure message.
std::string FirstDifference(const std::string& got, const std::string& want) {
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return "first difference at byte " + std::to_string(at) + " of " + std::to_string(want.size());
}

// Memory a forked child (acting as another user) writes and its parent reads.
class SharedBytes {
 public:
  explicit SharedBytes(size_t size)
      : size_(size), data_(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)) {}
  ~SharedBytes() {
    if (data_ != MAP_FAILED) munmap(data_, size_);
  }
  SharedBytes(const SharedBytes&) = delete;
  SharedBytes& operator=(const SharedBytes&) = delete;
  char* data() const { return data_ == MAP_FAILED ? nullptr : static_cast<char*>(data_); }

 private:
  size_t size_;
  void* data_;
};

// One fio cell: how the file is written and verified through the handle
// that wrote it, then read and verified by a separate read-only handle.
struct FioCell {
  const char* engine;  // ioengine; "direct" is psync with O_DIRECT
  bool random;
  const char* blocks;  // "bs=..." or "bsrange=..."
  bool versioned;      // also over a versioned type, where the engine watches
};

// Each engine where its requests differ: page-sized and large, a size that
// is no multiple of a page (and just past the host's kept buffer), random
// mixed sizes; the mapping's faults and write-back; direct I/O of the
// user's own sizes. A versioned type changes how the host takes writes (a
// copy first, on a worker), not reads: one cell of each engine.
const FioCell kFioCells[] = {
    {"psync", false, "bs=4k", false},           {"psync", false, "bs=131073", true},
    {"psync", false, "bs=4m", false},           {"psync", true, "bs=64k", false},
    {"psync", true, "bsrange=1k-1536k", true},  {"libaio", false, "bs=1m", true},
    {"libaio", true, "bsrange=1k-1536k", false}, {"mmap", false, "bs=1m", false},
    {"mmap", true, "bs=64k", true},             {"direct", false, "bs=4m", false},
    {"direct", true, "bsrange=4k-1536k", true},
};

struct Path {
  const char* name;
  KernelRing ring;
  bool engine;
};
void PrintTo(const Path& path, std::ostream* out) { *out << path.name; }

class DataIntegrityTest : public FilterHostTest, public ::testing::WithParamInterface<Path> {
 protected:
  void SetUp() override {
    FilterHostTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (access(kFio, X_OK) != 0) GTEST_SKIP() << "fio is missing (" << kFio << ")";
    if (GetParam().ring != KernelRing::kNever && !RingAvailable()) {
      GTEST_SKIP() << "no FUSE request ring to be had (" << kEnableParameter << ")";
    }
    outputs_ = folder_ + "/fio";
    ASSERT_EQ(mkdir(outputs_.c_str(), 0755), 0);
    ASSERT_EQ(chown(outputs_.c_str(), kUser, kUser), 0);
  }

  static bool RingAvailable() {
    std::ifstream in(kEnableParameter);
    std::string word;
    in >> word;
    return !word.empty() && (word == "Y" || access(kEnableParameter, W_OK) == 0);
  }

  void StartHostOnPath() {
    ZOVFltDriver::Options options = HostOptions();
    options.kernelRing = GetParam().ring;
    driver_ = std::make_unique<ZOVFltDriver>(options);
    ASSERT_TRUE(driver_->DriverEntry().ok());
    ASSERT_EQ(driver_->AttachedVolumeCount(), 1u);
    FindRawView();
    if (GetParam().engine) ConnectEngine();
  }

  // One fio run as the user over `jobs` (file relative to the root, and its
  // cell), all at once: writers write and then verify through their handle,
  // readers read and verify through a read-only one. "" when every job held,
  // else what fio reported.
  std::string Fio(const std::vector<std::pair<std::string, FioCell>>& jobs, bool writers) {
    const std::string output = outputs_ + (writers ? "/writers" : "/readers");
    std::vector<std::string> argv = {kFio,
                                     "--size=5m",  // one 4 MiB block and a tail
                                     "--iodepth=8",
                                     "--verify=crc32c",
                                     // A header for every KiB: a reader checks
                                     // whatever sizes the writer used.
                                     "--verify_interval=1024",
                                     "--verify_fatal=1",
                                     "--randseed=1234",
                                     "--output=" + output};
    if (!writers) argv.push_back("--readonly");
    for (const auto& [file, cell] : jobs) {
      const bool direct = std::string(cell.engine) == "direct";
      argv.push_back("--name=" + file);
      argv.push_back("--filename=" + file);
      argv.push_back("--ioengine=" + std::string(direct ? "psync" : cell.engine));
      argv.push_back(std::string("--direct=") + (direct ? "1" : "0"));
      argv.push_back(std::string("--") + cell.blocks);
      argv.push_back(std::string("--rw=") + (cell.random ? "rand" : "") + (writers ? "write" : "read"));
      if (writers) argv.push_back("--do_verify=1");
    }
    if (RunAs(kUser, kUser, root_, argv) == 0) return "";
    // The failed jobs' lines, and fio's own errors (the first few).
    std::ifstream in(output);
    std::string line, report;
    int lines = 0;
    while (std::getline(in, line) && lines < 16) {
      if (line.find("err=") != std::string::npos && line.find("err= 0") != std::string::npos) continue;
      if (line.find("err=") != std::string::npos || line.find("verify") != std::string::npos ||
          line.find("crc32c") != std::string::npos || line.find("fio:") != std::string::npos) {
        report += line + "\n";
        ++lines;
      }
    }
    return (writers ? "writers:\n" : "readers:\n") + (report.empty() ? "fio failed (" + output + ")" : report);
  }

  // Reads the whole of `file` (relative to the root) as the user through a
  // handle opened with `flags`, at each of `sizes`: first cold (the mount's
  // cache of the file dropped), then cached. "" when every read returned
  // `want`, else which did not.
  std::string ReadColdAndCached(const std::string& file, int flags, const std::string& want,
                                const std::vector<size_t>& sizes) {
    SharedBytes got(want.size());
    if (got.data() == nullptr) return "no shared memory";
    char* into = got.data();
    const char* expected = want.data();
    const size_t fileSize = want.size();
    const std::string path = root_ + "/" + file;
    // The child makes system calls only (see RunFunctionAs): a failure's
    // code says which size (its index) and which pass.
    const int result = RunFunctionAs(kUser, kUser, root_, [&] {
      const int fd = open(path.c_str(), flags | O_CLOEXEC);
      if (fd < 0) return 1;
      for (size_t i = 0; i < sizes.size(); ++i) {
        if (posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) return 2;
        for (int pass = 0; pass < 2; ++pass) {
          size_t total = 0;
          ssize_t n;
          while (total < fileSize && (n = pread(fd, into + total, std::min(sizes[i], fileSize - total),
                                                static_cast<off_t>(total))) > 0) {
            total += static_cast<size_t>(n);
          }
          if (total != fileSize || memcmp(into, expected, fileSize) != 0) {
            return 10 + static_cast<int>(i) * 2 + pass;
          }
        }
      }
      close(fd);
      return 0;
    });
    if (result == 0) return "";
    if (result < 10) return "open or cache drop failed (" + std::to_string(result) + ")";
    const size_t size = sizes[static_cast<size_t>(result - 10) / 2];
    return std::string(result % 2 == 0 ? "cold" : "cached") + " read at " + std::to_string(size) + " bytes: " +
           FirstDifference(std::string(into, fileSize), want);
  }

  std::string outputs_;
};

TEST_P(DataIntegrityTest, EveryByteReadThroughTheMountIsTheFilesByte) {
  // Made below the mount before the host starts: nothing of it is cached.
  const std::string before = Pattern((9u << 20) + 4321, 1);
  std::ofstream(root_ + "/before.dat", std::ios::binary) << before;
  ASSERT_EQ(chown((root_ + "/before.dat").c_str(), kUser, kUser), 0);
  StartHostOnPath();
  MakeFolder("data", kUser, kUser);
  const uint64_t ringBefore = driver_->RingRequests();

  const std::vector<size_t> sizes = {4096, 65536, 131073, 1u << 20, 4u << 20};
  // A read-write handle is served by the host, a read-only one may pass through.
  EXPECT_EQ(ReadColdAndCached("before.dat", O_RDWR, before, sizes), "") << "read-write handle";
  EXPECT_EQ(ReadColdAndCached("before.dat", O_RDONLY, before, sizes), "") << "read-only handle";
  if (GetParam().ring != KernelRing::kNever && driver_->RingRequests() == ringBefore) {
    GTEST_SKIP() << "the kernel did not serve the mount through its request ring";
  }

  // One byte stored through a shared mapping of a file never read through
  // the mount: below it, that byte alone changed.
  std::string stored = Pattern(8u << 20, 2);
  MakeFile("data/store.dat", stored, kUser, kUser);
  const std::string storePath = root_ + "/data/store.dat";
  const size_t storeAt = (3u << 20) + 12345;
  const size_t storeSize = stored.size();
  ASSERT_EQ(RunFunctionAs(kUser, kUser, root_,
                          [&] {
                            const int fd = open(storePath.c_str(), O_RDWR | O_CLOEXEC);
                            if (fd < 0) return 1;
                            void* map = mmap(nullptr, storeSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
                            if (map == MAP_FAILED) return 2;
                            static_cast<char*>(map)[storeAt] = 'Z';
                            const bool synced = msync(map, storeSize, MS_SYNC) == 0;
                            munmap(map, storeSize);
                            close(fd);
                            return synced ? 0 : 3;
                          }),
            0);
  stored[storeAt] = 'Z';
  const std::string below = ReadFile(rawView_ + "/data/store.dat");
  EXPECT_TRUE(below == stored) << "after a one-byte store through a mapping: " << FirstDifference(below, stored);

  // fio over a non-versioned type and, where the engine watches, a
  // versioned one; each cell has a file of its own.
  std::vector<std::pair<std::string, FioCell>> jobs;
  for (const FioCell& cell : kFioCells) {
    std::string name = std::string(cell.engine) + (cell.random ? "-random-" : "-sequential-") + cell.blocks;
    std::replace(name.begin(), name.end(), '=', '-');
    jobs.emplace_back("data/" + name + ".dat", cell);
    if (GetParam().engine && cell.versioned) jobs.emplace_back("data/" + name + ".txt", cell);
  }
  const std::string written = Fio(jobs, true);
  EXPECT_EQ(written, "");
  if (written.empty()) {
    EXPECT_EQ(Fio(jobs, false), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, DataIntegrityTest,
                         ::testing::Values(Path{"RingWithEngine", KernelRing::kEnable, true},
                                           Path{"RingWithoutEngine", KernelRing::kEnable, false},
                                           Path{"DeviceWithEngine", KernelRing::kNever, true},
                                           Path{"DeviceWithoutEngine", KernelRing::kNever, false}),
                         [](const ::testing::TestParamInfo<Path>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zov::test

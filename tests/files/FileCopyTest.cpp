#include "platform/FileCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/UniqueFd.h"
#include "tests/fixtures/TempRoot.h"

namespace zov::platform {
namespace {

using zov::testing::TempRoot;

constexpr off_t kMiB = 1 << 20;

UniqueFd OpenNew(const std::string& path) {
  return UniqueFd(open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
}

void WriteAt(int fd, off_t at, const std::string& bytes) {
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
}

std::string ReadAt(int fd, off_t at, size_t count) {
  std::string bytes(count, '\0');
  const ssize_t got = pread(fd, bytes.data(), count, at);
  bytes.resize(got < 0 ? 0 : static_cast<size_t>(got));
  return bytes;
}

struct stat StatOf(int fd) {
  struct stat st {};
  EXPECT_EQ(fstat(fd, &st), 0);
  return st;
}

// A sparse source: data at 0 and at 8 MiB, holes between them and after them
// up to 16 MiB. Copied on one file system (kernel copy or reflink) and from
// one file system to another (through a buffer), the copy has the same bytes
// and length and its holes stay holes.
TEST(FileCopy, KeepsBytesLengthAndHolesOnOneFileSystemAndAcrossTwo) {
  TempRoot temp("filecopy");
  ASSERT_FALSE(temp.Top().empty());
  char shmFolder[] = "/dev/shm/zov-filecopy-XXXXXX";
  const bool haveShm = mkdtemp(shmFolder) != nullptr;

  struct Case {
    const char* label;
    std::string sourceFolder;
  };
  std::vector<Case> cases = {{"one file system", temp.Top()}};
  if (haveShm) cases.push_back({"across file systems", shmFolder});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string sourcePath = c.sourceFolder + "/sparse";
    UniqueFd source = OpenNew(sourcePath);
    ASSERT_TRUE(source.valid());
    WriteAt(source.get(), 0, "head");
    WriteAt(source.get(), 8 * kMiB, "middle");
    ASSERT_EQ(ftruncate(source.get(), 16 * kMiB), 0);
    if (StatOf(source.get()).st_blocks * 512 >= 16 * kMiB) {
      GTEST_SKIP() << "the file system under " << c.sourceFolder << " keeps no holes";
    }

    UniqueFd target = OpenNew(temp.Top() + "/copy");
    ASSERT_TRUE(target.valid());
    WriteAt(target.get(), 0, "old content that the copy drops");
    const Status copied = CopyFileData(source.get(), target.get());
    ASSERT_TRUE(copied.ok()) << copied.ToString();

    const struct stat st = StatOf(target.get());
    EXPECT_EQ(st.st_size, 16 * kMiB);
    EXPECT_LT(st.st_blocks * 512, 4 * kMiB) << "holes were filled in";
    EXPECT_EQ(ReadAt(target.get(), 0, 8), std::string("head") + std::string(4, '\0'));
    EXPECT_EQ(ReadAt(target.get(), 8 * kMiB - 2, 8), std::string(2, '\0') + "middle");
    EXPECT_EQ(ReadAt(target.get(), 16 * kMiB - 4, 8), std::string(4, '\0'));
    unlink(sourcePath.c_str());
  }
  if (haveShm) rmdir(shmFolder);
}

// Asked for more than the source holds (it shrank while being copied), the
// copy says so whether the missing part would have been data or a hole.
TEST(FileCopy, ReportsASourceThatEndsBeforeTheLengthAskedFor) {
  TempRoot temp("filecopy");
  ASSERT_FALSE(temp.Top().empty());
  UniqueFd source = OpenNew(temp.Top() + "/short");
  ASSERT_TRUE(source.valid());
  WriteAt(source.get(), 0, std::string(100, 'x'));

  for (const uint64_t asked : {uint64_t{200}, uint64_t{4 * kMiB}}) {
    UniqueFd target = OpenNew(temp.Top() + "/copy");
    const CopyOutcome outcome = CopyFileBytes(source.get(), target.get(), asked);
    EXPECT_TRUE(outcome.sourceEnded) << asked;
    EXPECT_FALSE(outcome.whole()) << asked;
    EXPECT_EQ(outcome.error, 0) << asked;
  }

  UniqueFd target = OpenNew(temp.Top() + "/copy");
  const CopyOutcome whole = CopyFileBytes(source.get(), target.get(), 100);
  EXPECT_TRUE(whole.whole());
  EXPECT_EQ(whole.copied, 100u);
  EXPECT_EQ(ReadAt(target.get(), 0, 200), std::string(100, 'x'));
}

// A target that cannot be written is a failure with the write's errno, not a
// short copy taken for a whole one.
TEST(FileCopy, FailsOnATargetThatCannotBeWritten) {
  TempRoot temp("filecopy");
  ASSERT_FALSE(temp.Top().empty());
  UniqueFd source = OpenNew(temp.Top() + "/source");
  WriteAt(source.get(), 0, "data");
  UniqueFd readOnly(open((temp.Top() + "/source").c_str(), O_RDONLY | O_CLOEXEC));
  const CopyOutcome outcome = CopyFileBytes(source.get(), readOnly.get(), 4);
  EXPECT_NE(outcome.error, 0);
  EXPECT_FALSE(outcome.whole());
  EXPECT_FALSE(CopyFileData(source.get(), readOnly.get()).ok());
}

}  // namespace
}  // namespace zov::platform

// Replacing a small settings file in one step, as the guard does with the
// machine-wide file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/SafePath.h"
#include "platform/SmallFiles.h"
#include "tests/fixtures/FileContents.h"
#include "tests/fixtures/TempRoot.h"

namespace {

using namespace zov::platform;

using zov::testing::ReadAll;

TEST(SmallFiles, ReplacingKeepsTheModeLeavesNoTemporaryAndRefusesOddTargets) {
  zov::testing::TempRoot root("smallfiles");
  const std::string file = root.Top() + "/kiorc";
  std::ofstream(file) << "old";
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);

  auto at = ResolvePath(file);
  ASSERT_TRUE(at.ok());
  ASSERT_TRUE(ReplaceSmallFile(at.value(), "new text", 0600).ok());
  EXPECT_EQ(ReadAll(file), "new text");
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  auto entries = ReadFolder(at.value().folder.get());
  ASSERT_TRUE(entries.ok());
  EXPECT_EQ(entries.value().size(), 1u) << "no temporary file is left beside it";

  auto read = ReadSmallFile(at.value(), 100);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), "new text");
  EXPECT_EQ(ReadSmallFile(at.value(), 3).status().code(), 13u);

  // A new file gets the mode asked for.
  auto fresh = ResolvePath(root.Top() + "/fresh");
  ASSERT_TRUE(fresh.ok());
  ASSERT_TRUE(ReplaceSmallFile(fresh.value(), "x", 0644).ok());
  ASSERT_EQ(stat((root.Top() + "/fresh").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);

  // A folder or a FIFO in the file's place is left as it is.
  const std::string folder = root.Top() + "/folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  auto folderAt = ResolvePath(folder);
  ASSERT_TRUE(folderAt.ok());
  EXPECT_EQ(ReplaceSmallFile(folderAt.value(), "x", 0644).code(), 5u);
  const std::string fifo = root.Top() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  auto fifoAt = ResolvePath(fifo);
  ASSERT_TRUE(fifoAt.ok());
  EXPECT_EQ(ReplaceSmallFile(fifoAt.value(), "x", 0644).code(), 5u);
  EXPECT_EQ(ReadSmallFile(fifoAt.value(), 100).status().code(), 5u);
}

}  // namespace

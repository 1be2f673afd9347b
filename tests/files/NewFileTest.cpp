// New files that appear whole or not at all, and the one write-all loop.
#include "platform/PendingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/FileHandle.h"
#include "platform/WriteAll.h"
#include "tests/fixtures/FileContents.h"
#include "tests/fixtures/TempRoot.h"

namespace zov::platform {
namespace {

using zov::testing::TempRoot;
namespace fs = std::filesystem;

using zov::testing::ReadAll;

size_t EntryCount(const std::string& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// The file has no name in its folder until it is linked; a taken name is
// refused and left as it was; a file never linked leaves nothing behind.
TEST(PendingFile, AppearsOnlyWhenLinkedAndNeverReplacesAName) {
  TempRoot temp("pendingfile");
  ASSERT_FALSE(temp.Top().empty());
  UniqueFd folder(open(temp.Top().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  {
    auto pending = PendingFile::Create(folder.get());
    ASSERT_TRUE(pending.ok()) << pending.status().ToString();
    const std::string text = "kept bytes\n";
    ASSERT_EQ(WriteAll(pending->fd(), text.data(), text.size()), 0);
    ASSERT_TRUE(pending->Flush().ok());
    EXPECT_EQ(EntryCount(temp.Top()), 0u) << "visible before it was linked";

    std::ofstream(temp.Top() + "/taken") << "someone else's\n";
    EXPECT_EQ(pending->Link("taken").code(), win32::kAlreadyExists);
    EXPECT_EQ(ReadAll(temp.Top() + "/taken"), "someone else's\n");

    ASSERT_TRUE(pending->Link("restored").ok());
    EXPECT_EQ(ReadAll(temp.Top() + "/restored"), text);
    EXPECT_EQ(fs::status(temp.Top() + "/restored").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_EQ(EntryCount(temp.Top()), 2u) << "the linked file and the taken one only";

  { ASSERT_TRUE(PendingFile::Create(folder.get()).ok()); }
  EXPECT_EQ(EntryCount(temp.Top()), 2u) << "a file never linked was left behind";
}

// Every byte is written, at the offset asked for without moving the file's
// own offset, and a full device is reported as 112 by the file layer.
TEST(WriteAll, WritesEveryByteAtItsOffsetAndReportsAFullDisk) {
  TempRoot temp("writeall");
  ASSERT_FALSE(temp.Top().empty());
  const std::string path = temp.Top() + "/data";
  UniqueFd file(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ASSERT_TRUE(file);
  const std::string big(3 << 20, 'x');  // more than one call may take
  ASSERT_EQ(WriteAll(file.get(), big.data(), big.size()), 0);
  ASSERT_EQ(WriteAllAt(file.get(), "AB", 2, 1), 0);
  EXPECT_EQ(lseek(file.get(), 0, SEEK_CUR), static_cast<off_t>(big.size()));
  const std::string written = ReadAll(path);
  ASSERT_EQ(written.size(), big.size());
  EXPECT_EQ(written.substr(0, 4), "xABx");

  UniqueFd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
  if (!full) GTEST_SKIP() << "no /dev/full";
  EXPECT_EQ(WriteAll(full.get(), "x", 1), ENOSPC);
  EXPECT_EQ(WriteFileData(full.get(), "x", 1).code(), win32::kDiskFull);
}

}  // namespace
}  // namespace zov::platform

/*
 * Tests a line file held under an exclusive lock. Open reads the whole content into text(), and
 * AppendLine writes one line and updates text(). The lock lasts as long as the object, so a caller
 * can check the content and then append without another opener acting in between. Each test works
 * on the file "list" in a fresh temporary folder.
 */
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/PrivateFiles.h"
#include "tests/fixtures/FileContents.h"
#include "tests/fixtures/TempRoot.h"

namespace zov {
namespace {

namespace fs = std::filesystem;

using zov::testing::ReadAll;

class LockedLineFileTest : public ::testing::Test {
 protected:
  // An empty Top() means no temporary folder exists, and the test stops before touching any path.
  void SetUp() override { ASSERT_FALSE(temp_.Top().empty()); }
  std::string Path() const { return temp_.Top() + "/list"; }

  testing::TempRoot temp_{"lines"};
};

TEST_F(LockedLineFileTest, AppendedLineStandsOnItsOwnLine) {
  struct Case {
    std::optional<std::string> before;  // nullopt: no file yet
    std::string expected;
  };
  // The last row lacks a final newline, so a newline is inserted first and the appended line still
  // starts on a line of its own.
  const Case cases[] = {
      {std::nullopt, "new\n"},
      {"", "new\n"},
      {"one\n", "one\nnew\n"},
      {"one\ntw", "one\ntw\nnew\n"},  // a line cut short by a crash
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before.value_or("(no file)"));
    fs::remove(Path());
    if (c.before) std::ofstream(Path(), std::ios::binary) << *c.before;
    Result<platform::LockedLineFile> file = platform::LockedLineFile::Open(Path(), 0600);
    ASSERT_TRUE(file.ok()) << file.status().ToString();
    EXPECT_EQ(file->text(), c.before.value_or(""));
    // TextWithLine shows the text an append would produce, without writing anything.
    EXPECT_EQ(file->TextWithLine("new"), c.expected);
    ASSERT_TRUE(file->AppendLine("new").ok());
    EXPECT_EQ(file->text(), c.expected);
    EXPECT_EQ(ReadAll(Path()), c.expected);
  }
}

// About 20000 bytes, so Open must keep reading until end of file rather than stop after one read.
TEST_F(LockedLineFileTest, ReadsAFileLargerThanOneRead) {
  std::string content;
  for (int i = 0; content.size() < 20000; ++i) content += "line " + std::to_string(i) + "\n";
  std::ofstream(Path(), std::ios::binary) << content;
  Result<platform::LockedLineFile> file = platform::LockedLineFile::Open(Path(), 0600);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->text(), content);
}

TEST_F(LockedLineFileTest, RefusesALineBreakAndALinkInPlaceOfTheFile) {
  std::ofstream(Path()) << "one\n";
  {
    Result<platform::LockedLineFile> file = platform::LockedLineFile::Open(Path(), 0600);
    ASSERT_TRUE(file.ok());
    // A line break would turn one entry into two. It is refused with kInvalidParameter, and
    // neither text() nor the file changes.
    EXPECT_EQ(file->AppendLine("two\nthree").code(), win32::kInvalidParameter);
    EXPECT_EQ(file->text(), "one\n");
  }
  EXPECT_EQ(ReadAll(Path()), "one\n");

  const std::string link = temp_.Top() + "/link";
  fs::create_symlink(Path(), link);
  // Opening through a symbolic link fails, and the link's target keeps its content.
  EXPECT_FALSE(platform::LockedLineFile::Open(link, 0600).ok());
  EXPECT_EQ(ReadAll(Path()), "one\n");
}

// Another opening of the file (in this process or another) cannot lock it
// while the object, or the one it was moved into, lives.
TEST_F(LockedLineFileTest, HoldsTheLockUntilDestroyed) {
  std::optional<platform::LockedLineFile> held;
  {
    Result<platform::LockedLineFile> opened = platform::LockedLineFile::Open(Path(), 0600);
    ASSERT_TRUE(opened.ok());
    held.emplace(std::move(*opened));
  }
  // flock locks belong to the open file description, so this second open in the same process still
  // contends with the held lock.
  const int other = open(Path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  held.reset();
  // Once reset destroys the object the lock was moved into, the lock is free.
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
}

// Threads that each add a key only when it is not listed yet list it once:
// nobody appends between another's reading and appending.
TEST_F(LockedLineFileTest, CheckThenAppendIsOneStep) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int key = 0; key < 20; ++key) {
        Result<platform::LockedLineFile> file = platform::LockedLineFile::Open(Path(), 0600);
        ASSERT_TRUE(file.ok());
        const std::string prefix = "key" + std::to_string(key) + "\t";
        // text() was read under the lock, so the check sees every earlier append.
        if (file->text().find(prefix) == std::string::npos) {
          ASSERT_TRUE(file->AppendLine(prefix + std::to_string(t)).ok());
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::istringstream lines(ReadAll(Path()));
  std::vector<std::string> keys;
  for (std::string line; std::getline(lines, line);) {
    keys.push_back(line.substr(0, line.find('\t')));
  }
  // Exactly 20 lines, one per key, in key order. A thread reaches key k only after key k-1 is
  // listed, so key k is always appended after key k-1.
  ASSERT_EQ(keys.size(), 20u);
  for (int key = 0; key < 20; ++key) EXPECT_EQ(keys[key], "key" + std::to_string(key));
}

}  // namespace
}  // namespace zov

// Edge cases of keeping on a real FUSE mount: limits, links, rename flags,
// concurrent writers, renamed folders, the temporary bin's own state.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "FilterHostFixture.h"
#include "tests/fixtures/ImmutableMark.h"
#include "tests/fixtures/WaitFor.h"

namespace zov::test {
namespace {

TEST_F(FilterHostTest, NothingIsKeptBeyondTheSizeLimitOrForSparseGiants) {
  StartHost();
  ConnectEngine();
  MakeFolder("docs", 0, 0);
  MakeFile("docs/small.txt", "12345", 0, 0);
  MakeFile("docs/limit.txt", std::string(10000, 'l'), 0, 0);
  MakeFile("docs/sparse.txt", "", 0, 0);
  ASSERT_EQ(truncate((rawView_ + "/docs/sparse.txt").c_str(), 10ll << 30), 0);  // 10 GiB, a few blocks
  // The gate counts allocated blocks too: a 5-byte file takes 4 KiB.
  ASSERT_EQ(engine_->SendValue(PortCommand::SetMaxVersionedFileSize, 8192), 0);
  ASSERT_EQ(RunAs(0, 0, root_, {"/bin/sh", "-c", "echo > docs/small.txt; echo > docs/limit.txt; echo > docs/sparse.txt"}),
            0);
  std::vector<KeptObject> kept = KeptObjects();
  ASSERT_EQ(kept.size(), 1u);  // only the file below the limit
  EXPECT_EQ(kept[0].finalComponent, "small.txt");
  EXPECT_EQ(kept[0].data, "12345");
  // A limit of 0 stops every copy; deletes are still moves.
  ASSERT_EQ(engine_->SendValue(PortCommand::SetMaxVersionedFileSize, 0), 0);
  ASSERT_EQ(RunAs(0, 0, root_, {"/bin/sh", "-c", "echo a > docs/small.txt && rm docs/limit.txt"}), 0);
  kept = KeptObjects();
  ASSERT_EQ(kept.size(), 2u);
}

TEST_F(FilterHostTest, LinksAndRenameFlagsDestroyNothingSoKeepNothing) {
  StartHost();
  ConnectEngine();
  MakeFolder("docs", 0, 0);
  MakeFile("docs/a.dat", "a\n", 0, 0);
  MakeFile("docs/b.dat", "b\n", 0, 0);
  MakeFile("docs/c.dat", "c\n", 0, 0);
  ASSERT_EQ(link((rawView_ + "/docs/c.dat").c_str(), (rawView_ + "/docs/c2.dat").c_str()), 0);
  // One of two names of a file: nothing is lost, nothing kept.
  ASSERT_EQ(RunAs(0, 0, root_, {"/usr/bin/rm", "docs/c2.dat"}), 0);
  EXPECT_TRUE(KeptObjects().empty());
  // RENAME_NOREPLACE onto an existing file fails; RENAME_EXCHANGE swaps.
  auto renameWith = [&](unsigned flags) {
    return RunFunctionAs(0, 0, root_, [flags] {
      return renameat2(AT_FDCWD, "docs/a.dat", AT_FDCWD, "docs/b.dat", flags) == 0 ? 0 : 1;
    });
  };
  EXPECT_NE(renameWith(RENAME_NOREPLACE), 0);
  EXPECT_EQ(renameWith(RENAME_EXCHANGE), 0);
  EXPECT_EQ(ReadFile(root_ + "/docs/a.dat"), "b\n");
  EXPECT_EQ(ReadFile(root_ + "/docs/b.dat"), "a\n");
  EXPECT_TRUE(KeptObjects().empty());
}

TEST_F(FilterHostTest, ConcurrentWritersThroughOneHandleKeepOneCopyOfTheOldBytes) {
  StartHost();
  ConnectEngine();
  MakeFolder("docs", 0, 0);
  const std::string old(256 * 1024, 'o');
  MakeFile("docs/a.txt", old, 0, 0);
  int fd = open((root_ + "/docs/a.txt").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([fd, t] {
      const std::string bytes(4096, static_cast<char>('0' + t));
      for (int i = 0; i < 8; ++i) {
        if (pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>((t * 8 + i) * 4096)) != 4096) return;
      }
    });
  }
  for (auto& writer : writers) writer.join();
  close(fd);
  std::vector<KeptObject> kept = KeptObjects();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].data == old) << "the kept copy holds bytes written through the handle";
}

TEST_F(FilterHostTest, RecordsNameTheFolderAFileIsInNow) {
  StartHost();
  ConnectEngine();
  MakeFolder("old", 0, 0);
  MakeFile("old/a.txt", "v1\n", 0, 0);
  int fd = open((root_ + "/old/a.txt").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // The folder is renamed while the file is open; the copy made at the
  // truncation records where the file is now.
  ASSERT_EQ(rename((root_ + "/old").c_str(), (root_ + "/new").c_str()), 0);
  ASSERT_EQ(ftruncate(fd, 0), 0);
  close(fd);
  std::vector<KeptObject> kept = KeptObjects();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].parentDir, "/new/");
  EXPECT_EQ(kept[0].finalComponent, "a.txt");
  EXPECT_EQ(kept[0].data, "v1\n");
}

TEST_F(FilterHostTest, TemporaryBinIsMadeRootOnlyAndLeftoversOfACrashArePublished) {
  // Left by an earlier run: the host's own Temp with too wide a mode, a
  // record waiting for its file's last close, and one cut off while written.
  const std::string temp = root_ + "/$ZOV.Recycle.Temp";
  ASSERT_EQ(mkdir(temp.c_str(), 0777), 0);
  ASSERT_EQ(chmod(temp.c_str(), 0777), 0);
  std::ofstream(temp + "/ObjectInfo{1}.pending") << "waiting";
  std::ofstream(temp + "/ObjectInfo{2}.tmp") << "cut";
  StartHost();
  EXPECT_TRUE(Exists(rawView_ + "/$ZOV.Recycle.Temp/ObjectInfo{1}.dat"));
  EXPECT_FALSE(Exists(rawView_ + "/$ZOV.Recycle.Temp/ObjectInfo{1}.pending"));
  EXPECT_FALSE(Exists(rawView_ + "/$ZOV.Recycle.Temp/ObjectInfo{2}.tmp"));

  ConnectEngine();
  MakeFolder("docs", 0, 0);
  MakeFile("docs/a.txt", "x\n", 0, 0);
  ASSERT_EQ(RunAs(0, 0, root_, {"/usr/bin/rm", "docs/a.txt"}), 0);
  struct stat st;
  ASSERT_EQ(stat((rawView_ + "/$ZOV.Recycle.Temp").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// Before a host guards a root, a user may make anything under the Temp
// folder's name. None of it is ever adopted: it is moved aside with what it
// holds, and the host keeps files in a folder of its own.
TEST_F(FilterHostTest, APlantedTemporaryBinIsMovedAsideAndNeverTrusted) {
  struct Case {
    const char* what;
    // Plants under the Temp folder's name; `outside` is a folder beside the root.
    std::function<void(const std::string& temp, const std::string& outside)> plant;
  };
  const Case cases[] = {
      {"a user's folder holding a forged record",
       [](const std::string& temp, const std::string&) {
         ASSERT_EQ(mkdir(temp.c_str(), 0777), 0);
         std::ofstream(temp + "/ObjectInfo{1}.pending") << "forged";
         ASSERT_EQ(chown((temp + "/ObjectInfo{1}.pending").c_str(), 65534, 65534), 0);
         ASSERT_EQ(chown(temp.c_str(), 65534, 65534), 0);
       }},
      {"a file", [](const std::string& temp, const std::string&) { std::ofstream(temp) << "in the way"; }},
      {"a symlink to a folder elsewhere",
       [](const std::string& temp, const std::string& outside) {
         ASSERT_EQ(mkdir(outside.c_str(), 0777), 0);
         ASSERT_EQ(symlink(outside.c_str(), temp.c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    const std::string temp = root_ + "/$ZOV.Recycle.Temp";
    const std::string outside = folder_ + "/outside";
    c.plant(temp, outside);
    if (HasFatalFailure()) return;
    StartHost();
    ASSERT_TRUE(Exists(rawView_ + "/$ZOV.Recycle.Temp.refused.1"));
    EXPECT_FALSE(Exists(rawView_ + "/$ZOV.Recycle.Temp.refused.1/ObjectInfo{1}.dat"));
    EXPECT_TRUE(TempBinNames().empty());

    ConnectEngine();
    MakeFolder("docs", 0, 0);
    MakeFile("docs/a.txt", "x\n", 0, 0);
    ASSERT_EQ(RunAs(0, 0, root_, {"/usr/bin/rm", "docs/a.txt"}), 0);
    struct stat st;
    ASSERT_EQ(lstat((rawView_ + "/$ZOV.Recycle.Temp").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    std::vector<KeptObject> kept = KeptObjects();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].data, "x\n");
    EXPECT_FALSE(Exists(outside + "/" + kept[0].objectId));
  }
}

TEST_F(FilterHostTest, ADeleteThatCannotBeKeptFailsAndLeavesTheFile) {
  // The host's own Temp folder refuses new entries.
  const std::string temp = root_ + "/$ZOV.Recycle.Temp";
  ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
  zov::testing::ImmutableMark refusing(temp);
  if (!refusing.ok()) GTEST_SKIP() << "the file system under " << temp << " has no immutable flag";
  StartHost();
  ConnectEngine();
  MakeFolder("docs", 0, 0);
  MakeFile("docs/a.txt", "keep me\n", 0, 0);
  EXPECT_NE(RunAs(0, 0, root_, {"/usr/bin/rm", "docs/a.txt"}), 0);
  EXPECT_EQ(ReadFile(root_ + "/docs/a.txt"), "keep me\n");
}

TEST_F(FilterHostTest, NamesThatAreNotUtf8OrHoldABackslashAreRecordedByteExact) {
  StartHost();
  ConnectEngine();
  const std::string folder = std::string("f\\\xfe");  // "f\" and an odd byte
  const std::string name = std::string("we|ird;\xff.txt");
  MakeFolder(folder, 0, 0);
  MakeFile(folder + "/" + name, "odd\n", 0, 0);
  const std::string path = folder + "/" + name;
  ASSERT_EQ(RunFunctionAs(0, 0, root_, [&] { return unlink(path.c_str()) == 0 ? 0 : 1; }), 0);
  std::vector<KeptObject> kept = KeptObjects();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].parentDir, "/" + folder + "/");
  EXPECT_EQ(kept[0].finalComponent, name);
  EXPECT_EQ(kept[0].data, "odd\n");
}

// A descriptor that only names the file (O_PATH opens reach no filter) lets
// its holder reopen the file after the delete moved it into the temporary
// bin, or after a rename replaced it, or give it a name again (its link
// count is still 1). The kept data must not change that way.
TEST_F(FilterHostTest, AFileTakenIntoTheTemporaryBinCannotBeReopenedOrLinkedToChangeIt) {
  StartHost();
  ConnectEngine();
  MakeFolder("docs", 65534, 65534);
  MakeFile("docs/deleted.dat", "kept 1\n", 65534, 65534);
  MakeFile("docs/replaced.dat", "kept 2\n", 65534, 65534);
  MakeFile("docs/new.dat", "new\n", 65534, 65534);
  int result = RunFunctionAs(65534, 65534, root_, [] {
    int deleted = open("docs/deleted.dat", O_PATH);
    int replaced = open("docs/replaced.dat", O_PATH);
    if (deleted < 0 || replaced < 0) return 10;
    if (unlink("docs/deleted.dat") != 0 || rename("docs/new.dat", "docs/replaced.dat") != 0) return 11;
    int refused = 0;
    for (int fd : {deleted, replaced}) {
      const std::string proc = "/proc/self/fd/" + std::to_string(fd);
      int writable = open(proc.c_str(), O_WRONLY);
      if (writable < 0) ++refused;
      else if (write(writable, "changed", 7) != 7 || close(writable) != 0) return 12;
      if (truncate(proc.c_str(), 1) != 0) ++refused;
      struct stat st;  // the kernel reads the link count again: still 1 in the bin
      if (fstat(fd, &st) != 0) return 13;
      if (linkat(fd, "", AT_FDCWD, "docs/again.dat", AT_EMPTY_PATH) != 0) ++refused;
      if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, "docs/again-by-proc.dat", AT_SYMLINK_FOLLOW) != 0) ++refused;
    }
    return refused == 8 ? 0 : 1;
  });
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(Exists(root_ + "/docs/again.dat"));
  EXPECT_FALSE(Exists(root_ + "/docs/again-by-proc.dat"));
  std::map<std::string, std::string> kept;  // final component -> data
  for (const KeptObject& object : KeptObjects()) kept[object.finalComponent + " in " + object.parentDir] = object.data;
  EXPECT_EQ(kept["deleted.dat in /docs/"], "kept 1\n");
  EXPECT_EQ(kept["replaced.dat in /docs/"], "kept 2\n");
}

// An open for writing racing the file's delete, held at the worst moment:
// the host has looked at the file and is opening it below (a read lease on
// the file below holds that open until the lease is given up) while the
// delete completes and its record is written. The handle the open then gets
// must never write to a kept file whose record is published: either the
// open fails, or the record waits for its handle.
TEST_F(FilterHostTest, AnOpenForWritingRacingTheDeleteNeverChangesAPublishedKeptFile) {
  StartHost();
  ConnectEngine();
  MakeFolder("docs", 0, 0);
  MakeFile("docs/raced.dat", "kept\n", 0, 0);
  // The lease's break is signalled to its holder with SIGIO, which would end the test.
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGIO, &ignore, &saved), 0);
  const int leased = open((rawView_ + "/docs/raced.dat").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(leased, 0);
  ASSERT_EQ(fcntl(leased, F_SETLEASE, F_RDLCK), 0) << std::strerror(errno);
  int writer = -1;
  std::thread opener([&] { writer = open((root_ + "/docs/raced.dat").c_str(), O_WRONLY | O_CLOEXEC); });
  const bool held = zov::testing::WaitFor([&] { return fcntl(leased, F_GETLEASE) == F_UNLCK; }, std::chrono::seconds(20));
  EXPECT_TRUE(held) << "the host never opened the file below";
  EXPECT_EQ(unlink((root_ + "/docs/raced.dat").c_str()), 0);
  KeptObjects();  // the delete's record is written (or waits for a handle)
  EXPECT_EQ(fcntl(leased, F_SETLEASE, F_UNLCK), 0);
  close(leased);
  opener.join();
  sigaction(SIGIO, &saved, nullptr);
  std::string final = "kept\n";
  if (writer >= 0) {
    EXPECT_TRUE(KeptObjects().empty()) << "the kept file's record is published while a handle may still write to it";
    EXPECT_EQ(write(writer, "more\n", 5), 5);
    close(writer);
    final = "more\n";
  }
  std::vector<KeptObject> kept = KeptObjects();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].data, final);
}

TEST_F(FilterHostTest, PunchingAHoleIsAWrite) {
  StartHost();
  ConnectEngine();
  MakeFolder("docs", 0, 0);
  MakeFile("docs/a.txt", std::string(8192, 'a'), 0, 0);
  ASSERT_EQ(RunAs(0, 0, root_, {"/usr/bin/fallocate", "-p", "-o", "0", "-l", "4096", "docs/a.txt"}), 0);
  std::vector<KeptObject> kept = KeptObjects();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].data, std::string(8192, 'a'));
  EXPECT_EQ(ReadFile(root_ + "/docs/a.txt"), std::string(4096, '\0') + std::string(4096, 'a'));
}

}  // namespace
}  // namespace zov::test

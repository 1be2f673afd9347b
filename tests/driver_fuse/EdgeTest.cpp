// Edge cases of keeping on a real FUSE mount: limits, links, rename flags,
// concurrent writers, renamed folders, the temporary bin's own state.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "FilterHostFixture.h"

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
  // Left by an earlier run: a user-writable Temp, a record waiting for its
  // file's last close, and a record cut off while it was written.
  const std::string temp = root_ + "/$ZOV.Recycle.Temp";
  ASSERT_EQ(mkdir(temp.c_str(), 0777), 0);
  ASSERT_EQ(chown(temp.c_str(), 65534, 65534), 0);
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

TEST_F(FilterHostTest, ADeleteThatCannotBeKeptFailsAndLeavesTheFile) {
  // Something that is not a folder stands where the temporary bin goes.
  std::ofstream(root_ + "/$ZOV.Recycle.Temp") << "in the way";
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
  ASSERT_EQ(RunFunctionAs(0, 0, root_, [&] { return unlink((folder + "/" + name).c_str()) == 0 ? 0 : 1; }), 0);
  std::vector<KeptObject> kept = KeptObjects();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].parentDir, "/" + folder + "/");
  EXPECT_EQ(kept[0].finalComponent, name);
  EXPECT_EQ(kept[0].data, "odd\n");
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

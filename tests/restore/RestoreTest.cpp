// Restore and delete of kept items on a real catalogue and real raw views:
// where copies land, that nothing is ever replaced or reached through a
// link, copies kept on another file system, and who may do what.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <signal.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Common/BinItemList.h"
#include "BinStore/BinList.h"
#include "Common/DateText.h"
#include "Common/StoredName.h"
#include "platform/Identity.h"
#include "platform/Places.h"
#include "tests/fixtures/ImmutableMark.h"
#include "tests/fixtures/TestCatalogue.h"

namespace zov {
namespace {

namespace fs = std::filesystem;
using testing::MakeItem;
using testing::ReadAll;
using testing::TestCatalogue;

constexpr const char* kAliceOnlySddl = "O:S-1-22-1-1000G:S-1-22-2-1000D:(A;;FA;;;S-1-22-1-1000)";


void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The stored copy of `item`, kept for `volume` in the bin of `storingVolume`
// (its own bin when empty).
std::string CopyPath(const TestCatalogue& catalogue, const std::string& volume,
                     const CBinListItem& item, const std::string& storingVolume = "") {
  const std::string storage = storingVolume.empty()
                                  ? catalogue.BinFolder(volume) + "/Volume{local}"
                                  : catalogue.BinFolder(storingVolume) + "/" + volume;
  return storage + item.ParentFolder + MakeBoundedFileName(item.FileName, item.UniqueName);
}

std::string VolumePath(const std::string& volume, const std::string& relative) {
  return platform::RawViewPath(volume) + relative;
}

// A client's list that names the items by unique name only.
CBinItemList ListOf(std::initializer_list<std::string> uniqueNames) {
  CBinItemList list;
  for (const std::string& name : uniqueNames) {
    CBinListItem item;
    item.UniqueName = name;
    list.Add(item);
  }
  return list;
}

int64_t RowCount(const TestCatalogue& catalogue, const std::string& uniqueName = "") {
  SQLite::Database db(catalogue.DatabasePath(), SQLite::OPEN_READONLY);
  SQLite::Statement query(db, uniqueName.empty()
                                  ? "SELECT COUNT(*) FROM BinFiles;"
                                  : "SELECT COUNT(*) FROM BinFiles WHERE UniqueName = ?1;");
  if (!uniqueName.empty()) query.bind(1, uniqueName);
  query.executeStep();
  return query.getColumn(0).getInt64();
}

// Local time is fixed for the bracketed names.
class RestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // Stores `item` as a kept copy of Volume() holding `content`, and its row.
  CBinListItem Keep(CBinListItem item, const std::string& content) {
    catalogue_.Add({item});
    WriteText(CopyPath(catalogue_, catalogue_.Volume(), item), content);
    return item;
  }
  TestCatalogue catalogue_;
};

TEST_F(RestoreTest, RestoresToOriginOrBelowDestinationAndRemovesRows) {
  const auto a = Keep(MakeItem("{a1}", "/docs/", "report.txt", "2024-03-01 09:15:00.250"), "one");
  const auto b = Keep(MakeItem("{b2}", "/a/b/c/", "x.txt", "2024-03-01 09:15:00.250"), "two");
  const std::string volume = catalogue_.Volume();
  fs::create_directories(VolumePath(volume, "/docs"));

  CBinList list(volume, "");
  EXPECT_TRUE(list.RestoreFiles(ListOf({"{a1}"}), "/", "").ok());
  // From the view of "/a/" into "restored": the path below "/a/" is kept,
  // and the missing folders are made.
  EXPECT_TRUE(list.RestoreFiles(ListOf({"{b2}"}), "/a/", "restored").ok());

  EXPECT_EQ(ReadAll(VolumePath(volume, "/docs/report.txt")), "one");
  EXPECT_EQ(ReadAll(VolumePath(volume, "/restored/b/c/x.txt")), "two");
  EXPECT_FALSE(fs::exists(CopyPath(catalogue_, volume, a)));
  EXPECT_FALSE(fs::exists(CopyPath(catalogue_, volume, b)));
  EXPECT_EQ(RowCount(catalogue_), 0);
}

TEST(MakeRestoreFolderTest, Cases) {
  struct Case {
    const char* base;
    const char* parent;
    const char* destination;
    const char* expected;
  } cases[] = {
      {"/a/", "/a/b/", "", "/a/b/"},
      {"/a/", "/a/b/", "/restored", "/restored/b/"},
      {"/a/", "/a/b/", "restored/", "/restored/b/"},
      {"/", "/a/b/", "/r/", "/r/a/b/"},
      {"/a", "/a/b/", "/r", "/r/b/"},
      // Not below the base: the whole path goes below the destination.
      {"/zzz/", "/a/b/", "/r", "/r/a/b/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeRestoreFolder(c.base, c.parent, c.destination), c.expected)
        << c.base << " " << c.parent << " " << c.destination;
  }
}

// Whatever is in the way stays as it was; the restored copy takes the first
// free name of: the name, the bracketed local delete time, _0, _1, ...
TEST_F(RestoreTest, NameClashesNeverReplaceAndPickTheNextFreeName) {
  struct Case {
    const char* fileName;
    std::vector<std::string> taken;
    const char* expected;
  } cases[] = {
      {"a.txt", {}, "a.txt"},
      {"a.txt", {"a.txt"}, "a[2024-03-01 09-15-00-250].txt"},
      {"a.txt", {"a.txt", "a[2024-03-01 09-15-00-250].txt"}, "a_0.txt"},
      {"a.txt", {"a.txt", "a[2024-03-01 09-15-00-250].txt", "a_0.txt", "a_1.txt"}, "a_2.txt"},
      {".bashrc", {".bashrc"}, ".bashrc[2024-03-01 09-15-00-250]"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar[2024-03-01 09-15-00-250].gz"},
      {"noext", {"noext", "noext[2024-03-01 09-15-00-250]"}, "noext_0"},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::string folder = "/case" + std::to_string(index) + "/";
    const std::string unique = "{c" + std::to_string(index++) + "}";
    Keep(MakeItem(unique, folder, c.fileName, "2024-03-01 09:15:00.250"), "restored");
    for (const std::string& name : c.taken) {
      WriteText(VolumePath(catalogue_.Volume(), folder + name), "existing " + name);
    }
    CBinList list(catalogue_.Volume(), "");
    EXPECT_TRUE(list.RestoreFiles(ListOf({unique}), "/", "").ok());
    EXPECT_EQ(ReadAll(VolumePath(catalogue_.Volume(), folder + c.expected)), "restored")
        << c.fileName;
    for (const std::string& name : c.taken) {
      EXPECT_EQ(ReadAll(VolumePath(catalogue_.Volume(), folder + name)), "existing " + name);
    }
    EXPECT_EQ(RowCount(catalogue_, unique), 0) << c.fileName;
  }
}

TEST_F(RestoreTest, TwoVersionsOfOneFileBothLand) {
  Keep(MakeItem("{d1}", "/p/", "f.txt", "2024-01-01 10:00:00.000"), "old");
  Keep(MakeItem("{d2}", "/p/", "f.txt", "2024-02-01 10:00:00.000"), "new");
  CBinList list(catalogue_.Volume(), "");
  EXPECT_TRUE(list.RestoreFiles(ListOf({"{d2}", "{d1}"}), "/", "").ok());
  EXPECT_EQ(ReadAll(VolumePath(catalogue_.Volume(), "/p/f.txt")), "new");
  EXPECT_EQ(ReadAll(VolumePath(catalogue_.Volume(), "/p/f[2024-01-01 10-00-00-000].txt")), "old");
}

// The client's list names items; where they go comes from the catalogue.
TEST_F(RestoreTest, ValuesSentWithTheItemAreIgnored) {
  Keep(MakeItem("{e1}", "/home/alice/", "notes.txt", "2024-03-01 10:00:00.000"), "mine");
  const std::string outside = catalogue_.Root() + "/outside";
  fs::create_directories(outside);
  CBinItemList forged;
  forged.Add(CBinListItem("{e1}", "passwd", "2024-03-01 10:00:00.000", 1, "/../../../outside/",
                          "", "", "", "", "", "D:", "../.."));
  CBinList list(catalogue_.Volume(), "");
  EXPECT_TRUE(list.RestoreFiles(forged, "/", "").ok());
  EXPECT_EQ(ReadAll(VolumePath(catalogue_.Volume(), "/home/alice/notes.txt")), "mine");
  EXPECT_TRUE(fs::is_empty(outside));
}

// A symlink in the target path, or a destination inside a bin folder, is
// refused: nothing is written there and the item keeps its copy and row.
TEST_F(RestoreTest, LinksInTheTargetPathAndBinDestinationsAreRefused) {
  const auto kept = Keep(MakeItem("{f1}", "/docs/", "a.txt", "2024-03-01 10:00:00.000"), "data");
  const std::string outside = catalogue_.Root() + "/outside";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, VolumePath(catalogue_.Volume(), "/docs"));
  fs::create_directories(VolumePath(catalogue_.Volume(), "/real"));
  fs::create_directory_symlink(outside, VolumePath(catalogue_.Volume(), "/real/link"));

  CBinList list(catalogue_.Volume(), "");
  EXPECT_EQ(list.RestoreFiles(ListOf({"{f1}"}), "/", "").code(), win32::kAccessDenied);
  EXPECT_EQ(list.RestoreFiles(ListOf({"{f1}"}), "/docs/", "/real/link/").code(), win32::kAccessDenied);
  EXPECT_EQ(list.RestoreFiles(ListOf({"{f1}"}), "/", "/$zov.recycle.temp/").code(), win32::kAccessDenied);
  EXPECT_EQ(list.RestoreFiles(ListOf({"{f1}"}), "/", "/x/../../").code(), win32::kInvalidName);

  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(catalogue_.BinFolder(catalogue_.Volume()) + "/../$zov.recycle.temp"));
  EXPECT_EQ(ReadAll(CopyPath(catalogue_, catalogue_.Volume(), kept)), "data");
  EXPECT_EQ(RowCount(catalogue_, "{f1}"), 1);
}

// Folders made for a restore belong to the kept file's owner when the
// nearest existing folder is root's, and the file keeps its owner and mode.
TEST_F(RestoreTest, CreatedFoldersAndRestoredFileBelongToTheFilesOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  const auto kept = Keep(MakeItem("{g1}", "/home/alice/deep/er/", "a.txt",
                                  "2024-03-01 10:00:00.000"), "data");
  const std::string copy = CopyPath(catalogue_, catalogue_.Volume(), kept);
  ASSERT_EQ(chown(copy.c_str(), 1000, 1001), 0);
  ASSERT_EQ(chmod(copy.c_str(), 0640), 0);

  CBinList list(catalogue_.Volume(), "");
  EXPECT_TRUE(list.RestoreFiles(ListOf({"{g1}"}), "/", "").ok());

  for (const char* path : {"/home", "/home/alice/deep/er", "/home/alice/deep/er/a.txt"}) {
    struct stat info {};
    ASSERT_EQ(lstat(VolumePath(catalogue_.Volume(), path).c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_uid, 1000u) << path;
    EXPECT_EQ(info.st_gid, 1001u) << path;
  }
  struct stat file {};
  ASSERT_EQ(lstat(VolumePath(catalogue_.Volume(), "/home/alice/deep/er/a.txt").c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 07777, 0640u);
}

// A set-user-id program of one user (04755, owner 1000, with file
// capabilities) restored by another user who may read it lands without its
// set-id bits and capabilities, by a move and by a copy from another
// volume's bin; its owner, root and the engine restore it as it was.
TEST_F(RestoreTest, SetIdBitsAndCapabilitiesGoWhenAnotherUserRestores) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  const std::string volume = catalogue_.Volume();
  const std::string hosting = catalogue_.AddVolume();
  fs::create_directories(VolumePath(volume, "/home/bob"));
  for (const char* folder : {"/", "/home"}) ASSERT_EQ(chmod(VolumePath(volume, folder).c_str(), 0755), 0);
  ASSERT_EQ(chown(VolumePath(volume, "/home/bob").c_str(), 1001, 1001), 0);
  ASSERT_EQ(chmod(VolumePath(volume, "/home/bob").c_str(), 0777), 0);

  // File capabilities, revision 2: cap_net_raw permitted and effective.
  const unsigned char capability[20] = {0x01, 0, 0, 0x02, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const auto alice = platform::CallerIdentity::FromCredentials(1000, 1000, {1000});
  const auto bob = platform::CallerIdentity::FromCredentials(1001, 1001, {1001});
  const platform::CallerIdentity root;
  struct Case {
    const char* what;
    const platform::CallerIdentity* caller;
    bool fromOtherVolume;
    bool keepsSetId;
  } cases[] = {
      {"another user, moved", &bob, false, false},
      {"another user, copied", &bob, true, false},
      {"the owner, moved", &alice, false, true},
      {"the owner, copied", &alice, true, true},
      {"root, copied", &root, true, true},
      {"the engine, moved", nullptr, false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string unique = "{5" + std::to_string(++n) + "}";
    const std::string name = "tool" + std::to_string(n);
    const auto item = MakeItem(unique, "/home/alice/bin/", name, "2024-03-01 10:00:00.000");
    const std::string storing = c.fromOtherVolume ? hosting : "";
    {
      CBinList writer(volume, storing);
      ASSERT_TRUE(writer.AddFile(item.ParentFolder, item.UniqueName, item.FileName,
                                 static_cast<int64_t>(ParseFileTimeText(item.DeleteTime)), 5,
                                 item.ProcessName, item.UserSID, item.UserName, item.UserDomain,
                                 item.UserDisplay, item.SDDL)
                      .ok());
      ASSERT_TRUE(writer.FlushToDatabase().ok());
    }
    const std::string copy = CopyPath(catalogue_, volume, item, storing);
    WriteText(copy, "#!/bin/sh\n");
    ASSERT_EQ(chown(copy.c_str(), 1000, 1000), 0);
    ASSERT_EQ(chmod(copy.c_str(), 06755), 0);
    if (setxattr(copy.c_str(), "security.capability", capability, sizeof capability, 0) != 0) {
      GTEST_SKIP() << "the file system of " << copy << " keeps no file capabilities";
    }

    CBinList list(volume, storing);
    EXPECT_TRUE(list.RestoreFiles(ListOf({unique}), "/home/alice/bin/", "/home/bob", c.caller).ok());
    const std::string restored = VolumePath(volume, "/home/bob/" + name);
    struct stat info {};
    ASSERT_EQ(lstat(restored.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 1000u);
    EXPECT_EQ(info.st_mode & 07777, c.keepsSetId ? 06755u : 0755u);
    const bool hasCapability = getxattr(restored.c_str(), "security.capability", nullptr, 0) > 0;
    EXPECT_EQ(hasCapability, c.keepsSetId);
    EXPECT_EQ(ReadAll(restored), "#!/bin/sh\n");
  }
}

// A copy kept in another volume's bin, here on its own file system, is
// copied back with its owner, mode, times and extended attributes, then
// deleted once; its row goes.
TEST_F(RestoreTest, CopyKeptOnAnotherFileSystemIsCopiedBackAndDeleted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
  const std::string hosting = catalogue_.AddVolume();
  const std::string hostingView = platform::RawViewPath(hosting);
  if (mount("zov-test", hostingView.c_str(), "tmpfs", 0, "size=4m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs at " << hostingView;
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{hostingView};
  fs::create_directories(catalogue_.BinFolder(hosting));

  const std::string volume = catalogue_.Volume();
  const auto item = MakeItem("{h1}", "/docs/", "r.txt", "2024-03-01 10:00:00.000");
  {
    CBinList writer(volume, hosting);
    ASSERT_EQ(writer.GetAlternateFileVolume(), hosting);
    ASSERT_TRUE(writer.AddFile(item.ParentFolder, item.UniqueName, item.FileName,
                               static_cast<int64_t>(ParseFileTimeText(item.DeleteTime)), 5, item.ProcessName, item.UserSID,
                               item.UserName, item.UserDomain, item.UserDisplay, item.SDDL)
                    .ok());
    ASSERT_TRUE(writer.FlushToDatabase().ok());
  }
  const std::string copy = CopyPath(catalogue_, volume, item, hosting);
  WriteText(copy, "hosted");
  ASSERT_EQ(chown(copy.c_str(), 1000, 1001), 0);
  ASSERT_EQ(chmod(copy.c_str(), 0604), 0);
  ASSERT_EQ(setxattr(copy.c_str(), "user.tag", "v1", 2, 0), 0);
  const struct timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
  ASSERT_EQ(utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
  WriteText(VolumePath(volume, "/docs/r.txt"), "current");

  CBinList list(volume, hosting);
  EXPECT_TRUE(list.RestoreFiles(ListOf({"{h1}"}), "/", "").ok());

  const std::string restored = VolumePath(volume, "/docs/r[2024-03-01 10-00-00-000].txt");
  EXPECT_EQ(ReadAll(restored), "hosted");
  EXPECT_EQ(ReadAll(VolumePath(volume, "/docs/r.txt")), "current");
  struct stat info {};
  ASSERT_EQ(lstat(restored.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 1000u);
  EXPECT_EQ(info.st_gid, 1001u);
  EXPECT_EQ(info.st_mode & 07777, 0604u);
  EXPECT_EQ(info.st_mtim.tv_sec, 1200000000);
  char value[8] = {};
  EXPECT_EQ(getxattr(restored.c_str(), "user.tag", value, sizeof value), 2);
  EXPECT_STREQ(value, "v1");
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(RowCount(catalogue_), 0);
}

TEST_F(RestoreTest, DeleteRemovesCopiesAndRowsAndCountsMissingCopiesAsGone) {
  const auto present = Keep(MakeItem("{11}", "/d/", "a.txt", "2024-03-01 10:00:00.000"), "x");
  catalogue_.Add({MakeItem("{12}", "/d/", "gone.txt", "2024-03-01 10:00:00.000"),
                  MakeItem("{13}", "/nofolder/", "b.txt", "2024-03-01 10:00:00.000")});
  const auto other = Keep(MakeItem("{14}", "/d/", "keep.txt", "2024-03-01 10:00:00.000"), "y");

  CBinList list(catalogue_.Volume(), "");
  // Unknown and hostile names match no row and remove nothing.
  EXPECT_TRUE(list.DeleteFiles(ListOf({"{11}", "{12}", "{13}", "{99}", "x') OR ('1'='1"})).ok());

  EXPECT_FALSE(fs::exists(CopyPath(catalogue_, catalogue_.Volume(), present)));
  EXPECT_EQ(RowCount(catalogue_), 1);
  EXPECT_EQ(RowCount(catalogue_, "{14}"), 1);
  EXPECT_TRUE(fs::exists(CopyPath(catalogue_, catalogue_.Volume(), other)));
  // An empty list still answers (an empty transaction).
  EXPECT_TRUE(list.DeleteFiles(CBinItemList()).ok());
}

// A restore of an item whose kept copy is gone reports it and drops the
// row, which no restore could ever act on; the other items are restored.
TEST_F(RestoreTest, RestoreOfAMissingCopyReportsItAndRemovesItsRow) {
  const auto present = Keep(MakeItem("{41}", "/d/", "here.txt", "2024-03-01 10:00:00.000"), "x");
  catalogue_.Add({MakeItem("{42}", "/d/", "gone.txt", "2024-03-01 10:00:00.000")});
  CBinList list(catalogue_.Volume(), "");
  EXPECT_EQ(list.RestoreFiles(ListOf({"{41}", "{42}"}), "/", "").code(), win32::kFileNotFound);
  EXPECT_EQ(ReadAll(VolumePath(catalogue_.Volume(), "/d/here.txt")), "x");
  EXPECT_EQ(RowCount(catalogue_), 0);
  EXPECT_TRUE(list.RestoreFiles(ListOf({"{42}"}), "/", "").ok()) << "no row left: nothing to report";
}

// A catalogue that cannot be opened is the answer of a restore and of a
// delete, and nothing is done.
TEST_F(RestoreTest, ACatalogueThatCannotBeOpenedIsTheAnswer) {
  const auto kept = Keep(MakeItem("{71}", "/d/", "a.txt", "2024-03-01 10:00:00.000"), "x");
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(catalogue_.DatabasePath() + suffix);
  WriteText(catalogue_.DatabasePath(), std::string(4096, 'x'));
  CBinList list(catalogue_.Volume(), "");
  EXPECT_EQ(list.RestoreFiles(ListOf({"{71}"}), "/", "").code(), win32::kIoDevice);
  EXPECT_EQ(list.DeleteFiles(ListOf({"{71}"})).code(), win32::kIoDevice);
  EXPECT_EQ(ReadAll(CopyPath(catalogue_, catalogue_.Volume(), kept)), "x");
  EXPECT_FALSE(fs::exists(VolumePath(catalogue_.Volume(), "/d/a.txt")));
}

// A restore killed between moving copies back and removing their rows
// leaves rows without copies; the look for missing copies (run by the
// engine's first maintenance pass) removes exactly those.
TEST_F(RestoreTest, ARestoreKilledMidwayLeavesNoRowAfterTheMissingCopiesAreLookedFor) {
  constexpr int kItems = 3000;
  std::vector<CBinListItem> items;
  CBinItemList all;
  for (int i = 0; i < kItems; ++i) {
    char unique[16];
    std::snprintf(unique, sizeof unique, "{%05d}", i);
    items.push_back(MakeItem(unique, "/d/", "f" + std::to_string(i) + ".txt", "2024-03-01 10:00:00.000"));
    all.Add(items.back());
  }
  catalogue_.Add(items);
  for (const auto& item : items) WriteText(CopyPath(catalogue_, catalogue_.Volume(), item), item.UniqueName);
  const std::string firstBack = VolumePath(catalogue_.Volume(), "/d/f0.txt");

  const pid_t restorer = fork();
  ASSERT_GE(restorer, 0);
  if (restorer == 0) {
    CBinList list(catalogue_.Volume(), "");
    (void)list.RestoreFiles(all, "/", "");
    _exit(0);
  }
  while (!fs::exists(firstBack)) {
    int status = 0;
    if (waitpid(restorer, &status, WNOHANG) == restorer) FAIL() << "the restore ended before it was killed";
  }
  kill(restorer, SIGKILL);
  waitpid(restorer, nullptr, 0);
  size_t back = 0;
  for (const auto& item : items) back += fs::exists(VolumePath(catalogue_.Volume(), "/d/" + item.FileName));
  ASSERT_GT(back, 0u);
  ASSERT_LT(back, items.size()) << "the restore finished before it was killed";
  ASSERT_EQ(RowCount(catalogue_), kItems) << "the killed restore removed no row";

  CBinList list(catalogue_.Volume(), "");
  std::atomic<bool> running{true};
  Result<size_t> removed = list.RemoveRowsOfMissingCopies(running);
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(*removed, back);
  EXPECT_EQ(RowCount(catalogue_), static_cast<int64_t>(kItems - back));
  for (const auto& item : items) {
    const bool restored = fs::exists(VolumePath(catalogue_.Volume(), "/d/" + item.FileName));
    EXPECT_EQ(RowCount(catalogue_, item.UniqueName), restored ? 0 : 1) << item.FileName;
  }
}

TEST_F(RestoreTest, DeleteClearsImmutableMarks) {
  const auto kept = Keep(MakeItem("{21}", "/d/", "ro.txt", "2024-03-01 10:00:00.000"), "x");
  const std::string copy = CopyPath(catalogue_, catalogue_.Volume(), kept);
  testing::ImmutableMark mark(copy);
  if (!mark.ok()) GTEST_SKIP() << "the file system of " << copy << " cannot mark files immutable";
  CBinList list(catalogue_.Volume(), "");
  EXPECT_TRUE(list.DeleteFiles(ListOf({"{21}"})).ok());
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(RowCount(catalogue_), 0);
}

// A caller that is not privileged acts only on the items it may read, and
// restores only where it may create files.
TEST_F(RestoreTest, UnprivilegedCallersAreLimitedToWhatTheyMayReadAndWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act for another user";
  Keep(MakeItem("{31}", "/home/alice/", "mine.txt", "2024-03-01 10:00:00.000",
                                  1, kAliceOnlySddl), "a");
  const auto theirs = Keep(MakeItem("{32}", "/home/alice/", "theirs.txt",
                                    "2024-03-01 10:00:00.000", 1, testing::kNobodySddl), "b");
  const auto locked = Keep(MakeItem("{33}", "/locked/", "x.txt", "2024-03-01 10:00:00.000", 1,
                                    kAliceOnlySddl), "c");
  const std::string volume = catalogue_.Volume();
  fs::create_directories(VolumePath(volume, "/home/alice"));
  fs::create_directories(VolumePath(volume, "/locked"));
  ASSERT_EQ(chown(VolumePath(volume, "/home/alice").c_str(), 1000, 1000), 0);
  ASSERT_EQ(chmod(VolumePath(volume, "/").c_str(), 0755), 0);
  ASSERT_EQ(chmod(VolumePath(volume, "/home").c_str(), 0755), 0);
  ASSERT_EQ(chmod(VolumePath(volume, "/locked").c_str(), 0755), 0);
  const auto alice = platform::CallerIdentity::FromCredentials(1000, 1000, {1000});

  CBinList list(volume, "");
  // Only the refusal of an item she may list is told.
  EXPECT_EQ(list.RestoreFiles(ListOf({"{31}", "{32}", "{33}"}), "/", "", &alice).code(), win32::kAccessDenied);
  EXPECT_EQ(ReadAll(VolumePath(volume, "/home/alice/mine.txt")), "a");
  EXPECT_FALSE(fs::exists(VolumePath(volume, "/home/alice/theirs.txt")));
  EXPECT_FALSE(fs::exists(VolumePath(volume, "/locked/x.txt")));
  EXPECT_EQ(RowCount(catalogue_), 2);

  EXPECT_TRUE(list.DeleteFiles(ListOf({"{32}", "{33}"}), &alice).ok());
  EXPECT_TRUE(fs::exists(CopyPath(catalogue_, volume, theirs)));
  EXPECT_FALSE(fs::exists(CopyPath(catalogue_, volume, locked)));
  EXPECT_EQ(RowCount(catalogue_, "{32}"), 1);
  EXPECT_EQ(RowCount(catalogue_), 1);
}

}  // namespace
}  // namespace zov

/*
 * Tests the folder walk's hooks on a small tree in a temporary volume: the order they run in,
 * bottom-up and top-down, how a Cancel set in one hook ends the walk, that a symbolic link to an
 * outside folder is reported as a file and never entered, and that a tree whose paths pass 4096
 * bytes is still walked and emptied. RecordingWalk logs each hook call as text so that orders can
 * be compared. RemoveEmptyFolders deletes folders through the parent's descriptor as the walk
 * reports them.
 */
#include "BinStore/FileEnumerator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/files/TempVolume.h"

namespace zov {
namespace {

using zov::testing::TempVolume;

// Records every hook as "<hook> <path of the entry>", and can set Cancel in
// one chosen hook call.
class RecordingWalk : public CFileEnumerator {
 public:
  std::vector<std::string> calls;
  std::string cancelAt;  // a recorded line; Cancel is set when it is recorded

 protected:
  bool OnFolder(const std::string& parent, int, const CEnumeratedObject& entry) override {
    Record("folder " + parent + "/" + entry.Name());
    return true;
  }
  bool OnEnterFolder(const std::string& parent, int, const CEnumeratedObject& entry) override {
    Record("enter " + parent + "/" + entry.Name());
    return true;
  }
  void OnFile(const std::string& parent, int, const CEnumeratedObject& entry) override {
    Record("file " + parent + "/" + entry.Name());
  }

 private:
  void Record(const std::string& line) {
    calls.push_back(line);
    // Cancel is set only after the line is recorded, so the cancelling call is the last entry in
    // calls when the walk stops there.
    if (line == cancelAt) Cancel = true;
  }
};

// Removes every empty folder bottom-up, through the parent's descriptor, as
// the bin's empty-folder removal does.
class RemoveEmptyFolders : public CFileEnumerator {
 protected:
  bool OnFolder(const std::string&, int parentFd, const CEnumeratedObject& entry) override {
    // The result is ignored: removing a folder that still holds entries fails and leaves it, so
    // only empty folders go. Because folders come bottom-up, a chain of empty folders such as x/y
    // goes whole.
    unlinkat(parentFd, entry.Name().c_str(), AT_REMOVEDIR);
    return true;
  }
};

class FileEnumeratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    volume.MakeFolders("bin/a/b/c");
    volume.WriteFile("bin/a/fa", "1");
    volume.WriteFile("bin/a/b/fb", "2");
    volume.WriteFile("bin/a/b/c/fc", "3");
    // root names the walked folder bin, which holds a/b/c with one file on each level.
    root = volume.raw() + "/bin";
  }

  size_t IndexOf(const std::vector<std::string>& calls, const std::string& line) {
    // Gives calls.size() for a line never recorded, so EXPECT_LT against the size asserts a call
    // happened and EXPECT_EQ asserts it did not.
    return static_cast<size_t>(std::find(calls.begin(), calls.end(), line) - calls.begin());
  }

  TempVolume volume;
  std::string root;
};

TEST_F(FileEnumeratorTest, SetRootTrimsOneSlashAndWalksFoldersBottomUp) {
  struct Case {
    std::string path, expectedRoot;
  };
  const std::string binPath = volume.raw() + "/$ZOV.Recycle.Bin";
  // One trailing slash is trimmed, a path without one stays as it is, and "/" alone is not trimmed
  // to an empty root.
  const Case cases[] = {{"/x/Bin/", "/x/Bin"}, {binPath, binPath}, {"/", "/"}};
  for (const Case& c : cases) {
    RecordingWalk walk;
    walk.SetRoot(c.path);
    EXPECT_EQ(walk.Root, c.expectedRoot);
    // SetRoot also chooses a bottom-up, folders-only walk.
    EXPECT_TRUE(walk.PostOrder && walk.FoldersOnly && !walk.PreOrder);
  }

  RecordingWalk walk;
  walk.SetRoot(root + "/");
  walk.Walk();
  // Each folder after everything below it, and no file.
  EXPECT_EQ(walk.calls, (std::vector<std::string>{
                            "enter " + root + "/a", "enter " + root + "/a/b",
                            "enter " + root + "/a/b/c", "folder " + root + "/a/b/c",
                            "folder " + root + "/a/b", "folder " + root + "/a"}));
}

TEST_F(FileEnumeratorTest, PreOrderReportsFilesBeforeSubFolders) {
  volume.MakeFolders("bin/Docs");
  volume.WriteFile("bin/.hidden", "dot file");
  RecordingWalk walk;
  walk.Root = root;
  walk.PreOrder = true;
  walk.Walk();
  const std::vector<std::string>& calls = walk.calls;
  // Dot files and names without a dot are walked too.
  for (const std::string& line : {"file " + root + "/.hidden", "folder " + root + "/Docs",
                                   "file " + root + "/a/b/c/fc"}) {
    EXPECT_LT(IndexOf(calls, line), calls.size()) << line;
  }
  EXPECT_LT(IndexOf(calls, "file " + root + "/a/fa"), IndexOf(calls, "folder " + root + "/a/b"));
  // Top-down, a folder is reported before its files, and its files before its sub-folders.
  EXPECT_LT(IndexOf(calls, "folder " + root + "/a"), IndexOf(calls, "file " + root + "/a/fa"));
  EXPECT_LT(IndexOf(calls, "file " + root + "/a/b/fb"),
            IndexOf(calls, "folder " + root + "/a/b/c"));
}

// Cancel set in any hook stops the walk there, on the levels above too.
TEST_F(FileEnumeratorTest, CancelFromAHookEndsTheWholeWalk) {
  struct Case {
    bool foldersOnly;
    std::string cancelAt;
  };
  const Case cases[] = {
      {true, "folder " + root + "/a/b/c"},
      {false, "file " + root + "/a/b/c/fc"},
      {false, "enter " + root + "/a/b"},
  };
  for (const Case& c : cases) {
    RecordingWalk walk;
    walk.SetRoot(root);
    walk.FoldersOnly = c.foldersOnly;
    walk.cancelAt = c.cancelAt;
    walk.Walk();
    ASSERT_FALSE(walk.calls.empty());
    // The cancelling line must be the last one recorded, also when Cancel was set a level or two
    // below where the walk began.
    EXPECT_EQ(walk.calls.back(), c.cancelAt) << "hooks ran after Cancel";
  }
}

// A link inside the walked tree to an outside folder is never entered: its
// empty folders survive the empty-folder removal, and the link is reported
// as a file.
TEST_F(FileEnumeratorTest, SymlinkedFolderIsNeverDescended) {
  const std::string outsideEmpty = volume.outside() + "/empty";
  ASSERT_EQ(mkdir(outsideEmpty.c_str(), 0755), 0);
  // escape sits in the deepest folder and points to the folder outside the walked tree.
  ASSERT_EQ(symlink(volume.outside().c_str(), (root + "/a/b/c/escape").c_str()), 0);
  volume.MakeFolders("bin/x/y");

  RecordingWalk look;
  look.Root = root;
  look.PostOrder = true;
  look.Walk();
  EXPECT_LT(IndexOf(look.calls, "file " + root + "/a/b/c/escape"), look.calls.size());
  EXPECT_EQ(IndexOf(look.calls, "enter " + root + "/a/b/c/escape"), look.calls.size());

  RemoveEmptyFolders remove;
  remove.SetRoot(root);
  remove.Walk();
  struct stat st;
  EXPECT_EQ(stat(outsideEmpty.c_str(), &st), 0) << "a folder outside the tree was removed";
  // x goes only once y has gone, so this also shows the removal works bottom-up.
  EXPECT_NE(stat((root + "/x").c_str(), &st), 0) << "empty folders inside were kept";
  EXPECT_EQ(stat((root + "/a/b/c/fc").c_str(), &st), 0);
}

TEST_F(FileEnumeratorTest, TreeDeeperThanPathMaxIsWalkedAndEmptied) {
  const std::string component(220, 'q');
  std::string relative = "bin/deep";
  for (int level = 0; level < 20; ++level) relative += "/" + component;
  volume.MakeFolders(relative);
  // The relative path alone is 8 + 20 × 221 = 4428 bytes, so full paths pass the 4096-byte limit.
  ASSERT_GT(volume.raw().size() + relative.size(), 4096u);

  RecordingWalk walk;
  walk.SetRoot(root);
  walk.Walk();
  size_t deepFolders = std::count_if(walk.calls.begin(), walk.calls.end(), [&](const std::string& s) {
    return s.rfind("folder " + root + "/deep", 0) == 0;
  });
  // deep itself plus its 20 levels below it.
  EXPECT_EQ(deepFolders, 21u);

  RemoveEmptyFolders remove;
  remove.SetRoot(root);
  remove.Walk();
  struct stat st;
  // With no file anywhere under deep, the bottom-up removal takes every level, deep included.
  EXPECT_NE(stat((root + "/deep").c_str(), &st), 0);
}

}  // namespace
}  // namespace zov

/*
 * Tests the path layer that turns path text into locations relative to an open folder and acts on
 * them without leaving the volume. Text is checked by SplitPathComponents before any lookup;
 * ResolvePath, ResolveBeneath and OpenFolderBeneath then give locations or folder descriptors, and
 * the stat, open, move, remove and walk calls act on those. Each fixture test builds its tree
 * through a fresh TempVolume and checks the win32-style codes returned, then checks that files
 * outside the volume, or names already taken, were left unchanged. Root or a tmpfs mount are
 * needed by two tests, which skip without them.
 */
#include "platform/SafePath.h"
#include "platform/SafePathAt.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/FileCopy.h"
#include "platform/FileHandle.h"
#include "platform/FileInfo.h"
#include "tests/files/TempVolume.h"

namespace zov::platform {
namespace {

using zov::testing::ReadWholeFile;
using zov::testing::TempVolume;

TEST(SplitPathComponents, AcceptsPlainNamesAndRefusesTrickery) {
  struct Case {
    std::string path;
    std::vector<std::string> expected;  // empty with code 123 = refused
    uint32_t code;
  };
  // "" and "/" both split into no components with code 0, which is told apart from a refusal only
  // by the code.
  const Case cases[] = {
      {"", {}, 0},
      {"/", {}, 0},
      {"/Docs/sub/", {"Docs", "sub"}, 0},
      {"a", {"a"}, 0},
      {"a\\b/c d", {"a\\b", "c d"}, 0},  // a backslash is a name character
      {"...", {"..."}, 0},
      {"a//b", {}, win32::kInvalidName},
      {"//", {}, win32::kInvalidName},
      {"a/b//", {}, win32::kInvalidName},
      {"/./x", {}, win32::kInvalidName},
      {"a/..", {}, win32::kInvalidName},
      {"../etc", {}, win32::kInvalidName},
      {std::string("a\0b", 3), {}, win32::kInvalidName},
  };
  for (const Case& c : cases) {
    auto split = SplitPathComponents(c.path);
    // The code is checked for every case, but the list only when splitting succeeded, since a
    // refused path has no list.
    EXPECT_EQ(split.status().code(), c.code) << c.path;
    if (split.ok()) {
      EXPECT_EQ(*split, c.expected) << c.path;
    }
  }
}

class SafePathTest : public ::testing::Test {
 protected:
  TempVolume volume;
};

// A text with "..", "." or an empty component never reaches the system: it is
// refused even where the folders it names exist.
TEST_F(SafePathTest, MalformedPathsAreRefusedBeforeAnyLookup) {
  volume.MakeFolders("a/b");
  const std::string raw = volume.raw();
  // These include paths whose folders exist (a/b), a relative path, and a sibling of the raw view
  // with a malformed volume name; all must give kInvalidName from both resolving and creating.
  const std::string refused[] = {
      raw + "/a/../a/b",        raw + "/a/./b",   raw + "/a//b",
      raw + "/../../../etc/passwd", "relative/path", raw + "/a/b/..",
      volume.raw().substr(0, raw.rfind('/')) + "/Volume{nonsense}/a",
  };
  for (const std::string& path : refused) {
    EXPECT_EQ(ResolvePath(path).status().code(), win32::kInvalidName) << path;
    EXPECT_EQ(CreateFolderTreePath(path).status().code(), win32::kInvalidName) << path;
  }
  // The folder-relative calls apply the same rule, also when the relative text starts with a
  // slash.
  EXPECT_EQ(ResolveBeneath(volume.root(), "a/../b").status().code(), win32::kInvalidName);
  EXPECT_EQ(OpenFolderBeneath(volume.root(), "/a//").status().code(), win32::kInvalidName);
}

TEST_F(SafePathTest, VolumesAreNamedByTheirRawViewIgnoringCase) {
  volume.MakeFolders("Docs");
  std::string upper = volume.raw();
  // From the last "{" to the end the text is uppercased, so the hex digits of the volume name
  // change case and the path must still resolve.
  for (size_t i = upper.rfind('{'); i < upper.size(); ++i) upper[i] = static_cast<char>(toupper(upper[i]));
  upper.replace(upper.rfind('{') - 6, 6, "Volume");
  EXPECT_TRUE(ResolvePath(upper + "/Docs").ok());

  std::string unknown = volume.raw();
  // The character before the closing brace is changed, so "...abcd}" becomes "...abce}", a
  // well-formed volume name with no raw view, giving kPathNotFound rather than kInvalidName.
  unknown[unknown.size() - 2] = 'e';
  EXPECT_EQ(ResolvePath(unknown + "/Docs").status().code(), win32::kPathNotFound);
}

TEST_F(SafePathTest, MissingObjectIsFileNotFoundAndMissingFolderIsPathNotFound) {
  volume.MakeFolders("d");
  volume.WriteFile("d/file", "x");
  struct Case {
    const char* path;
    uint32_t code;
  };
  const Case cases[] = {
      {"d/missing", win32::kFileNotFound},
      {"missing/x", win32::kPathNotFound},
      {"d/missing/x", win32::kPathNotFound},
      {"d/file/x", win32::kPathNotFound},  // a file in the way
  };
  for (const Case& c : cases) {
    Result<Location> at = ResolveBeneath(volume.root(), c.path);
    // The code comes from whichever step fails first, resolution or the stat, so each case holds
    // whether a missing folder is found while resolving or only when the location is used.
    uint32_t code = at.ok() ? StatAt(*at).status().code() : at.status().code();
    EXPECT_EQ(code, c.code) << "stat " << c.path;
    code = at.ok() ? OpenAt(*at, O_RDONLY).status().code() : at.status().code();
    EXPECT_EQ(code, c.code) << "open " << c.path;
  }
  auto missing = ResolveBeneath(volume.root(), "d/missing");
  auto target = ResolveBeneath(volume.root(), "d/target");
  ASSERT_TRUE(missing.ok() && target.ok());
  EXPECT_EQ(MoveNoReplace(*missing, *target).code(), win32::kFileNotFound);
  EXPECT_EQ(RemoveFile(*missing).code(), win32::kFileNotFound);

  auto existing = ResolveBeneath(volume.root(), "d/file");
  ASSERT_TRUE(existing.ok());
  // The two calls report an existing name with different codes: kFileExists from an exclusive
  // create, kAlreadyExists from making a folder.
  EXPECT_EQ(OpenAt(*existing, O_WRONLY | O_CREAT | O_EXCL).status().code(), win32::kFileExists);
  EXPECT_EQ(MakeFolder(*existing, 0755).code(), win32::kAlreadyExists);
}

TEST_F(SafePathTest, MoveNeverReplacesAnExistingTarget) {
  volume.MakeFolders("a");
  volume.MakeFolders("b");
  volume.WriteFile("a/old", "old version");
  volume.WriteFile("b/current", "current file");
  auto from = ResolveBeneath(volume.root(), "/a/old");
  auto onto = ResolveBeneath(volume.root(), "/b/current");
  ASSERT_TRUE(from.ok() && onto.ok());

  // A refused move leaves both files as they were, checked by reading them back.
  EXPECT_EQ(MoveNoReplace(*from, *onto).code(), win32::kAlreadyExists);
  EXPECT_EQ(ReadWholeFile(volume.raw() + "/a/old"), "old version");
  EXPECT_EQ(ReadWholeFile(volume.raw() + "/b/current"), "current file");

  // Across folders of the volume, to a free name, it moves.
  auto freeName = ResolveBeneath(volume.root(), "/b/current (1)");
  ASSERT_TRUE(freeName.ok());
  // The location resolved for "a/old" is used again after the refused move and still moves the
  // file into another folder.
  EXPECT_TRUE(MoveNoReplace(*from, *freeName).ok());
  EXPECT_EQ(ReadWholeFile(volume.raw() + "/b/current (1)"), "old version");
  EXPECT_EQ(ReadWholeFile(volume.raw() + "/a/old"), "<missing>");
}

// The move by link and removal: never onto a different file, and a target
// that already is the same file (a move stopped between its two steps) only
// has the old name removed.
TEST_F(SafePathTest, MoveByLinkNeverReplacesAndCompletesAHalfDoneMove) {
  volume.MakeFolders("a");
  volume.MakeFolders("b");
  volume.WriteFile("a/moving", "moving");
  volume.WriteFile("a/other", "other");
  volume.WriteFile("b/taken", "taken");
  auto a = OpenFolderBeneath(volume.root(), "a");
  auto b = OpenFolderBeneath(volume.root(), "b");
  ASSERT_TRUE(a.ok() && b.ok());

  // A taken target name is refused even though it is a different file, and neither file changes.
  EXPECT_EQ(MoveByLinkAt(a->get(), "other", b->get(), "taken").code(), win32::kAlreadyExists);
  EXPECT_EQ(ReadWholeFile(volume.raw() + "/a/other"), "other");
  EXPECT_EQ(ReadWholeFile(volume.raw() + "/b/taken"), "taken");
  EXPECT_EQ(MoveByLinkAt(a->get(), "missing", b->get(), "free").code(), win32::kFileNotFound);
  // The source name is a single component: a name holding ".." is refused before any lookup.
  EXPECT_EQ(MoveByLinkAt(a->get(), "../a/other", b->get(), "free").code(), win32::kInvalidName);

  ASSERT_TRUE(MoveByLinkAt(a->get(), "moving", b->get(), "moved").ok());
  EXPECT_EQ(ReadWholeFile(volume.raw() + "/b/moved"), "moving");
  EXPECT_EQ(ReadWholeFile(volume.raw() + "/a/moving"), "<missing>");
  Result<FileInfo> moved = FileInfoIn(b->get(), "moved");
  ASSERT_TRUE(moved.ok());
  // One link left shows the old name was removed, not that the file was copied.
  EXPECT_EQ(moved->links, 1u);

  // A second link made by hand leaves the state a move would have if it stopped after linking;
  // MoveByLinkAt then only removes the old name, bringing the link count back to 1.
  ASSERT_EQ(linkat(a->get(), "other", b->get(), "half", 0), 0);
  ASSERT_TRUE(MoveByLinkAt(a->get(), "other", b->get(), "half").ok());
  EXPECT_EQ(ReadWholeFile(volume.raw() + "/a/other"), "<missing>");
  Result<FileInfo> half = FileInfoIn(b->get(), "half");
  ASSERT_TRUE(half.ok());
  EXPECT_EQ(half->links, 1u);
}

// A user who can write into the volume swaps a folder or a file for a link to
// a place outside. No action may follow it.
TEST_F(SafePathTest, SymlinkSwappedIntoAPathIsNeverFollowed) {
  const std::string raw = volume.raw();
  const std::string outside = volume.outside();
  volume.WriteFile("keep", "kept data");
  // "d" points outside, where "sub" exists, so "d/sub/x" would resolve if the link were followed.
  ASSERT_EQ(symlink(outside.c_str(), (raw + "/d").c_str()), 0);
  ASSERT_EQ(mkdir((outside + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink((outside + "/victim").c_str(), (raw + "/link").c_str()), 0);
  {
    int fd = open((outside + "/victim").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "victim", 6), 6);
    close(fd);
  }

  // A link on the way.
  EXPECT_EQ(ResolveBeneath(volume.root(), "d/x").status().code(), win32::kCantResolveFilename);
  EXPECT_EQ(ResolvePath(raw + "/d/sub/x").status().code(), win32::kCantResolveFilename);
  EXPECT_EQ(OpenFolderBeneath(volume.root(), "d").status().code(), win32::kCantResolveFilename);
  EXPECT_EQ(CreateFolderTreeBeneath(volume.root(), "d/new/deeper").status().code(),
            win32::kCantResolveFilename);
  EXPECT_EQ(OpenSubFolder(volume.root(), "d").status().code(), win32::kCantResolveFilename);

  // A link as the last component.
  auto link = ResolveBeneath(volume.root(), "link");
  ASSERT_TRUE(link.ok());
  // Every open mode, including O_PATH and creating opens, is refused when the last component is a
  // link.
  for (int flags : {O_RDONLY, O_PATH, O_WRONLY | O_TRUNC, O_WRONLY | O_CREAT | O_TRUNC}) {
    EXPECT_EQ(OpenAt(*link, flags).status().code(), win32::kCantResolveFilename) << flags;
  }
  // StatAt reports the link itself, not what it points to.
  auto linkStat = StatAt(*link);
  ASSERT_TRUE(linkStat.ok());
  EXPECT_TRUE(S_ISLNK(linkStat->st_mode));
  auto keep = ResolveBeneath(volume.root(), "keep");
  ASSERT_TRUE(keep.ok());
  // The link counts as a taken name, so a move onto it is refused instead of writing through it.
  EXPECT_EQ(MoveNoReplace(*keep, *link).code(), win32::kAlreadyExists);
  EXPECT_TRUE(RemoveFile(*link).ok());  // the link goes, not its target

  // A folder holding a link to the outside: walks and removals stay inside.
  volume.MakeFolders("tree/inner");
  ASSERT_EQ(symlink(outside.c_str(), (raw + "/tree/inner/escape").c_str()), 0);
  auto tree = OpenFolderBeneath(volume.root(), "tree");
  ASSERT_TRUE(tree.ok());
  std::set<std::string> walked;
  WalkTree(tree->get(), [&](int, const std::string& relative, const FolderEntry&) {
    walked.insert(relative);
    return true;
  });
  // The walk lists the link as an entry but does not descend into the folder it points to.
  EXPECT_EQ(walked, (std::set<std::string>{"inner", "inner/escape"}));
  auto treeAt = ResolveBeneath(volume.root(), "tree");
  ASSERT_TRUE(treeAt.ok());
  // Removing the tree removes the link, not the outside content; the checks below confirm
  // outside/sub still exists.
  EXPECT_TRUE(RemoveTree(*treeAt).ok());

  EXPECT_EQ(ReadWholeFile(outside + "/victim"), "victim");
  EXPECT_EQ(ReadWholeFile(raw + "/keep"), "kept data");
  struct stat st;
  EXPECT_EQ(stat((outside + "/sub").c_str(), &st), 0);
  // "new" was not created outside by the refused CreateFolderTreeBeneath through "d".
  EXPECT_NE(stat((outside + "/new").c_str(), &st), 0);
}

// Once resolved, a location stays the folder that was found: replacing the
// folder's name by a link afterwards does not redirect the action.
TEST_F(SafePathTest, ResolvedLocationIgnoresLaterSwapOfItsPath) {
  volume.MakeFolders("d");
  volume.WriteFile("source", "restored bytes");
  auto target = ResolveBeneath(volume.root(), "d/restored");
  auto source = ResolveBeneath(volume.root(), "source");
  ASSERT_TRUE(target.ok() && source.ok());

  const std::string raw = volume.raw();
  // The folder is renamed and a link out of the volume put in its place after both locations were
  // resolved.
  ASSERT_EQ(rename((raw + "/d").c_str(), (raw + "/d-moved").c_str()), 0);
  ASSERT_EQ(symlink(volume.outside().c_str(), (raw + "/d").c_str()), 0);

  ASSERT_TRUE(MoveNoReplace(*source, *target).ok());
  // The move lands in the renamed folder, since the location keeps the folder found at resolve
  // time, not its name.
  EXPECT_EQ(ReadWholeFile(raw + "/d-moved/restored"), "restored bytes");
  EXPECT_EQ(ReadWholeFile(volume.outside() + "/restored"), "<missing>");
}

TEST_F(SafePathTest, FolderTreeTakesOwnerAndModeOfNearestExistingFolder) {
  // Without root, the chown below would fail, so the test is skipped instead.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders another owner";
  volume.MakeFolders("home/u");
  const std::string home = volume.raw() + "/home/u";
  ASSERT_EQ(chown(home.c_str(), 1234, 2345), 0);
  ASSERT_EQ(chmod(home.c_str(), 0751), 0);

  // Both new folders take owner 1234, group 2345 and mode 0751 from home/u, the nearest folder
  // that already exists.
  auto created = CreateFolderTreeBeneath(volume.root(), "home/u/a/b");
  ASSERT_TRUE(created.ok()) << created.status().ToString();
  for (const std::string& folder : {home + "/a", home + "/a/b"}) {
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u) << folder;
    EXPECT_EQ(st.st_gid, 2345u) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0751u) << folder;
  }

  // Given security replaces the inherited one for new folders: "bin" is expected with owner 0 and
  // mode 0700.
  FolderSecurity binOnly{0, 0, 0700};
  ASSERT_TRUE(CreateFolderTreeBeneath(volume.root(), "home/u/a/bin/x", &binOnly).ok());
  struct stat st;
  ASSERT_EQ(stat((home + "/a/bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // The existing folders on the way are not touched.
  ASSERT_EQ(stat((home + "/a").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
}

TEST_F(SafePathTest, FolderTreeRefusesAFileInTheWay) {
  volume.MakeFolders("a");
  volume.WriteFile("a/file", "data");
  // A file as the last component or in the middle gives kDirectory, and the file is left
  // unchanged.
  EXPECT_EQ(CreateFolderTreeBeneath(volume.root(), "a/file").status().code(), win32::kDirectory);
  EXPECT_EQ(CreateFolderTreeBeneath(volume.root(), "a/file/b").status().code(), win32::kDirectory);
  EXPECT_EQ(ReadWholeFile(volume.raw() + "/a/file"), "data");
  // An existing tree is opened as it is.
  EXPECT_TRUE(CreateFolderTreeBeneath(volume.root(), "/a/").ok());
}

// A tree deeper than PATH_MAX: no path text of it can be opened whole, the
// walk goes a component at a time.
TEST_F(SafePathTest, TreeDeeperThanPathMaxIsCreatedWalkedAndRemoved) {
  const std::string component(200, 'd');
  std::string relative = "deep";
  for (int level = 0; level < 25; ++level) relative += "/" + component;
  // The relative path is 4 + 25 × 201 = 5029 characters, so with the raw view prefix the whole
  // text is over 4608.
  ASSERT_GT(volume.raw().size() + relative.size(), 4096u + 512u);

  ASSERT_TRUE(CreateFolderTreePath(volume.raw() + "/" + relative).ok());
  auto file = ResolvePath(volume.raw() + "/" + relative + "/leaf.txt");
  ASSERT_TRUE(file.ok()) << file.status().ToString();
  {
    auto fd = OpenAt(*file, O_WRONLY | O_CREAT | O_EXCL);
    ASSERT_TRUE(fd.ok());
    // An intermediate folder of the deep path also resolves and opens with O_PATH.
    auto source = OpenAt(*ResolvePath(volume.raw() + "/deep/" + component), O_PATH);
    ASSERT_TRUE(source.ok());
  }
  auto copyTo = ResolveBeneath(volume.root(), relative + "/copy.txt");
  ASSERT_TRUE(copyTo.ok());
  {
    volume.WriteFile("small", "copied content");
    auto in = OpenAt(*ResolveBeneath(volume.root(), "small"), O_RDONLY);
    auto out = OpenAt(*copyTo, O_WRONLY | O_CREAT | O_EXCL);
    ASSERT_TRUE(in.ok() && out.ok());
    ASSERT_TRUE(CopyFileData(in->get(), out->get()).ok());
    auto back = OpenAt(*copyTo, O_RDONLY);
    char buffer[64] = {};
    // "copied content" is 14 bytes, so a read of exactly 14 shows the copy added nothing.
    ASSERT_EQ(read(back->get(), buffer, sizeof buffer), 14);
    EXPECT_STREQ(buffer, "copied content");
  }

  auto top = OpenFolderBeneath(volume.root(), "deep");
  ASSERT_TRUE(top.ok());
  size_t folders = 0;
  std::string deepestFile;
  WalkTree(top->get(), [&](int, const std::string& path, const FolderEntry& entry) {
    if (entry.kind == EntryKind::kFolder) ++folders;
    if (entry.name == "leaf.txt") deepestFile = path;
    return true;
  });
  // Only the 25 folders below "deep" are counted; the walk does not report its own top folder.
  EXPECT_EQ(folders, 25u);
  // Walk paths are relative to the folder walked, so "deep/" is added back to compare with the
  // full relative path.
  EXPECT_EQ("deep/" + deepestFile, relative + "/leaf.txt");

  auto deep = ResolveBeneath(volume.root(), "deep");
  ASSERT_TRUE(deep.ok());
  // RemoveFolder refuses a folder that is not empty; RemoveTree then removes it at every depth.
  EXPECT_EQ(RemoveFolder(*deep).code(), win32::kDirNotEmpty);
  EXPECT_TRUE(RemoveTree(*deep).ok());
  // The location resolved before the removal now gives kFileNotFound.
  EXPECT_EQ(StatAt(*deep).status().code(), win32::kFileNotFound);
}

// A small tmpfs mounted inside the volume: the walk does not cross into it,
// a move onto it is 17 and filling it is 112.
TEST_F(SafePathTest, MountPointIsNotCrossedAndOtherVolumesFailAsExpected) {
  volume.MakeFolders("mnt");
  const std::string mountPoint = volume.raw() + "/mnt";
  if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs CAP_SYS_ADMIN)";
  }
  // Resolving from the volume does not cross into the mount, giving kNotSameDevice.
  EXPECT_EQ(ResolveBeneath(volume.root(), "mnt/x").status().code(), win32::kNotSameDevice);

  // The tmpfs is opened as a root of its own, so locations on it can be resolved for the
  // cross-device moves.
  auto other = OpenRootFolder(mountPoint);
  ASSERT_TRUE(other.ok());
  auto there = ResolveBeneath(other->get(), "moved");
  volume.WriteFile("here", "data");
  auto here = ResolveBeneath(volume.root(), "here");
  ASSERT_TRUE(there.ok() && here.ok());
  EXPECT_EQ(MoveNoReplace(*here, *there).code(), win32::kNotSameDevice);
  // By link too, also onto a name taken there.
  EXPECT_EQ(MoveByLinkAt(here->folder.get(), "here", other->get(), "moved").code(), win32::kNotSameDevice);
  ASSERT_EQ(mkdirat(other->get(), "taken", 0700), 0);
  // A taken target on the other device still gives kNotSameDevice, not kAlreadyExists.
  EXPECT_EQ(MoveByLinkAt(here->folder.get(), "here", other->get(), "taken").code(), win32::kNotSameDevice);

  auto big = OpenAt(*ResolveBeneath(other->get(), "big"), O_WRONLY | O_CREAT | O_EXCL);
  ASSERT_TRUE(big.ok());
  const std::string block(16 * 1024, 'b');
  Status written;
  // 16 blocks of 16 KiB make 256 KiB, more than the 64 KiB tmpfs holds; the loop stops at the
  // first failed write, which is kept.
  for (int i = 0; i < 16 && written.ok(); ++i) {
    written = WriteFileData(big->get(), block.data(), block.size());
  }
  EXPECT_EQ(written.code(), win32::kDiskFull);
  // Every descriptor on the tmpfs is released first, so nothing there is still open when it is
  // unmounted.
  big->reset();
  other->reset();
  there->folder.reset();
  umount(mountPoint.c_str());
}

}  // namespace
}  // namespace zov::platform

// A covered root on a real btrfs file system (a loop device) with a nested
// subvolume and a snapshot below it. Each subvolume is a device of its own
// that numbers its inodes from 256 as the root does: through the mount, where
// everything answers one device, files must still answer numbers of their
// own, and the folders where nothing is kept must be said.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "Common/HostVolumeReport.h"
#include "FilterHostFixture.h"
#include "tests/fixtures/StandardErrorCapture.h"

namespace zov::test {
namespace {

// Of one size: cmp takes two names of one file with the same size and times
// for the same without reading them.
constexpr char kOriginal[] = "the original's bytes\n";
constexpr char kSnapshotsOwn[] = "the snapshot's bytes\n";
static_assert(sizeof kOriginal == sizeof kSnapshotsOwn);

bool CommandFound(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

ino_t InodeOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// The d_ino of each name in `folder` but "." and "..", as listed.
std::map<std::string, ino_t> ListedInodes(const std::string& folder) {
  std::map<std::string, ino_t> inodes;
  DIR* dir = opendir(folder.c_str());
  EXPECT_NE(dir, nullptr) << folder;
  if (dir == nullptr) return inodes;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") inodes[name] = entry->d_ino;
  }
  closedir(dir);
  return inodes;
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class BtrfsSubvolumeTest : public FilterHostTest {
 protected:
  void SetUp() override {
    FilterHostTest::SetUp();
    if (IsSkipped()) return;
    const std::string missing = MountBtrfsWithSnapshot();
    if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
  }

  // Mounts a new btrfs file system on root_ holding a.txt (with a second
  // name, a-link.txt), plain/kept.txt, a subvolume sub/ (with gone.txt) and
  // a snapshot snap/ of the root, whose a.txt is then changed in place (the
  // same inode number as the original's, the same size and modification
  // time). Returns what is missing when that cannot be done.
  std::string MountBtrfsWithSnapshot() {
    if (!CommandFound("mkfs.btrfs") || !CommandFound("btrfs")) return "mkfs.btrfs and btrfs (btrfs-progs)";
    if (access("/dev/loop-control", F_OK) != 0) return "loop devices (/dev/loop-control)";
    // The smallest btrfs file system mkfs.btrfs makes is 114 MiB.
    const std::string image = folder_ + "/btrfs.img";
    if (std::system(("truncate -s 120M " + image + " && mkfs.btrfs -q " + image + " >/dev/null 2>&1").c_str()) != 0) {
      return "mkfs.btrfs to make a file system";
    }
    if (std::system(("mount -t btrfs -o loop " + image + " " + root_ + " 2>/dev/null").c_str()) != 0) {
      return "the btrfs module and a free loop device (mount -t btrfs -o loop failed)";
    }
    std::ofstream(root_ + "/a.txt") << kOriginal;
    // tar looks for other names of files with more than one.
    link((root_ + "/a.txt").c_str(), (root_ + "/a-link.txt").c_str());
    mkdir((root_ + "/plain").c_str(), 0755);
    std::ofstream(root_ + "/plain/kept.txt") << "kept in a plain folder\n";
    if (std::system(("btrfs subvolume create " + root_ + "/sub >/dev/null").c_str()) != 0) {
      return "btrfs subvolume create";
    }
    std::ofstream(root_ + "/sub/gone.txt") << "in a subvolume\n";
    if (std::system(("btrfs subvolume snapshot " + root_ + " " + root_ + "/snap >/dev/null").c_str()) != 0) {
      return "btrfs subvolume snapshot";
    }
    std::ofstream(root_ + "/snap/a.txt", std::ios::trunc) << kSnapshotsOwn;
    struct stat original{};
    lstat((root_ + "/a.txt").c_str(), &original);
    const timespec times[2] = {original.st_atim, original.st_mtim};
    utimensat(AT_FDCWD, (root_ + "/snap/a.txt").c_str(), times, 0);
    return "";
  }
};

// The snapshot's a.txt and the original are two files of the same number on
// two devices: through the mount they answer two numbers, in lookups,
// attributes and listings alike, so cmp, tar and find tell them apart, while
// the root's own files keep their numbers.
TEST_F(BtrfsSubvolumeTest, FilesOfSubvolumesAndSnapshotsAnswerNumbersOfTheirOwn) {
  // What makes the case: below the mount both answer one number.
  ASSERT_EQ(InodeOf(root_ + "/a.txt"), InodeOf(root_ + "/snap/a.txt"));
  ASSERT_EQ(InodeOf(root_), InodeOf(root_ + "/snap"));
  StartHost();
  ConnectEngine();

  const std::string paths[] = {root_, root_ + "/a.txt", root_ + "/plain", root_ + "/plain/kept.txt",
                               root_ + "/sub", root_ + "/sub/gone.txt", root_ + "/snap", root_ + "/snap/a.txt",
                               root_ + "/snap/plain", root_ + "/snap/plain/kept.txt", root_ + "/snap/sub"};
  std::map<ino_t, std::string> seen;
  for (const std::string& path : paths) {
    const auto [at, added] = seen.emplace(InodeOf(path), path);
    EXPECT_TRUE(added) << path << " answers the number of " << at->second;
  }
  // Files on the root's own device answer their own numbers.
  for (const char* relative : {"/a.txt", "/plain", "/plain/kept.txt"}) {
    EXPECT_EQ(InodeOf(root_ + relative), InodeOf(rawView_ + relative)) << relative;
  }
  // A listing names each file by the number its attributes answer.
  for (const std::string& folder : {root_, root_ + "/snap", root_ + "/snap/plain", root_ + "/sub"}) {
    for (const auto& [name, listed] : ListedInodes(folder)) {
      if (name == "sub" || name == "snap") continue;  // a subvolume's top: listed as in its parent, as on btrfs
      EXPECT_EQ(listed, InodeOf(folder + "/" + name)) << folder << "/" << name;
    }
  }

  // Outside tools: cmp compares the bytes, find walks every subvolume, tar
  // keeps both contents.
  EXPECT_EQ(RunAs(0, 0, root_, {"/usr/bin/cmp", "-s", "a.txt", "snap/a.txt"}), 1) << "cmp calls them the same";
  EXPECT_EQ(RunAs(0, 0, root_, {"/usr/bin/find", ".", "-name", "gone.txt", "-fprint", "/dev/null"}), 0)
      << "find saw a loop";
  const std::string archive = folder_ + "/all.tar";
  const std::string out = folder_ + "/out";
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  ASSERT_EQ(RunAs(0, 0, root_, {"/usr/bin/tar", "-cf", archive, "."}), 0);
  ASSERT_EQ(RunAs(0, 0, out, {"/usr/bin/tar", "-xf", archive}), 0);
  EXPECT_EQ(ReadFile(out + "/a.txt"), kOriginal);
  EXPECT_EQ(ReadFile(out + "/snap/a.txt"), kSnapshotsOwn) << "tar took it for another name of a.txt";
  EXPECT_EQ(ReadFile(out + "/snap/a-link.txt"), kSnapshotsOwn);
  EXPECT_EQ(ReadFile(out + "/sub/gone.txt"), "in a subvolume\n");
}

// Nothing is kept in a subvolume or a snapshot (its files cannot be moved or
// linked into the bins on the root's device); the host says so once for
// each such folder in its log, and names them in its report for the
// engine's status line. A plain folder beside them is kept as ever.
TEST_F(BtrfsSubvolumeTest, FoldersWhereNothingIsKeptAreLoggedOnceAndReported) {
  zov::testing::StandardErrorCapture capture(folder_ + "/host.err");
  StartHost();
  ConnectEngine();
  std::ofstream(root_ + "/snap/plain/kept.txt", std::ios::trunc) << "overwritten in the snapshot\n";
  ASSERT_EQ(unlink((root_ + "/sub/gone.txt").c_str()), 0);
  ASSERT_EQ(unlink((root_ + "/snap/a.txt").c_str()), 0);
  ASSERT_EQ(unlink((root_ + "/plain/kept.txt").c_str()), 0);
  const std::vector<KeptObject> kept = KeptObjects();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].parentDir, "/plain/");
  EXPECT_EQ(kept[0].finalComponent, "kept.txt");

  driver_->ReportFoldersNotKept();
  Result<std::vector<HostVolumeState>> report = ReadHostVolumeReport();
  ASSERT_TRUE(report.ok()) << report.status().ToString();
  ASSERT_EQ(report->size(), 1u);
  EXPECT_TRUE((*report)[0].covered);
  const std::set<std::string> reported((*report)[0].foldersNotKept.begin(), (*report)[0].foldersNotKept.end());
  EXPECT_EQ(reported, (std::set<std::string>{root_ + "/snap", root_ + "/sub"}));

  // More changes there are logged no more.
  std::ofstream(root_ + "/sub/again.txt") << "again\n";
  ASSERT_EQ(unlink((root_ + "/sub/again.txt").c_str()), 0);
  const std::string log = capture.Text();
  const std::string notKept = " is on another file system or btrfs subvolume than the covered root " + root_;
  EXPECT_EQ(CountOf(log, notKept), 2u) << log;
  EXPECT_EQ(CountOf(log, root_ + "/sub" + notKept), 1u) << log;
  EXPECT_EQ(CountOf(log, root_ + "/snap" + notKept), 1u) << log;
}

}  // namespace
}  // namespace zov::test

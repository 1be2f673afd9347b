/*
 * Covers how covered roots become volumes. This includes parsing and registering the list of
 * roots, and enumerating the present roots into CVolumes in list order with stable GUID-style
 * names under the raw-view folder. It also covers loading a volume back by name or raw path, and
 * the display and canonical forms of those names. Lower layers are tested on their own: mountinfo
 * parsing and finding the mount that holds a path, deriving a volume's identity from its file
 * system UUID and inner folder, and space queries. Tests that mount a tmpfs record it so TearDown
 * can unmount it.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Common/Volumes.h"
#include "platform/CoveredRoots.h"
#include "platform/MountInfo.h"
#include "platform/Places.h"
#include "platform/VolumeIdentity.h"
#include "tests/fixtures/TempRoot.h"

namespace zov {
namespace {

namespace fs = std::filesystem;

// A temporary ZOV_ROOT with two covered roots, A and B, listed in that order.
class VolumesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty Top() means the temporary root could not be made.
    ASSERT_FALSE(temp_.Top().empty());
    top_ = temp_.Top();
    rootA_ = top_ + "/roots/A";
    rootB_ = top_ + "/roots/B";
    fs::create_directories(rootA_);
    fs::create_directories(rootB_);
  }
  void TearDown() override {
    // MNT_DETACH detaches the mount even while it is busy. Only tests that mount something add to
    // mounted_.
    for (const std::string& mounted : mounted_) umount2(mounted.c_str(), MNT_DETACH);
  }

  // Registers A before B, so A is listed and enumerated first.
  void RegisterBoth() {
    ASSERT_TRUE(platform::RegisterCoveredRoot(rootA_).ok());
    ASSERT_TRUE(platform::RegisterCoveredRoot(rootB_).ok());
  }

  testing::TempRoot temp_{"volumes", "system"};
  std::string top_, rootA_, rootB_;
  std::vector<std::string> mounted_;
};

TEST_F(VolumesTest, CoveredRootLines) {
  // Adds a real subfolder, a symlink to A and a plain file, so rows can be rejected as nested,
  // holding, a link or not a folder.
  fs::create_directories(top_ + "/roots/Data/sub");
  fs::create_directory_symlink(rootA_, top_ + "/roots/link");
  std::ofstream(top_ + "/roots/file.txt") << "x";
  struct Case {
    std::string line;
    bool accepted;
  };
  // Rows are parsed as one text in this order, so repeats, nesting and holding are judged against
  // the rows accepted before them. A trailing slash, a doubled slash, a "." part, a link, a file,
  // a '*' or a NUL is rejected. A folder that does not exist yet is accepted.
  const Case cases[] = {
      {rootA_, true},
      {"", false},  // blank: ignored, neither kept nor rejected
      {"roots/relative", false},
      {rootB_ + "/", false},
      {top_ + "//roots/B", false},
      {top_ + "/roots/./B", false},
      {top_ + "/roots/link", false},
      {top_ + "/roots/file.txt", false},
      {"/", false},
      {"/proc/self", false},
      {"/run/Zovrine", false},
      {top_ + "/roots/st*r", false},
      {top_ + "/roots/cut" + std::string("\0", 1) + "/etc", false},  // a NUL: the system would see another path
      {top_ + "/roots/not-there-yet", true},
      {rootA_, false},                   // repeated
      {top_ + "/roots/a", true},         // differs only in case: another folder
      {top_ + "/roots/a/inner", false},  // nested in a
      {rootA_ + "/inner", false},        // nested in A
      {top_ + "/roots/Data/sub", true},
      {top_ + "/roots/Data", false},     // holds an earlier root
  };
  std::string text;
  size_t expectedKept = 0, expectedRejected = 0;
  // Blank lines count as neither kept nor rejected.
  for (const Case& c : cases) {
    text += c.line + "\n";
    if (c.accepted) ++expectedKept;
    else if (!c.line.empty()) ++expectedRejected;
  }
  // The extra whitespace-only line must also be ignored, or the rejected count would be one too
  // high.
  platform::CoveredRootsList list = platform::ParseCoveredRoots(text + "   \n");
  ASSERT_EQ(list.roots.size(), expectedKept);
  ASSERT_EQ(list.rejected.size(), expectedRejected);
  size_t kept = 0;
  for (const Case& c : cases) {
    if (c.accepted) {
      EXPECT_EQ(list.roots[kept++], c.line);
    }
  }
  for (const std::string& rejected : list.rejected) EXPECT_NE(rejected.find(": "), std::string::npos);
}

// Names are compared exactly: folders whose paths differ only in letter case
// are two roots, each covered and each its own volume.
TEST_F(VolumesTest, RootsDifferingOnlyInCaseAreBothCovered) {
  const std::string lower = top_ + "/roots/a";
  fs::create_directories(lower);
  RegisterBoth();
  ASSERT_TRUE(platform::RegisterCoveredRoot(lower).ok());
  // Registering the same path again reports kAlreadyExists and adds nothing.
  EXPECT_EQ(platform::RegisterCoveredRoot(lower).code(), win32::kAlreadyExists);
  // The list keeps registration order.
  EXPECT_EQ(platform::ReadCoveredRoots().roots, (std::vector<std::string>{rootA_, rootB_, lower}));
  CVolumes volumes;
  volumes.Enumerate();
  ASSERT_EQ(volumes.Volumes.size(), 3u);
  EXPECT_EQ(volumes.Volumes[0]->DosDeviceName, rootA_);
  EXPECT_EQ(volumes.Volumes[2]->DosDeviceName, lower);
  // The GUID names differ, although the two paths differ only in case.
  EXPECT_NE(volumes.Volumes[0]->GetGuidName(), volumes.Volumes[2]->GetGuidName());
}

TEST_F(VolumesTest, RegisteringRoots) {
  RegisterBoth();
  EXPECT_EQ(platform::RegisterCoveredRoot(rootA_).code(), win32::kAlreadyExists);
  // A root nested in a registered one, a relative path and a path holding a line break are refused
  // with kInvalidParameter. In the one-root-per-line list, a line break would make two entries.
  EXPECT_EQ(platform::RegisterCoveredRoot(rootA_ + "/inner").code(), win32::kInvalidParameter);
  EXPECT_EQ(platform::RegisterCoveredRoot("relative").code(), win32::kInvalidParameter);
  EXPECT_EQ(platform::RegisterCoveredRoot(rootB_ + "\n/etc").code(), win32::kInvalidParameter);
  // The refusals leave the list as it was.
  EXPECT_EQ(platform::ReadCoveredRoots().roots, (std::vector<std::string>{rootA_, rootB_}));
}

TEST_F(VolumesTest, EnumeratesPresentRootsInFileOrder) {
  RegisterBoth();
  // A registered root whose folder is missing is skipped by Enumerate, which is why only two
  // volumes appear.
  ASSERT_TRUE(platform::RegisterCoveredRoot(top_ + "/roots/absent").ok());
  CVolumes volumes;
  volumes.Enumerate();
  ASSERT_EQ(volumes.Volumes.size(), 2u);
  const std::string roots[] = {rootA_, rootB_};
  for (size_t i = 0; i < 2; ++i) {
    const CVolumes::CVolume& volume = *volumes.Volumes[i];
    const std::string guid = volume.GetGuidName();
    EXPECT_TRUE(platform::IsCanonicalVolumeGuidName(guid)) << guid;
    // VolumePath is the raw view of the GUID name plus '/'. DriveLetters holds the root itself,
    // also ending in '/'.
    EXPECT_EQ(volume.VolumePath, platform::RawViewPath(guid) + "/");
    EXPECT_EQ(volume.DosDeviceName, roots[i]);
    EXPECT_EQ(volume.DriveLetters, std::vector<std::string>{roots[i] + "/"});
    EXPECT_EQ(volume.DriveType, CVolumes::kDriveFixed);
    EXPECT_EQ(volume.IsFloppy, 0);
    EXPECT_FALSE(volume.FileSystemName.empty());
    // Roots are told apart by exact case, so each volume reports case-sensitive search.
    EXPECT_NE(volume.FileSystemFlags & platform::kCaseSensitiveSearch, 0u);
    EXPECT_TRUE(volume.SpaceValid);
    EXPECT_GT(volume.TotalBytes, 0u);
    // Total >= free >= free to caller.
    EXPECT_GE(volume.TotalBytes, volume.FreeBytes);
    EXPECT_GE(volume.FreeBytes, volume.FreeBytesToCaller);
  }
  EXPECT_NE(volumes.Volumes[0]->VolumePath, volumes.Volumes[1]->VolumePath);

  // Names are stable: a second snapshot (another process would read the
  // same kept file) gives the same names.
  CVolumes again;
  // A new CVolumes enumerates anew, so matching paths show the names come from kept state rather
  // than from the first object.
  again.Enumerate();
  ASSERT_EQ(again.Volumes.size(), 2u);
  EXPECT_EQ(again.Volumes[0]->VolumePath, volumes.Volumes[0]->VolumePath);
  EXPECT_EQ(again.Volumes[1]->VolumePath, volumes.Volumes[1]->VolumePath);
}

TEST_F(VolumesTest, LoadByNameOrPath) {
  RegisterBoth();
  CVolumes volumes;
  volumes.Enumerate();
  ASSERT_EQ(volumes.Volumes.size(), 2u);
  const CVolumes::CVolume& enumerated = *volumes.Volumes[1];
  const std::string guid = enumerated.GetGuidName();
  std::string upper = guid;
  // Upper-casing every character also turns "Volume" into "VOLUME", and Load must still accept it.
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));

  // Four accepted spellings: the GUID name in either case, and its raw view path with or without
  // the final slash. Each must load the same volume.
  for (const std::string& name : {guid, upper, platform::RawViewPath(guid) + "/",
                                  platform::RawViewPath(guid)}) {
    CVolumes::CVolume loaded;
    EXPECT_TRUE(loaded.Load(name).ok()) << name;
    EXPECT_EQ(loaded.VolumePath, enumerated.VolumePath) << name;
    EXPECT_EQ(loaded.DosDeviceName, rootB_) << name;
    EXPECT_EQ(loaded.SerialNumber, enumerated.SerialNumber) << name;
    EXPECT_EQ(loaded.FileSystemName, enumerated.FileSystemName) << name;
  }

  // Texts that are not volume names never become a path.
  for (const std::string& name :
       {guid + "/..", "../" + guid, guid + " ", guid.substr(0, 43), std::string("Volume{x}"),
        platform::RawViewPath(guid) + "/sub", rootB_, std::string("")}) {
    // guid.substr(0, 43) drops the closing brace of the 44-character name (7 for "Volume{", 36 for
    // the GUID, 1 for "}"). Also refused are dot parts, padding, a path below the raw view, the
    // root path itself and an empty text.
    CVolumes::CVolume refused(name);
    EXPECT_EQ(refused.Load(name).code(), win32::kInvalidName) << name;
    // A refused name leaves VolumePath empty, even when the constructor was given that name.
    EXPECT_EQ(refused.VolumePath, "") << name;
  }

  // A well-formed name of no present volume is not found and builds no path.
  CVolumes::CVolume absent;
  // This name is well formed but upper case and unknown. It is reported as not found rather than
  // invalid, and no path or space is filled in.
  EXPECT_EQ(absent.Load("VOLUME{00000000-0000-0000-0000-0000000000AA}").code(),
            win32::kObjectNotFound);
  EXPECT_EQ(absent.VolumePath, "");
  EXPECT_FALSE(absent.SpaceValid);
}

TEST(VolumeDisplayName, Forms) {
  struct Case {
    std::string label;
    std::vector<std::string> mountPaths;
    std::string bracket;
    std::string expected;
  };
  // GetDisplayName takes the GUID from VolumePath, so only that field, the label and the mount
  // paths are set.
  const std::string guid = "Volume{0a0b0c0d-0000-0000-0000-000000000001}";
  // The label is followed by the first mount path in parentheses. Without a label only the
  // parentheses remain, and without mount paths the GUID name takes their place. A non-empty
  // bracket adds " [text] " in front, and only the first of several mount paths appears.
  const Case cases[] = {
      {"Data", {"/srv/data/"}, "", "Data (/srv/data/)"},
      {"", {"/srv/data/"}, "", "(/srv/data/)"},
      {"", {}, "", "(" + guid + ")"},
      {"Data", {"/srv/data/", "/mnt/x/"}, "server1", " [server1] Data (/srv/data/)"},
  };
  for (const Case& c : cases) {
    CVolumes::CVolume volume;
    volume.VolumePath = "/run/Zovrine/raw/" + guid + "/";
    volume.VolumeLabel = c.label;
    volume.DriveLetters = c.mountPaths;
    EXPECT_EQ(volume.GetDisplayName(c.bracket), c.expected);
  }
}

TEST(VolumeGuidNames, CanonicalForm) {
  const std::string canonical = "Volume{0a0b0c0d-1e2f-3a4b-5c6d-7e8f9a0b1c2d}";
  EXPECT_TRUE(platform::IsCanonicalVolumeGuidName(canonical));
  EXPECT_EQ(platform::CanonicalVolumeGuidName("VOLUME{0A0B0C0D-1E2F-3A4B-5C6D-7E8F9A0B1C2D}"),
            canonical);
  // Rejected in turn: a trailing slash, '+' for '-', a non-hex 'g', "Volumes" for "Volume{", and
  // an empty text.
  for (const char* text : {"Volume{0a0b0c0d-1e2f-3a4b-5c6d-7e8f9a0b1c2d}/",
                           "Volume{0a0b0c0d+1e2f-3a4b-5c6d-7e8f9a0b1c2d}",
                           "Volume{0a0b0c0d-1e2f-3a4b-5c6d-7e8f9a0b1c2g}",
                           "Volumes0a0b0c0d-1e2f-3a4b-5c6d-7e8f9a0b1c2d}", ""}) {
    EXPECT_EQ(platform::CanonicalVolumeGuidName(text), std::nullopt) << text;
  }
  // Upper case can be converted by CanonicalVolumeGuidName but is not itself canonical.
  EXPECT_FALSE(platform::IsCanonicalVolumeGuidName("Volume{0A0B0C0D-1E2F-3A4B-5C6D-7E8F9A0B1C2D}"));

  // Deterministic, lower case, and different for another folder or file system.
  const std::string name = platform::VolumeGuidNameFor("9184AA51-E8B3-4705-A04F-0AAC3CC29A5C", "/data");
  // The name depends on the UUID, compared without case, and on the folder inside the file system.
  EXPECT_EQ(name, platform::VolumeGuidNameFor("9184aa51-e8b3-4705-a04f-0aac3cc29a5c", "/data"));
  EXPECT_TRUE(platform::IsCanonicalVolumeGuidName(name)) << name;
  EXPECT_NE(name, platform::VolumeGuidNameFor("9184aa51-e8b3-4705-a04f-0aac3cc29a5c", "/data2"));
  EXPECT_NE(name, platform::VolumeGuidNameFor("9184aa51-e8b3-4705-a04f-0aac3cc29a5d", "/data"));
  // The serial is the first eight hex digits of the UUID. As the second case shows, dashes are
  // skipped, so "ABCD-1234" gives 0xabcd1234.
  EXPECT_EQ(platform::SerialNumberFromUuid("9184aa51-e8b3-4705-a04f-0aac3cc29a5c"), 0x9184aa51u);
  EXPECT_EQ(platform::SerialNumberFromUuid("ABCD-1234"), 0xabcd1234u);
}

TEST(MountInfo, ParsesAndFindsTheHoldingMount) {
  // Lines follow the /proc/self/mountinfo layout. Optional fields such as "shared:5 master:1" come
  // before the lone "-", and "\040" in a path stands for a space. The malformed last line is
  // dropped, which leaves four entries.
  const std::string text =
      "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
      "40 27 7:0 /exports /srv/my\\040data rw shared:5 master:1 - ext4 /dev/loop0 rw\n"
      "41 40 0:50 / /srv/my\\040data rw,nosuid - fuse.ZOVFlt ZOVFlt rw,user_id=0\n"
      "42 27 0:51 / /mnt/share rw - cifs //fs1/data/sub rw\n"
      "garbage line\n";
  std::vector<platform::MountEntry> mounts = platform::ParseMountInfo(text);
  ASSERT_EQ(mounts.size(), 4u);
  EXPECT_EQ(mounts[1].mountPoint, "/srv/my data");
  EXPECT_EQ(mounts[1].fileSystemType, "ext4");
  EXPECT_EQ(mounts[1].source, "/dev/loop0");
  EXPECT_EQ(mounts[1].deviceMajor, 7u);

  struct Case {
    std::string path;
    int expectedMount;
    std::string inside;
  };
  // As these rows show, the holder is matched at folder boundaries, so "/srv/my" and "/srv/my
  // datax" fall to the root mount 27. At "/srv/my data", mount 41, listed after 40 on the same
  // point, wins. The inside path is relative to the mount's root and has no trailing slash.
  const Case cases[] = {
      {"/", 27, "/"},
      {"/srv/my", 27, "/srv/my"},
      {"/srv/my datax", 27, "/srv/my datax"},
      {"/srv/my data", 41, "/"},
      {"/srv/my data/docs/", 41, "/docs"},
      {"/mnt/share/a/b", 42, "/a/b"},
  };
  for (const Case& c : cases) {
    const platform::MountEntry* holder = platform::FindMountHolding(mounts, c.path);
    ASSERT_NE(holder, nullptr) << c.path;
    EXPECT_EQ(holder->mountId, c.expectedMount) << c.path;
    EXPECT_EQ(platform::PathInsideFileSystem(*holder, c.path), c.inside) << c.path;
  }
  // A relative path has no holder.
  EXPECT_EQ(platform::FindMountHolding(mounts, "relative"), nullptr);

  // The filter host's FUSE mount on a covered root is looked through.
  const platform::MountEntry* top = platform::FindMountHolding(mounts, "/srv/my data");
  // Looking below the FUSE mount 41 finds 40, whose root "/exports" then becomes the inside path.
  const platform::MountEntry* below = platform::BelowFilterMount(mounts, top, "/srv/my data");
  ASSERT_NE(below, nullptr);
  EXPECT_EQ(below->mountId, 40);
  EXPECT_EQ(platform::PathInsideFileSystem(*below, "/srv/my data"), "/exports");
}

// A file system image with a known UUID and label, probed through a mount
// table that names it as the source: the GUID name follows the UUID and the
// root's folder inside the file system, not the mount point.
TEST_F(VolumesTest, GuidNameFollowsTheFileSystemNotTheMountPoint) {
  // system returns nonzero when the shell finds no mkfs.ext4, and the test is then skipped rather
  // than failed.
  if (system("command -v mkfs.ext4 >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "mkfs.ext4 is not installed";
  }
  const std::string image = top_ + "/fs.img";
  const std::string uuid = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
  // An 8 MiB image made with a fixed UUID (-U) and label (-L), so both values are known in
  // advance.
  const std::string command = "truncate -s 8M " + image + " && mkfs.ext4 -q -F -U " + uuid +
                              " -L Archive " + image + " >/dev/null 2>&1";
  ASSERT_EQ(system(command.c_str()), 0);

  // Builds a two-line mount table in which mount 60 has the image as source, `folder` as its root
  // inside the file system and `mountPoint` as its mount point.
  auto mountsAt = [&](const std::string& mountPoint, const std::string& folder) {
    return platform::ParseMountInfo("27 1 254:0 / / rw - ext4 /dev/vda rw\n"
                                    "60 27 7:3 " + folder + " " + mountPoint +
                                    " rw - ext4 " + image + " rw\n");
  };
  Result<platform::VolumeIdentity> first =
      platform::IdentifyVolume("/srv/a/docs", mountsAt("/srv/a", "/"));
  ASSERT_TRUE(first.ok()) << first.status().ToString();
  EXPECT_EQ(first->fileSystemUuid, uuid);
  // The UUID comes from the file system itself, so none is kept.
  EXPECT_FALSE(first->uuidIsKept);
  EXPECT_EQ(first->label, "Archive");
  // "/srv/a/docs" under mount "/srv/a" with root "/" is "/docs" inside the file system.
  EXPECT_EQ(first->pathInsideFileSystem, "/docs");
  EXPECT_EQ(first->guidName, platform::VolumeGuidNameFor(uuid, "/docs"));

  Result<platform::VolumeIdentity> moved =
      platform::IdentifyVolume("/mnt/elsewhere/docs", mountsAt("/mnt/elsewhere", "/"));
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved->guidName, first->guidName);

  // The same folder reached through a bind of a sub-folder is the same volume.
  Result<platform::VolumeIdentity> bound =
      platform::IdentifyVolume("/srv/b", mountsAt("/srv/b", "/docs"));
  // Root "/docs" mounted at "/srv/b" gives "/docs" inside again, and so the same name.
  ASSERT_TRUE(bound.ok());
  EXPECT_EQ(bound->guidName, first->guidName);

  Result<platform::VolumeIdentity> otherFolder =
      platform::IdentifyVolume("/srv/a/other", mountsAt("/srv/a", "/"));
  ASSERT_TRUE(otherFolder.ok());
  EXPECT_NE(otherFolder->guidName, first->guidName);
}

// A tmpfs has no UUID: a random one is kept for the root, so the name
// survives a restart, and goes with the kept file.
TEST_F(VolumesTest, FileSystemWithoutUuidKeepsARandomOne) {
  fs::create_directories(rootA_ + "/tmpfs");
  const std::string root = rootA_ + "/tmpfs";
  // Mounting needs privileges, so the test is skipped when mount fails.
  if (mount("tmpfs", root.c_str(), "tmpfs", 0, "size=64m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs (needs root): " << strerror(errno);
  }
  // Recorded before any assertion, so TearDown unmounts it even if a later check fails.
  mounted_.push_back(root);

  Result<platform::VolumeIdentity> first = platform::IdentifyVolume(root);
  ASSERT_TRUE(first.ok()) << first.status().ToString();
  EXPECT_TRUE(first->uuidIsKept);
  EXPECT_EQ(first->fileSystemType, "tmpfs");
  EXPECT_EQ(first->pathInsideFileSystem, "/");
  Result<platform::VolumeIdentity> again = platform::IdentifyVolume(root);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->guidName, first->guidName);

  ASSERT_TRUE(platform::RegisterCoveredRoot(root).ok());
  CVolumes volumes;
  volumes.Enumerate();
  ASSERT_EQ(volumes.Volumes.size(), 1u);
  EXPECT_EQ(volumes.Volumes[0]->GetGuidName(), first->guidName);
  // size=64m gives 64 × 1048576 = 67108864 bytes.
  EXPECT_EQ(volumes.Volumes[0]->TotalBytes, 67108864u);
  EXPECT_EQ(volumes.Volumes[0]->FileSystemName, "tmpfs");
  // The serial is derived from the kept UUID just as it would be from a real one.
  EXPECT_EQ(volumes.Volumes[0]->SerialNumber,
            platform::SerialNumberFromUuid(first->fileSystemUuid));

  // Removing the file of kept UUIDs loses the random one. The next identification keeps a new
  // UUID, so the name changes.
  fs::remove(platform::DataFolder() + "/VolumeUUIDs");
  Result<platform::VolumeIdentity> afterLoss = platform::IdentifyVolume(root);
  ASSERT_TRUE(afterLoss.ok());
  EXPECT_NE(afterLoss->guidName, first->guidName);
}

TEST(VolumeSpace, UnreadablePathFails) {
  // A path that does not exist gives an error result.
  EXPECT_FALSE(platform::QueryVolumeSpace("/nonexistent/zov/space").ok());
  Result<platform::VolumeSpace> space = platform::QueryVolumeSpace("/");
  ASSERT_TRUE(space.ok());
  EXPECT_GT(space->totalBytes, 0u);
}

}  // namespace
}  // namespace zov

/*
 * Tests CPathParts, which splits a path into server, share, drive, directory, file name and
 * extension, then rebuilds folder, root and full paths from those parts. Each test that depends on
 * the raw-views folder first unsets ZOV_ROOT, so that folder is taken without a root prefix, and
 * builds its volume paths under it. ResolveMappedDrive is given a mount table parsed from
 * mountinfo text, and GetVolumeInformation is tried on a missing local file and on a share path.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Common/PathParts.h"
#include "platform/MountInfo.h"
#include "platform/Places.h"

namespace zov {
namespace {

// Under the raw-views folder, this name becomes the Drive part and marks the path as a volume
// path; anywhere else it is an ordinary folder name.
const std::string kGuid = "Volume{1b4e28ba-2fa1-11d2-883f-0016d3cca427}";

// The expected parts of one parse, in the order ExpectParts checks them.
struct Parts {
  std::string server, share, drive, directory, fileName, extension;
  bool isVolumePath;
};

// Besides the expected parts, every parse must keep the input as FullPath and report SplitResult
// 0; each failure message names the input.
void ExpectParts(const CPathParts& parsed, const std::string& input, const Parts& expected) {
  EXPECT_EQ(parsed.FullPath, input) << input;
  EXPECT_EQ(parsed.Server, expected.server) << input;
  EXPECT_EQ(parsed.Share, expected.share) << input;
  EXPECT_EQ(parsed.Drive, expected.drive) << input;
  EXPECT_EQ(parsed.Directory, expected.directory) << input;
  EXPECT_EQ(parsed.FileName, expected.fileName) << input;
  EXPECT_EQ(parsed.Extension, expected.extension) << input;
  EXPECT_EQ(parsed.SplitResult, 0) << input;
  EXPECT_EQ(parsed.IsVolumePath, expected.isVolumePath) << input;
}

TEST(PathParts, ParseTable) {
  unsetenv("ZOV_ROOT");
  const std::string raw = platform::RawViewsFolder();
  struct Case {
    std::string input;
    Parts expected;
    std::string folderPath;
    bool rebuilds;  // GetFullPath gives the input back
  };
  // The extension starts at the last dot ("archive.tar.gz" gives "archive.tar" and ".gz"), a
  // leading dot belongs to the name (".bashrc"), a trailing dot is the whole extension, a
  // backslash is an ordinary character, and a share name is never split at its dot; the
  // server-only cases get a trailing slash in their folder path, so their full path is not
  // compared with the input.
  const Case cases[] = {
      {"/srv/data/Data/report.doc", {"", "", "", "/srv/data/Data/", "report", ".doc", false},
       "/srv/data/Data/", true},
      {"/a/", {"", "", "", "/a/", "", "", false}, "/a/", true},
      {"/a/b.txt", {"", "", "", "/a/", "b", ".txt", false}, "/a/", true},
      {"/home/u/archive.tar.gz", {"", "", "", "/home/u/", "archive.tar", ".gz", false},
       "/home/u/", true},
      {"/home/u/.bashrc", {"", "", "", "/home/u/", ".bashrc", "", false}, "/home/u/", true},
      {"/home/u/name.", {"", "", "", "/home/u/", "name", ".", false}, "/home/u/", true},
      {"/home/u/Makefile", {"", "", "", "/home/u/", "Makefile", "", false}, "/home/u/", true},
      {"/d.dir/a\\b.txt", {"", "", "", "/d.dir/", "a\\b", ".txt", false}, "/d.dir/", true},
      {"//srv/share/dir/f.txt", {"srv", "share", "", "/dir/", "f", ".txt", false},
       "//srv/share/dir/", true},
      {"//srv/share/d/", {"srv", "share", "", "/d/", "", "", false}, "//srv/share/d/", true},
      {"//srv/share", {"srv", "share", "", "", "", "", false}, "//srv/share", true},
      {"//srv/my.share", {"srv", "my.share", "", "", "", "", false}, "//srv/my.share", true},
      {"//srv/share/", {"srv", "share", "", "/", "", "", false}, "//srv/share/", true},
      {"//srv", {"srv", "", "", "", "", "", false}, "//srv/", false},
      {"//fs1.example.com", {"fs1.example.com", "", "", "", "", "", false},
       "//fs1.example.com/", false},
      {raw + "/" + kGuid + "/Dir/x.dat", {"", "", kGuid, "/Dir/", "x", ".dat", true},
       raw + "/" + kGuid + "/Dir/", true},
      {raw + "/" + kGuid, {"", "", kGuid, "", "", "", true}, raw + "/" + kGuid, true},
      {raw + "/" + kGuid + "/", {"", "", kGuid, "/", "", "", true}, raw + "/" + kGuid + "/", true},
      // Folders that only look like volumes are ordinary folders.
      {"/home/u/Volumes/x.txt", {"", "", "", "/home/u/Volumes/", "x", ".txt", false},
       "/home/u/Volumes/", true},
      {"/home/u/" + kGuid + "/x", {"", "", "", "/home/u/" + kGuid + "/", "x", "", false},
       "/home/u/" + kGuid + "/", true},
      {raw + "/" + kGuid + "x/y", {"", "", "", raw + "/" + kGuid + "x/", "y", "", false},
       raw + "/" + kGuid + "x/", true},
  };
  // Every case builds a fresh object, so no state carries over from the case before.
  for (const Case& c : cases) {
    CPathParts parsed(c.input);
    ExpectParts(parsed, c.input, c.expected);
    EXPECT_EQ(parsed.GetFolderPath(), c.folderPath) << c.input;
    if (c.rebuilds) {
      EXPECT_EQ(parsed.GetFullPath(), c.input);
    }
  }
}

TEST(PathParts, RootPathsAndShortInput) {
  unsetenv("ZOV_ROOT");
  // A local path's root is "/", a share's is "//server/share/", and a volume path's is the
  // raw-views folder plus the volume name and a slash.
  EXPECT_EQ(CPathParts("/srv/data/x").GetRootPath(), "/");
  EXPECT_EQ(CPathParts("//srv/share/d/x").GetRootPath(), "//srv/share/");
  EXPECT_EQ(CPathParts(platform::RawViewsFolder() + "/" + kGuid + "/d/x").GetRootPath(),
            platform::RawViewsFolder() + "/" + kGuid + "/");

  // One character leaves the object as it was; a new parse resets every part.
  CPathParts parts(platform::RawViewsFolder() + "/" + kGuid + "/Dir/x.dat");
  // Because "/" is too short to parse, the volume parse from the line above stays in place.
  parts.Parse("/");
  EXPECT_EQ(parts.Drive, kGuid);
  EXPECT_TRUE(parts.IsVolumePath);
  // A parse of a longer path clears the drive and the volume flag left by the earlier parse.
  parts.Parse("/srv/a.txt");
  ExpectParts(parts, "/srv/a.txt", {"", "", "", "/srv/", "a", ".txt", false});
  EXPECT_EQ(parts.GetFolderPath(), "/srv/");
  // A one-character input given to the constructor leaves every part empty, FullPath included.
  CPathParts empty("x");
  ExpectParts(empty, "", {"", "", "", "", "", "", false});
}

TEST(PathParts, ResolveMappedDrive) {
  // The mounts are an ext4 root, a cifs mount of "//fs1/data", an smb3 mount of the subfolder
  // "//fs2/data/sub", and an nfs4 mount whose source has no server and share.
  const std::vector<platform::MountEntry> mounts = platform::ParseMountInfo(
      "27 1 254:0 / / rw - ext4 /dev/vda rw\n"
      "40 27 0:50 / /mnt/share rw - cifs //fs1/data rw\n"
      "41 27 0:51 / /mnt/sub rw - smb3 //fs2/data/sub rw\n"
      "42 27 0:52 / /mnt/nfs rw - nfs4 fs3:/export rw\n");
  struct Case {
    std::string input;
    bool resolved;
    std::string fullPath;  // after the call
    std::string server, share;
  };
  const Case cases[] = {
      {"/mnt/share/dir/f.txt", true, "//fs1/data/dir/f.txt", "fs1", "data"},
      {"/mnt/share", true, "//fs1/data", "fs1", "data"},
      {"/mnt/sub/dir/f.txt", true, "//fs2/data/sub/dir/f.txt", "fs2", "data"},
      {"/mnt/nfs/f.txt", false, "/mnt/nfs/f.txt", "", ""},
      {"/home/u/f.txt", false, "/home/u/f.txt", "", ""},
      {"/mnt/shared/f.txt", false, "/mnt/shared/f.txt", "", ""},
      {"//srv/share/f.txt", true, "//srv/share/f.txt", "srv", "share"},
      {"smb://srv/share/dir/f.txt", true, "//srv/share/dir/f.txt", "srv", "share"},
  };
  for (const Case& c : cases) {
    CPathParts parts(c.input);
    EXPECT_EQ(parts.ResolveMappedDrive(mounts), c.resolved) << c.input;
    EXPECT_EQ(parts.GetFullPath(), c.fullPath) << c.input;
    EXPECT_EQ(parts.Server, c.server) << c.input;
    EXPECT_EQ(parts.Share, c.share) << c.input;
  }
  // For the subfolder mount, the part of the source past the share, "/sub", goes in front of the
  // rest of the path: "/mnt/sub/dir/f.txt" gives Share "data" and Directory "/sub/dir/".
  CPathParts sub("/mnt/sub/dir/f.txt");
  ASSERT_TRUE(sub.ResolveMappedDrive(mounts));
  EXPECT_EQ(sub.Directory, "/sub/dir/");
}

// A local file whose folder does not exist still yields information (a file system name, a 255
// component limit, bit 0x1 set in the flags), while a share path yields false.
TEST(PathParts, VolumeInformationOfAFileThatIsGone) {
  CPathParts parts("/tmp/zov-no-such-folder/gone.txt");
  std::string label, fileSystem;
  uint32_t serial = 1, maxComponent = 0, flags = 0;
  ASSERT_TRUE(parts.GetVolumeInformation(label, serial, maxComponent, flags, fileSystem));
  EXPECT_FALSE(fileSystem.empty());
  EXPECT_EQ(maxComponent, 255u);
  EXPECT_NE(flags & 0x1u, 0u);

  CPathParts share("//srv/share/x.txt");
  EXPECT_FALSE(share.GetVolumeInformation(label, serial, maxComponent, flags, fileSystem));
}

}  // namespace
}  // namespace zov

/*
 * Builds descriptors from real files and folders, as root, and checks what AccessCheck then
 * allows. Build makes a folder with report.txt in it, both owned by alice and staff, and applies
 * the row's modes and optional POSIX ACLs. It then reads the permissions of the folder chain and
 * of the file and passes both to DescriptorForFile. The read test uses a fresh folder per row and
 * checks alice, bob and carol. The last test shows ReadFolderChain refusing symbolic links,
 * missing folders, relative paths and '..' parts.
 */
#include "platform/PosixSecurity.h"
#include "platform/SecurityDescriptor.h"

#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/fixtures/TempRoot.h"
#include <gtest/gtest.h>

#include <filesystem>

namespace zov::platform {
namespace {

namespace fs = std::filesystem;

// alice owns the files (1000, group staff 100); bob is in staff; carol is
// in no shared group; dave (1003) is named in ACLs with no right.
const CallerIdentity kAlice = CallerIdentity::FromCredentials(1000, 100, {});
const CallerIdentity kBob = CallerIdentity::FromCredentials(1001, 1001, {100});
const CallerIdentity kCarol = CallerIdentity::FromCredentials(1002, 1002, {});

// Sets the access ACL from its short text form. A failing ASSERT returns only from this helper, so
// Build goes on and its own checks report the damage.
void SetAcl(const fs::path& path, const char* text) {
  acl_t acl = acl_from_text(text);
  ASSERT_NE(acl, nullptr) << text;
  EXPECT_EQ(acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl), 0) << text;
  acl_free(acl);
}

// A folder owned by alice inside a world-searchable temporary folder, with a
// file in it; the test sets both folder's and file's permissions.
class FileDescriptorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // chown to other users needs root; without it every fixture test is skipped rather than
    // failed.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
    top_ = temp_.Top();
    ASSERT_FALSE(top_.empty());
    // The top folder is part of the folder chain the descriptor reflects, so it is opened to
    // everyone to keep it from limiting any row.
    ASSERT_EQ(chmod(top_.c_str(), 0755), 0);
  }

  // The descriptor of `folder`/file, as the filter host builds it.
  SecurityDescriptor Build(const std::string& name, mode_t folderMode,
                           const char* folderAcl, mode_t fileMode, const char* fileAcl) {
    const fs::path folder = top_ / name;
    const fs::path file = folder / "report.txt";
    fs::create_directory(folder);
    EXPECT_EQ(chown(folder.c_str(), 1000, 100), 0);
    EXPECT_EQ(chmod(folder.c_str(), folderMode), 0);
    if (folderAcl) SetAcl(folder, folderAcl);
    // The file is created 0600 and given its mode afterwards with chmod, so the process umask
    // cannot alter the row's mode.
    int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0600);
    EXPECT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(chown(file.c_str(), 1000, 100), 0);
    EXPECT_EQ(chmod(file.c_str(), fileMode), 0);
    // The ACL comes after chmod because setting an access ACL also rewrites the file's permission
    // bits, which a later chmod would change again.
    if (fileAcl) SetAcl(file, fileAcl);

    Result<std::vector<PosixPermissions>> folders = ReadFolderChain(folder.string());
    EXPECT_TRUE(folders.ok()) << folders.status().ToString();
    // O_PATH opens the file without needing read permission on it, and O_NOFOLLOW keeps a link at
    // the last component from being followed.
    int pathFd = open(file.c_str(), O_PATH | O_NOFOLLOW);
    EXPECT_GE(pathFd, 0);
    Result<PosixPermissions> perms = ReadPosixPermissions(pathFd);
    close(pathFd);
    EXPECT_TRUE(perms.ok()) << perms.status().ToString();
    // The failed EXPECT above already marks the test. Returning an empty descriptor lets the
    // caller's checks run and fail as well.
    if (!folders.ok() || !perms.ok()) return {};
    return DescriptorForFile(*perms, *folders);
  }

  testing::TempRoot temp_{"descriptor"};
  fs::path top_;
};

TEST_F(FileDescriptorTest, SharedFileInAnOpenFolder) {
  SecurityDescriptor sd = Build("open", 0755, nullptr, 0644, nullptr);
  // Mode 0644 becomes one allow ACE per class: the owner's full mask, read for the staff group SID
  // and read for Everyone. Owner and group come from the file's uid and gid.
  EXPECT_EQ(sd.ToSddl(),
            "O:S-1-22-1-1000G:S-1-22-2-100"
            "D:(A;;0x1f019f;;;S-1-22-1-1000)(A;;FR;;;S-1-22-2-100)(A;;FR;;;WD)");
  // What the intake stores is the binary form, turned back into text.
  Result<SecurityDescriptor> back = SecurityDescriptor::FromSelfRelative(sd.ToSelfRelative());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->ToSddl(), sd.ToSddl());
}

// Who may read the kept file, by the descriptor alone, for the folder and
// file permissions of each row.
TEST_F(FileDescriptorTest, ReadAccessFollowsFileAndFolders) {
  struct Case {
    const char* what;
    mode_t folderMode;
    const char* folderAcl;
    mode_t fileMode;
    const char* fileAcl;
    bool alice, bob, carol;
  };
  // The rows follow POSIX class selection: a caller matched as owner or group is judged by that
  // class alone, so alice under 0044 and bob under 0604 lose the read that others keep. The 0711
  // row shows that search (x) on the folders is enough to reach the file.
  const Case cases[] = {
      {"0644 in 0755", 0755, nullptr, 0644, nullptr, true, true, true},
      {"0644 in private 0700", 0700, nullptr, 0644, nullptr, true, false, false},
      {"0644 in group-only 0750", 0750, nullptr, 0644, nullptr, true, true, false},
      {"0644 in 0711 (search only)", 0711, nullptr, 0644, nullptr, true, true, true},
      {"0600", 0755, nullptr, 0600, nullptr, true, false, false},
      {"owner without read, others with", 0755, nullptr, 0044, nullptr, false, true, true},
      {"group without read, others with", 0755, nullptr, 0604, nullptr, true, false, true},
      {"0640 in 0755", 0755, nullptr, 0640, nullptr, true, true, false},
      {"ACL names carol", 0755, nullptr, 0600, "u::rw-,u:1002:r--,g::---,m::r--,o::---",
       true, false, true},
      {"ACL mask removes carol's read", 0755, nullptr, 0600,
       "u::rw-,u:1002:r--,g::---,m::---,o::---", true, false, false},
      {"ACL names carol, private folder", 0700, nullptr, 0600,
       "u::rw-,u:1002:r--,g::---,m::r--,o::---", true, false, false},
      {"ACL names carol in file and folder", 0700,
       "u::rwx,u:1002:--x,g::---,m::--x,o::---", 0600,
       "u::rw-,u:1002:r--,g::---,m::r--,o::---", true, false, true},
      {"ACL denies carol what others have", 0755, nullptr, 0604,
       "u::rw-,u:1002:---,g::---,m::---,o::r--", true, false, false},
      {"a folder entry without search hides the file from group and everyone", 0755,
       "u::rwx,u:1003:---,g::r-x,m::r-x,o::r-x", 0644, nullptr, true, false, false},
      {"named group staff reaches through folder ACL", 0700,
       "u::rwx,g::---,g:100:--x,m::--x,o::---", 0640, nullptr, true, true, false},
  };
  // Each row gets its own folder, so one row's modes and ACLs never carry into the next.
  int index = 0;
  for (const Case& c : cases) {
    SecurityDescriptor sd = Build("case" + std::to_string(index++), c.folderMode,
                                  c.folderAcl, c.fileMode, c.fileAcl);
    const std::string sddl = sd.ToSddl();
    // The generated SDDL goes into each failure message to show which ACE caused the difference.
    EXPECT_EQ(AccessCheck(sd, kAlice, rights::kFileGenericRead), c.alice) << c.what << " " << sddl;
    EXPECT_EQ(AccessCheck(sd, kBob, rights::kFileGenericRead), c.bob) << c.what << " " << sddl;
    EXPECT_EQ(AccessCheck(sd, kCarol, rights::kFileGenericRead), c.carol) << c.what << " " << sddl;
  }
}

TEST(FolderChain, RefusesLinksAndMissingFolders) {
  testing::TempRoot temp("chain");
  ASSERT_FALSE(temp.Top().empty());
  const fs::path top = temp.Top();
  fs::create_directories(top / "real" / "inner");
  fs::create_directory_symlink(top / "real", top / "link");

  Result<std::vector<PosixPermissions>> chain = ReadFolderChain((top / "real/inner").string());
  ASSERT_TRUE(chain.ok()) << chain.status().ToString();
  // There is one entry per folder from the root down. For a top of /tmp/x, whose path has the
  // three parts /, tmp and x, the count is 3 + 3 - 1 = 5: /, /tmp, /tmp/x, real and inner.
  EXPECT_EQ(chain->size(), 3u + std::distance(top.begin(), top.end()) - 1);

  Result<std::vector<PosixPermissions>> throughLink =
      ReadFolderChain((top / "link/inner").string());
  EXPECT_FALSE(throughLink.ok());
  // A symbolic link in the chain is refused with this code rather than followed.
  EXPECT_EQ(throughLink.status().code(), zov::win32::kCantResolveFilename);

  Result<std::vector<PosixPermissions>> missing = ReadFolderChain((top / "nope").string());
  EXPECT_FALSE(missing.ok());
  EXPECT_FALSE(ReadFolderChain("relative/folder").ok());
  // This is refused even though it names an existing folder, because a '..' part makes the chain
  // fail.
  EXPECT_FALSE(ReadFolderChain((top / "real/../real").string()).ok());
}

}  // namespace
}  // namespace zov::platform

/*
 * Checks, as root, that ApplyFolderAccess turns a descriptor built from SDDL text into a folder's
 * owner, group, mode bits, access ACL and default ACL. SetUp gives the parent group 4000, the
 * set-group-id bit and a default ACL, so each new folder starts out with inherited group, bits and
 * entries that the applied access must replace. AclText renders ACLs in one short numeric form so
 * that results compare as plain strings. The second test creates a file inside a folder to show
 * that an applied default ACL is what new files get.
 */
#include "platform/PosixSecurity.h"
#include "platform/SecurityDescriptor.h"

#include <acl/libacl.h>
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

// An ACL as "u::rwx,u:1002:r-x,g::r--,m::r-x,o::---", or "" when there is none.
std::string AclText(const fs::path& path, acl_type_t type) {
  // A null result becomes a sentinel text rather than "", so an unreadable ACL can never match an
  // expected empty default ACL.
  acl_t acl = acl_get_file(path.c_str(), type);
  if (!acl) return "(unreadable)";
  std::string text;
  // A folder without a default ACL yields an ACL with zero entries; skipping the conversion keeps
  // the result "".
  if (acl_entries(acl) > 0) {
    // Numeric ids keep the expected texts independent of the host's user and group names, and ','
    // puts the whole ACL on one line.
    char* raw = acl_to_any_text(acl, nullptr, ',', TEXT_ABBREVIATE | TEXT_NUMERIC_IDS);
    text = raw ? raw : "(unprintable)";
    // The text comes from libacl, so it is released with acl_free; acl_free on a null pointer is
    // not reached when the conversion itself failed only if raw stays unused.
    acl_free(raw);
  }
  acl_free(acl);
  return text;
}

// Folders created by root beneath a parent that has the set-group-id bit
// and a default ACL, as a covered root may; the access list alone decides.
class FolderAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Giving folders to uids such as 1000 needs root, so without it every test in the fixture is
    // skipped.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders to other users";
    parent_ = temp_.Top();
    ASSERT_FALSE(parent_.empty());
    // With group 4000 and the set-group-id bit (02775), new subfolders inherit group 4000 and the
    // bit, so cases expecting group 0 or mode 0700 show both were replaced.
    ASSERT_EQ(chown(parent_.c_str(), 0, 4000), 0);
    ASSERT_EQ(chmod(parent_.c_str(), 02775), 0);
    // The inherited named user 1003 appears in no expected ACL, so its absence shows the applied
    // list replaced the inherited one rather than merging with it.
    acl_t inherited = acl_from_text("u::rwx,u:1003:rwx,g::rwx,m::rwx,o::r-x");
    ASSERT_NE(inherited, nullptr);
    ASSERT_EQ(acl_set_file(parent_.c_str(), ACL_TYPE_DEFAULT, inherited), 0);
    acl_free(inherited);
  }
  testing::TempRoot temp_{"folders"};
  fs::path parent_;
};

TEST_F(FolderAccessTest, CreatedFoldersGetTheirAccessList) {
  struct Case {
    const char* what;
    const char* sddl;
    uid_t owner;
    gid_t group;
    mode_t mode;  // with the set-id and sticky bits
    const char* accessAcl;
    const char* defaultAcl;
  };
  const Case cases[] = {
      {"bin folder", "O:SYG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", 0, 0, 0700,
       "u::rwx,g::---,o::---", ""},
      {"bin folder without owner and group keeps them", "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
       0, 4000, 0700, "u::rwx,g::---,o::---", ""},
      {"user folder with a named reader",
       "O:S-1-22-1-1000G:S-1-22-2-100D:(A;;FA;;;S-1-22-1-1000)(A;;FR;;;S-1-22-2-100)"
       "(A;;0x1200a9;;;S-1-22-1-1002)",
       1000, 100, 0750, "u::rwx,u:1002:r-x,g::r--,m::r-x,o::---", ""},
      {"inheritable entries that differ become a default ACL",
       "O:S-1-22-1-1000G:S-1-22-2-100D:(A;;FA;;;S-1-22-1-1000)(A;OICIIO;FA;;;CO)"
       "(A;OICIIO;FR;;;WD)(A;OICIIO;FA;;;S-1-22-2-5)",
       1000, 100, 0700, "u::rwx,g::---,o::---", "u::rwx,g::r--,g:5:rwx,m::rwx,o::r--"},
      {"deny takes write from everyone",
       "O:S-1-22-1-1000G:S-1-22-2-100D:(D;;FW;;;WD)(A;;FA;;;WD)", 1000, 100, 0555,
       "u::r-x,g::r-x,o::r-x", ""},
      {"write needs add-file and add-folder",
       "O:S-1-22-1-1000G:S-1-22-2-100D:(A;;FA;;;S-1-22-1-1000)(A;;0x1200a2;;;WD)", 1000,
       100, 0711, "u::rwx,g::--x,o::--x", ""},
      {"unknown SIDs are left out",
       "O:S-1-22-1-1000G:S-1-22-2-100D:(A;;FA;;;S-1-5-21-1-2-3-1001)(A;;FA;;;S-1-22-1-1000)",
       1000, 100, 0700, "u::rwx,g::---,o::---", ""},
      {"empty DACL", "O:S-1-22-1-1000G:S-1-22-2-100D:", 1000, 100, 0000,
       "u::---,g::---,o::---", ""},
      {"no DACL", "O:S-1-22-1-1000G:S-1-22-2-100", 1000, 100, 0777, "u::rwx,g::rwx,o::rwx",
       ""},
      {"text that does not parse: private", "O:S-1-22-1-1000D:(A;;FA;;;WD", 0, 4000, 0700,
       "u::rwx,g::---,o::---", ""},
  };
  int index = 0;
  for (const Case& c : cases) {
    const fs::path folder = parent_ / ("f" + std::to_string(index++));
    // Mode 0777 leaves the final bits to the inherited default ACL and the applied access, not to
    // a narrower creation mode.
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    // ApplyFolderAccess works on a descriptor; O_NOFOLLOW refuses to follow a symlink placed at
    // the folder's path.
    int fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
    ASSERT_GE(fd, 0);
    // The text is passed even when it does not parse; the last case expects the folder to become
    // private (0700) while keeping owner 0 and the inherited group 4000.
    Status applied = ApplyFolderAccess(fd, FolderAccessFromSddl(c.sddl));
    // Closing before the assertion keeps a failing case from leaking the descriptor.
    close(fd);
    ASSERT_TRUE(applied.ok()) << c.what << ": " << applied.ToString();

    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.owner) << c.what;
    EXPECT_EQ(st.st_gid, c.group) << c.what;
    // Masking with 07777 keeps the set-id and sticky bits, so an inherited set-group-id bit left
    // behind fails the case.
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.what;
    EXPECT_EQ(AclText(folder, ACL_TYPE_ACCESS), c.accessAcl) << c.what;
    EXPECT_EQ(AclText(folder, ACL_TYPE_DEFAULT), c.defaultAcl) << c.what;
  }
}

// A default ACL set on a folder is what files created in it then get.
TEST_F(FolderAccessTest, DefaultAclReachesNewFiles) {
  const fs::path folder = parent_ / "shared";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  int fd = open(folder.c_str(), O_PATH | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(ApplyFolderAccess(
                  fd, FolderAccessFromSddl("O:SYG:SYD:(A;;FA;;;SY)(A;OICIIO;FA;;;CO)"
                                           "(A;OICIIO;FR;;;S-1-22-1-1002)"))
                  .ok());
  close(fd);
  const fs::path file = folder / "new.txt";
  // The 0666 creation mode meets the default ACL: the inheritable full-access entry for the
  // creator gives u::rw-, and the reader entry for 1002 gives u:1002:r-- with mask r--.
  int created = open(file.c_str(), O_CREAT | O_WRONLY, 0666);
  ASSERT_GE(created, 0);
  close(created);
  EXPECT_EQ(AclText(file, ACL_TYPE_ACCESS), "u::rw-,u:1002:r--,g::---,m::r--,o::---");
}

}  // namespace
}  // namespace zov::platform

/*
 * Checks that CBinSettings::CreateBinFolders makes a volume's bin and temp-bin folders owned by
 * root, with mode 0700 and no POSIX access lists, even when the parent would pass on its group and
 * a default access list. Folders root already owns are narrowed back to 0700 and keep their
 * contents. A planted link, a folder owned by another user, or a plain file makes the call fail
 * with access denied, changes nothing, and keeps that volume out of the gathered filter lists.
 * Each test needs root and starts with volume 0 having no bin folder.
 */
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <fstream>

#include "BinStore/BinSettings.h"
#include "platform/SafePath.h"
#include "platform/PosixSecurity.h"
#include "platform/SecurityDescriptor.h"
#include "tests/settingslists/SettingsListsFixture.h"

namespace zov::testing_lists {
namespace {

// A uid other than root. It is used as owner and group of planted entries and as the named user in
// the inherited access list.
constexpr uid_t kSomeUser = 65534;

bool HasAcl(const std::string& path, const char* which) {
  // A null buffer asks getxattr only for the size, so success means the attribute exists. Any
  // error other than ENODATA, such as a filesystem without xattrs, also counts as present, so the
  // test fails rather than passing unchecked.
  return getxattr(path.c_str(), which, nullptr, 0) >= 0 || errno != ENODATA;
}

class BinFoldersTest : public SettingsListsTest {
 protected:
  void SetUp() override {
    // The skip comes before the fixture's SetUp, so nothing is created when not running as root.
    if (geteuid() != 0) GTEST_SKIP() << "bin folder ownership needs root";
    SettingsListsTest::SetUp();
    rawView_ = Volume(0).VolumePath;
    // The fixture made this folder with mode 0700. Removing it makes CreateBinFolders start from
    // nothing.
    fs::remove_all(BinFolder(Volume(0)));
  }
  std::string rawView_;
};

TEST_F(BinFoldersTest, NewFoldersBelongToRootAloneWhateverTheirParent) {
  // A parent that passes its group and a default access list to new entries.
  ASSERT_EQ(chmod(rawView_.c_str(), 02777), 0);
  ASSERT_EQ(chown(rawView_.c_str(), 0, kSomeUser), 0);
  platform::UniqueFd parent(open(rawView_.c_str(), O_RDONLY | O_DIRECTORY));
  platform::FolderAccess inheriting;
  inheriting.access = platform::PosixPermissions::FromMode(0, kSomeUser, 0777);
  inheriting.inherit = platform::PosixPermissions::FromMode(0, kSomeUser, 0777);
  inheriting.inherit->namedUsers.push_back({kSomeUser, 7});
  inheriting.inherit->mask = 7;
  // The inherit part adds a default access list with a named-user entry and mask 7 that new
  // subfolders would receive.
  ASSERT_TRUE(platform::ApplyFolderAccess(parent.get(), inheriting).ok());
  // The mode is set again after the access list is applied, so that both the setgid bit and 0777
  // hold when the folders are made.
  ASSERT_EQ(chmod(rawView_.c_str(), 02777), 0);

  CBinSettings settings;
  Status made = settings.CreateBinFolders(rawView_);
  ASSERT_TRUE(made.ok()) << made.ToString();
  for (const char* name : {kBinFolderName, kTempBinFolderName}) {
    SCOPED_TRACE(name);
    const std::string folder = rawView_ + name;
    struct stat st {};
    // lstat looks at the name itself, so a link in its place would not pass as a directory.
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    // Masking with 07777 keeps the setgid bit, so a folder that inherited it from the parent fails
    // this check.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_FALSE(HasAcl(folder, "system.posix_acl_access"));
    EXPECT_FALSE(HasAcl(folder, "system.posix_acl_default"));
  }
  // A second pass finds them as they are.
  EXPECT_TRUE(settings.CreateBinFolders(rawView_).ok());
}

TEST_F(BinFoldersTest, ExistingFoldersOfRootAreMadePrivateAgain) {
  for (const char* name : {kBinFolderName, kTempBinFolderName}) {
    fs::create_directory(rawView_ + name);
    ASSERT_EQ(chmod((rawView_ + name).c_str(), 0755), 0);
  }
  // An empty file inside the existing bin folder, used to show that narrowing the mode does not
  // clear the folder.
  std::ofstream(rawView_ + kBinFolderName + "/SLV.cfg") << "";
  CBinSettings settings;
  ASSERT_TRUE(settings.CreateBinFolders(rawView_).ok());
  for (const char* name : {kBinFolderName, kTempBinFolderName}) {
    EXPECT_EQ(fs::status(rawView_ + name).permissions(), fs::perms(0700)) << name;
  }
  EXPECT_TRUE(fs::exists(rawView_ + kBinFolderName + "/SLV.cfg")) << "contents are kept";
}

// Each case plants one name under the raw view before the call and then checks that nothing was
// changed through it.
TEST_F(BinFoldersTest, PlantedNamesAreNeverWrittenThrough) {
  struct Case {
    const char* what;
    const char* name;
    std::function<void(const std::string& at, const std::string& outside)> plant;
  };
  const Case cases[] = {
      {"bin as a link", kBinFolderName,
       [](const std::string& at, const std::string& outside) { fs::create_directory_symlink(outside, at); }},
      {"temp as a link", kTempBinFolderName,
       [](const std::string& at, const std::string& outside) { fs::create_directory_symlink(outside, at); }},
      {"bin as a user's folder", kBinFolderName,
       [](const std::string& at, const std::string&) {
         fs::create_directory(at);
         ASSERT_EQ(chown(at.c_str(), kSomeUser, kSomeUser), 0);
         // A real directory, but owned by kSomeUser and writable by all, so its ownership alone
         // must make it refused.
         ASSERT_EQ(chmod(at.c_str(), 0777), 0);
       }},
      {"temp as a file", kTempBinFolderName,
       [](const std::string& at, const std::string&) { std::ofstream(at) << "x"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both names and the outside folder are reset so that one case's leftovers cannot decide the
    // next.
    fs::remove_all(rawView_ + kBinFolderName);
    fs::remove_all(rawView_ + kTempBinFolderName);
    const std::string outside = top_ + "/outside";
    fs::remove_all(outside);
    fs::create_directory(outside);
    // The outside folder's mode is recorded so that a chmod made through a link can be detected.
    ASSERT_EQ(chmod(outside.c_str(), 0755), 0);
    const std::string planted = rawView_ + c.name;
    c.plant(planted, outside);
    struct stat before {};
    ASSERT_EQ(lstat(planted.c_str(), &before), 0);

    CBinSettings settings;
    // Only access denied counts here; any other failure, or success, fails the case.
    EXPECT_EQ(settings.CreateBinFolders(rawView_).code(), win32::kAccessDenied);
    // The volume is left out of every list the filter host gets.
    Entries excluded, included, versioned;
    settings.GetAllExcludedFolders(excluded);
    settings.GetAllIncludedFolders(included);
    settings.GetAllIncludedVersionFileTypes(versioned);
    for (const Entries* list : {&excluded, &included, &versioned}) {
      for (const std::string& entry : *list) {
        // rfind(prefix, 0) is 0 only when the entry starts with volume A's root and '/'. No such
        // entry may appear in any list.
        EXPECT_NE(entry.rfind(roots_[0] + "/", 0), 0u) << "the refused volume contributed " << entry;
      }
    }
    // Volume B's seeded included folders still reach the gathered list.
    EXPECT_FALSE(included.empty()) << "the other volume is still covered";

    struct stat after {};
    ASSERT_EQ(lstat(planted.c_str(), &after), 0);
    // The planted entry keeps its mode and owner. For a link, lstat reads the link's own stat, not
    // its target's.
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_TRUE(fs::is_empty(outside)) << "something was written through the link";
    EXPECT_EQ(fs::status(outside).permissions(), fs::perms(0755));
    // The link cases are covered by the emptiness of the outside folder. A real planted folder
    // must also stay empty.
    if (fs::is_directory(planted) && !fs::is_symlink(planted)) {
      EXPECT_TRUE(fs::is_empty(planted));
    }
  }
}

TEST_F(BinFoldersTest, NamesThatAreNoVolumeAreRefused) {
  CBinSettings settings;
  // A relative path climbing upward, an absolute system path, and the empty string must all fail.
  for (const char* path : {"Volume{x}/../..", "/etc/", ""}) {
    EXPECT_FALSE(settings.CreateBinFolders(path).ok()) << path;
  }
  // None of the refused calls created a bin folder on volume 0 as a side effect.
  EXPECT_FALSE(fs::exists(rawView_ + kBinFolderName));
}

}  // namespace
}  // namespace zov::testing_lists

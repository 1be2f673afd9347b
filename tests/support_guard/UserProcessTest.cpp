// Starting a program as an unprivileged user and reading that user's files
// with the user's rights, as the guard does for logged-in users. Root only:
// only root may act as another user. The user is "nobody"; its home is a
// temporary folder given to it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/Identity.h"
#include "platform/Places.h"
#include "platform/Accounts.h"
#include "platform/UserFiles.h"
#include "platform/UserProcess.h"
#include "tests/fixtures/FileContents.h"
#include "tests/fixtures/TempRoot.h"
#include "tests/fixtures/WaitFor.h"

namespace {

using zov::platform::UserLogin;
using zov::testing::TempRoot;

constexpr uid_t kNobody = 65534;

using zov::testing::ReadAll;

void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Waits until `path` exists with content (the started program runs on its
// own, nobody waits for it).
std::string AwaitFile(const std::string& path, const std::string& needle = "") {
  std::string text;
  zov::testing::WaitFor(
      [&] {
        text = ReadAll(path);
        return !text.empty() && text.find(needle) != std::string::npos;
      },
      std::chrono::minutes(2));
  return text;
}

class AsUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    auto account = zov::platform::LookUpUserLogin(kNobody);
    if (!account) GTEST_SKIP() << "no user with uid 65534 (nobody) on this machine";
    ASSERT_FALSE(root_.Top().empty());
    ASSERT_EQ(chmod(root_.Top().c_str(), 0755), 0);
    user_ = *account;
    user_.home = root_.Top() + "/home";
    ASSERT_EQ(mkdir(user_.home.c_str(), 0700), 0);
    ASSERT_EQ(chown(user_.home.c_str(), user_.uid, user_.gid), 0);
  }

  // A folder the user owns below its home.
  std::string UserFolder(const std::string& name) const {
    std::string folder = user_.home + "/" + name;
    EXPECT_EQ(mkdir(folder.c_str(), 0700), 0);
    EXPECT_EQ(chown(folder.c_str(), user_.uid, user_.gid), 0);
    return folder;
  }

  TempRoot root_{"asuser"};
  UserLogin user_;
};

TEST_F(AsUserTest, TheStartedProgramRunsAsTheUserWithAFreshEnvironment) {
  const std::string out = UserFolder("out");
  const std::string script = root_.Top() + "/record.sh";
  WriteAll(script,
           "#!/bin/sh\n"
           "{ echo uid=$(id -u); echo gid=$(id -g); echo groups=$(id -G); echo cwd=$(pwd);\n"
           "  echo fds=$(ls /proc/self/fd | wc -l); env; echo end; } > \"$HOME/out/record.tmp\"\n"
           "mv \"$HOME/out/record.tmp\" \"$HOME/out/record\"\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  setenv("ZOV_TEST_SECRET", "leaked", 1);

  ASSERT_TRUE(zov::platform::StartProgramAsUser(user_, script, zov::platform::UserStartWay::kFork).ok());
  const std::string record = AwaitFile(out + "/record", "end");
  unsetenv("ZOV_TEST_SECRET");
  EXPECT_NE(record.find("uid=65534\n"), std::string::npos) << record;
  EXPECT_NE(record.find("gid=" + std::to_string(user_.gid) + "\n"), std::string::npos) << record;
  std::string groups;
  for (gid_t group : user_.groups) groups += (groups.empty() ? "" : " ") + std::to_string(group);
  EXPECT_NE(record.find("groups=" + groups + "\n"), std::string::npos) << record;
  EXPECT_NE(record.find("cwd=" + user_.home + "\n"), std::string::npos) << record;
  EXPECT_NE(record.find("HOME=" + user_.home + "\n"), std::string::npos) << record;
  EXPECT_NE(record.find("USER=nobody\n"), std::string::npos) << record;
  EXPECT_NE(record.find("XDG_RUNTIME_DIR=/run/user/65534\n"), std::string::npos) << record;
  EXPECT_NE(record.find("DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/65534/bus\n"),
            std::string::npos) << record;
  EXPECT_EQ(record.find("ZOV_"), std::string::npos) << "the engine's environment is not passed";
  EXPECT_EQ(record.find("ASAN_OPTIONS"), std::string::npos) << record;
  // Standard descriptors and the one ls opens for the listing: none of ours.
  EXPECT_NE(record.find("fds=4\n"), std::string::npos) << record;
}

TEST_F(AsUserTest, TheNotifierStartedForTheUserWritesOnlyAsThatUser) {
  const std::string config = UserFolder(".config");
  WriteAll(config + "/kiorc", "[Confirmations]\nConfirmDelete=false\n");
  ASSERT_EQ(chown((config + "/kiorc").c_str(), user_.uid, user_.gid), 0);
  const std::string built = zov::platform::ProgramFolder() + "/ZOV.Notify";
  ASSERT_EQ(access(built.c_str(), X_OK), 0) << built;
  // Run from a folder the user may enter: the build's own folders may be
  // closed to other users (a checkout in a 0700 home).
  const std::string notifier = root_.Top() + "/ZOV.Notify";
  std::filesystem::copy_file(built, notifier);
  ASSERT_EQ(chmod(notifier.c_str(), 0755), 0);

  // Here without a user service manager the start falls back to fork.
  ASSERT_TRUE(zov::platform::StartProgramAsUser(user_, notifier).ok());
  AwaitFile(config + "/kiorc", "ConfirmDelete=true");
  EXPECT_NE(ReadAll(config + "/kiorc").find("ConfirmDelete=true"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(stat((config + "/kiorc").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kNobody) << "the rewritten file belongs to the user";
}

TEST_F(AsUserTest, StartFailuresAreReported) {
  using zov::platform::StartProgramAsUser;
  using zov::platform::UserStartWay;
  EXPECT_EQ(StartProgramAsUser(user_, "relative/program", UserStartWay::kFork).code(), 87u);
  EXPECT_EQ(StartProgramAsUser(user_, root_.Top() + "/missing", UserStartWay::kFork).code(), 2u);
  // A program the user may not run.
  const std::string secret = root_.Top() + "/secret";
  ASSERT_EQ(mkdir(secret.c_str(), 0700), 0);
  WriteAll(secret + "/program.sh", "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(chmod((secret + "/program.sh").c_str(), 0755), 0);
  EXPECT_EQ(StartProgramAsUser(user_, secret + "/program.sh", UserStartWay::kFork).code(), 5u);
}

TEST_F(AsUserTest, FilesAreReadWithTheUsersRightsWhereverLinksLead) {
  using zov::platform::ReadFileAsUser;
  const std::string config = UserFolder(".config");
  WriteAll(config + "/kiorc", "[Confirmations]\nConfirmDelete=false\n");
  ASSERT_EQ(chown((config + "/kiorc").c_str(), user_.uid, user_.gid), 0);
  auto own = ReadFileAsUser(user_, config + "/kiorc", 1024);
  ASSERT_TRUE(own.ok()) << own.status().ToString();
  EXPECT_EQ(own.value(), "[Confirmations]\nConfirmDelete=false\n");

  // A link the user planted to a file only root may read.
  const std::string rootOnly = root_.Top() + "/root-only";
  WriteAll(rootOnly, "[Confirmations]\nConfirmDelete=false\n");
  ASSERT_EQ(chmod(rootOnly.c_str(), 0600), 0);
  ASSERT_EQ(unlink((config + "/kiorc").c_str()), 0);
  ASSERT_EQ(symlink(rootOnly.c_str(), (config + "/kiorc").c_str()), 0);
  EXPECT_EQ(ReadFileAsUser(user_, config + "/kiorc", 1024).status().code(), 5u);

  // A FIFO is not waited on, a device not read, a long file not taken.
  ASSERT_EQ(unlink((config + "/kiorc").c_str()), 0);
  ASSERT_EQ(mkfifo((config + "/kiorc").c_str(), 0666), 0);
  EXPECT_EQ(ReadFileAsUser(user_, config + "/kiorc", 1024).status().code(), 5u);
  ASSERT_EQ(unlink((config + "/kiorc").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", (config + "/kiorc").c_str()), 0);
  EXPECT_EQ(ReadFileAsUser(user_, config + "/kiorc", 1024).status().code(), 5u);
  EXPECT_EQ(ReadFileAsUser(user_, rootOnly, 10).status().code(), 5u);
  ASSERT_EQ(chmod(rootOnly.c_str(), 0644), 0);
  EXPECT_EQ(ReadFileAsUser(user_, rootOnly, 10).status().code(), 13u);
  EXPECT_EQ(ReadFileAsUser(user_, config + "/missing", 10).status().code(), 2u);
  EXPECT_EQ(zov::platform::CurrentFsUid(), 0u) << "the thread is root again afterwards";
}

}  // namespace

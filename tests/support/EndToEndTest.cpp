// The filter host and the engine together on a real FUSE mount: an
// unprivileged user deletes and overwrites covered files, the engine's
// configuration pass and intake take them into the bin, and the catalogue
// holds a row per kept version with the user, the program and the
// descriptor; a delete identical to the newest kept version is skipped.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "BinStore/BinList.h"
#include "Common/Volumes.h"
#include "driver/DriverEntry.h"
#include "platform/Accounts.h"
#include "platform/CoveredRoots.h"
#include "platform/Places.h"
#include "support/FilterPortClient.h"
#include "support/ProcessFilters.h"
#include "support/ProcessIntermediateFiles.h"
#include "tests/fixtures/BinConsistency.h"
#include "tests/fixtures/TempRoot.h"
#include "tests/fixtures/TestCatalogue.h"

#include <SQLiteCpp/Database.h>

namespace zov {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 65534;  // nobody: present on every Debian system
constexpr gid_t kGroup = 65534;

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/fuse is missing or not usable";
    if (geteuid() != 0) GTEST_SKIP() << "the filter host needs root to mount";
    if (access("/usr/bin/fusermount3", X_OK) != 0) GTEST_SKIP() << "fusermount3 is missing";
    if (!platform::LookUpUser(kUser)) GTEST_SKIP() << "no account with uid 65534 (nobody)";
    char folder[] = "/tmp/zov-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    chmod(folder_.c_str(), 0755);
    root_ = folder_ + "/vol";
    fs::create_directories(root_ + "/docs");
    chmod(root_.c_str(), 0755);
    ASSERT_EQ(chown((root_ + "/docs").c_str(), kUser, kGroup), 0);
    setenv("ZOV_ROOT", (folder_ + "/zr").c_str(), 1);
    setenv("ZOV_PROGRAM_DIR", (folder_ + "/program").c_str(), 1);
    fs::create_directories(folder_ + "/program");
    fs::create_directories(platform::DataFolder());
    fs::create_directories(platform::RuntimeFolder());
    {
      SQLite::Database seed(folder_ + "/program/Defaults.cfg", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      seed.exec(
          "CREATE TABLE IncludedFolders (Path TEXT); CREATE TABLE ExcludedFolders (Path TEXT);"
          "CREATE TABLE IncludedVersionFileTypes (FileType TEXT); CREATE TABLE ExcludedFileTypes (FileType TEXT);"
          "INSERT INTO IncludedFolders VALUES ('docs/*');"
          "INSERT INTO IncludedVersionFileTypes VALUES ('*.txt');"
          "INSERT INTO ExcludedFileTypes VALUES ('*.tmp');");
    }
    ASSERT_TRUE(platform::RegisterCoveredRoot(root_).ok());
    ZOVFltDriver::Options options;
    options.cmdlineFile = folder_ + "/cmdline";
    std::ofstream(options.cmdlineFile) << "quiet\n";
    options.objectIdFloorFile = folder_ + "/objectid";
    host_ = std::make_unique<ZOVFltDriver>(options);
    ASSERT_TRUE(host_->DriverEntry().ok());
    ASSERT_EQ(host_->AttachedVolumeCount(), 1u);
    volumes_.Enumerate();
    ASSERT_EQ(volumes_.Volumes.size(), 1u);
  }
  void TearDown() override {
    port_.reset();
    host_.reset();
    testing::DetachMountsAndRemove(folder_);
    unsetenv("ZOV_ROOT");
    unsetenv("ZOV_PROGRAM_DIR");
  }

  // Runs a shell command as the unprivileged user in the covered docs folder.
  // The filter host's threads run in this process: the child makes system
  // calls only until the shell runs.
  int AsUser(const std::string& command) {
    const std::string docs = root_ + "/docs";
    pid_t child = fork();
    if (child == 0) {
      umask(022);
      if (setgroups(0, nullptr) != 0 || setresgid(kGroup, kGroup, kGroup) != 0 ||
          setresuid(kUser, kUser, kUser) != 0 || chdir(docs.c_str()) != 0) {
        _exit(126);
      }
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  }

  IntakeCounts Intake() {
    host_->WaitForRecords();  // the host writes its records off the request path
    IntakeIntervals intervals;
    intervals.wait = std::chrono::milliseconds(0);
    return ProcessVolume(*volumes_.Volumes[0], intervals, nullptr, false);
  }

  std::vector<CBinListItem> Rows() {
    CBinList list(volumes_.Volumes[0]->VolumePath);
    CBinItemList items;
    EXPECT_TRUE(list.GetItemsFromPath("/docs/", items, false, nullptr).ok());
    std::vector<CBinListItem> rows;
    for (size_t i = 0; i < items.size(); ++i) rows.push_back(items[i]);
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.DeleteTime < b.DeleteTime; });
    return rows;
  }

  std::string folder_, root_;
  std::unique_ptr<ZOVFltDriver> host_;
  std::unique_ptr<CFilterPortClient> port_;
  CVolumes volumes_;
};

TEST_F(EndToEndTest, DeletesAndOverwritesOfAUserBecomeRowsWithUserProgramAndDescriptor) {
  CFilterPortClient::Options options;
  options.useSystemd = false;
  port_ = std::make_unique<CFilterPortClient>(options);
  ASSERT_EQ(port_->Connect(), kHResultOk);
  SendFilterConfiguration(*port_);  // makes the bin folders and covers docs/*

  ASSERT_EQ(AsUser("printf v1 > a.txt"), 0);
  ASSERT_EQ(AsUser("printf v2 > a.txt"), 0);   // overwrite: the copy of "v1" is kept
  ASSERT_EQ(AsUser("rm a.txt"), 0);            // delete: "v2" itself is kept
  ASSERT_EQ(AsUser("printf x > b.tmp && rm b.tmp"), 0);  // an excluded type
  const IntakeCounts first = Intake();
  EXPECT_EQ(first.kept, 2u);
  EXPECT_EQ(first.skipped, 1u);

  const std::vector<CBinListItem> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  const std::string rawView = volumes_.Volumes[0]->VolumePath;
  const std::string userName = platform::LookUpUser(kUser)->name;
  const char* contents[] = {"v1", "v2"};
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(contents[i]);
    const CBinListItem& row = rows[i];
    EXPECT_EQ(row.FileName, "a.txt");
    EXPECT_EQ(row.FileSize, 2);
    EXPECT_EQ(row.UserSID, "S-1-22-1-65534");
    EXPECT_EQ(row.UserName, userName);
    EXPECT_EQ(row.UserDomain, platform::HostName());
    EXPECT_EQ(row.SDDL.rfind("O:S-1-22-1-65534G:S-1-22-2-65534", 0), 0u) << row.SDDL;
    const std::string stored = rawView + "$ZOV.Recycle.Bin/Volume{local}/docs/" + row.UniqueName + "a.txt";
    EXPECT_EQ(testing::ReadAll(stored), contents[i]);
    struct stat st {};
    ASSERT_EQ(lstat(stored.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kUser) << "kept versions belong to the file's owner";
  }
  EXPECT_NE(rows[0].ProcessName.find("sh"), std::string::npos) << rows[0].ProcessName;  // the shell overwrote
  EXPECT_EQ(fs::path(rows[1].ProcessName).filename(), "rm");

  // A delete identical to the newest kept version is skipped; another is kept.
  ASSERT_EQ(AsUser("printf v2 > a.txt && rm a.txt"), 0);
  IntakeCounts again = Intake();
  EXPECT_EQ(again.skipped, 1u);
  EXPECT_EQ(Rows().size(), 2u);
  ASSERT_EQ(AsUser("printf v3 > a.txt && rm a.txt"), 0);
  again = Intake();
  EXPECT_EQ(again.kept, 1u);
  EXPECT_EQ(Rows().size(), 3u);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(rawView + "$ZOV.Recycle.Temp")) left.push_back(entry.path().string());
  EXPECT_TRUE(left.empty()) << left.front();
  const testing::BinConsistency consistency = testing::CheckBinConsistency();
  EXPECT_TRUE(consistency.Clean()) << consistency.ToString();
}

}  // namespace
}  // namespace zov

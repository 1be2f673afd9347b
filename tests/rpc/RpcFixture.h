// A whole engine RPC service in a temporary folder: ZOV_ROOT with one
// covered root whose raw view is a plain folder holding a bin, a catalogue
// filled through CBinList, stored copies where the catalogue says they are,
// and a running CRpcServer on the local socket under ZOV_ROOT.
//
// AsUser runs a piece of client code in a child process with another uid
// and gid (and optionally in a user namespace of its own), so that the
// service sees a real peer of that identity; the child's 32-bit answer comes
// back through a pipe.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <linux/capability.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "BinStore/BinList.h"
#include "Common/DateText.h"
#include "Common/Volumes.h"
#include "Utils/Logger.h"
#include "platform/CoveredRoots.h"
#include "platform/Places.h"
#include "support/RpcServer.h"
#include "tests/fixtures/TestCatalogue.h"

namespace zov::testing_rpc {

namespace fs = std::filesystem;

inline constexpr uid_t kAlice = 1000;
inline constexpr uid_t kBob = 1001;
// Descriptors: only alice may read, only bob, everyone.
inline const std::string kAliceOnly = "O:S-1-22-1-1000G:S-1-22-2-1000D:(A;;FA;;;S-1-22-1-1000)";
inline const std::string kBobOnly = "O:S-1-22-1-1001G:S-1-22-2-1001D:(A;;FA;;;S-1-22-1-1001)";
inline const std::string kEveryone = "O:S-1-22-1-1000G:S-1-22-2-1000D:(A;;FR;;;WD)";

// How a child process acts.
struct Identity {
  uid_t uid;
  bool ownUserNamespace = false;   // unshare(CLONE_NEWUSER) after the switch
  bool keepBackupRight = false;    // keeps CAP_DAC_READ_SEARCH effective
};

class RpcServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zov-rpc-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    top_ = pattern;
    chmod(top_.c_str(), 0755);
    setenv("ZOV_ROOT", (top_ + "/system").c_str(), 1);
    fs::create_directories(platform::DataFolder());
    root_ = top_ + "/roots/A";
    fs::create_directories(root_ + "/sub");
    ASSERT_TRUE(platform::RegisterCoveredRoot(root_).ok());
    CVolumes volumes;
    volumes.Enumerate();
    ASSERT_EQ(volumes.Volumes.size(), 1u);
    volume_ = volumes.Volumes[0]->GetGuidName();
    raw_ = volumes.Volumes[0]->VolumePath;  // ends in "/"
    fs::create_directories(raw_ + kBinFolderName);
    server_.AddEngineInterfaces();
    server_.SetRemoteSettings({});
    ASSERT_EQ(server_.Start(), 0u);
  }

  void TearDown() override {
    server_.Stop();
    StopLogger();
    unsetenv("ZOV_ROOT");
    std::error_code ignored;
    fs::remove_all(top_, ignored);
  }

  // Records `items` in the catalogue and writes each one's stored copy,
  // holding `content` (the unique name when empty), owned by `owner`, 0600.
  void Keep(const std::vector<CBinListItem>& items, const std::string& content = "",
            uid_t owner = kAlice) {
    CBinList bin(volume_, "");
    for (const CBinListItem& item : items) {
      const uint64_t time = ParseFileTimeText(item.DeleteTime);
      ASSERT_TRUE(bin.AddFile(item.ParentFolder, item.UniqueName, item.FileName,
                              static_cast<int64_t>(time), item.FileSize, item.ProcessName,
                              item.UserSID, item.UserName, item.UserDomain, item.UserDisplay,
                              item.SDDL)
                      .ok());
      Result<std::string> path = item.GetBinFilePath(volume_);
      ASSERT_TRUE(path.ok());
      fs::create_directories(fs::path(*path).parent_path());
      std::ofstream(*path, std::ios::binary) << (content.empty() ? item.UniqueName : content);
      ASSERT_EQ(chown(path->c_str(), owner, owner), 0);
      ASSERT_EQ(chmod(path->c_str(), 0600), 0);
    }
    ASSERT_TRUE(bin.FlushToDatabase().ok());
  }

  // The stored copy's path of an item.
  std::string CopyPath(const CBinListItem& item) { return *item.GetBinFilePath(volume_); }

  // Runs `body` in a child acting as `who`; its result, or 0xDEAD when the
  // child could not take the identity (the test is then skipped).
  uint32_t AsUser(Identity who, const std::function<uint32_t()>& body) {
    int pipeFds[2];
    EXPECT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(pipeFds[0]);
      uint32_t answer = 0xDEAD;
      if (TakeIdentity(who)) answer = body();
      [[maybe_unused]] ssize_t written = write(pipeFds[1], &answer, sizeof answer);
      _exit(0);
    }
    close(pipeFds[1]);
    uint32_t answer = 0xDEAD;
    if (read(pipeFds[0], &answer, sizeof answer) != sizeof answer) answer = 0xDEAD;
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return answer;
  }

  static bool TakeIdentity(const Identity& who) {
    if (who.keepBackupRight && prctl(PR_SET_KEEPCAPS, 1) != 0) return false;
    gid_t groups[] = {static_cast<gid_t>(who.uid)};
    if (syscall(SYS_setgroups, 1, groups) != 0) return false;
    if (setresgid(who.uid, who.uid, who.uid) != 0) return false;
    if (setresuid(who.uid, who.uid, who.uid) != 0) return false;
    if (who.keepBackupRight) {
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct data[2] = {};
      data[0].effective = data[0].permitted = 1u << CAP_DAC_READ_SEARCH;
      if (syscall(SYS_capset, &header, data) != 0) return false;
    }
    if (who.ownUserNamespace && unshare(CLONE_NEWUSER) != 0) return false;
    return true;
  }

  std::string top_;
  std::string root_;
  std::string volume_;
  std::string raw_;
  CRpcServer server_;
};

// Unique names of a list, in order.
inline std::vector<std::string> Names(const CBinItemList& items) {
  std::vector<std::string> names;
  for (const CBinListItem* item : items.Items()) names.push_back(item->UniqueName);
  return names;
}

}  // namespace zov::testing_rpc

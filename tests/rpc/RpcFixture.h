// A whole engine RPC service in a temporary folder: ZOV_ROOT with one
// covered root whose raw view is a plain folder holding a bin, a catalogue
// filled through CBinList, stored copies where the catalogue says they are,
// and a running CRpcServer on the local socket under ZOV_ROOT.
//
// AsUser makes a call of the service from another process with another uid
// and gid (and optionally in a user namespace of its own), so that the
// service sees a real peer of that identity. The process runs the helper
// program zov_rpc_user (see RpcUserMain.cpp for its calls): the test process
// runs the service's threads, and a child forked from it may only make
// system calls before it executes a program (a lock another thread held at
// the fork stays held in the child).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// The status of a call whose process could not take the identity.
inline constexpr uint32_t kIdentityNotTaken = 0xDEAD;

// A running zov_rpc_user: its standard input and output are pipes of ours.
class UserProcess {
 public:
  // Starts `call` with its arguments as `who`.
  UserProcess(const Identity& who, const std::vector<std::string>& call) {
    std::vector<std::string> args = {HelperPath(), std::to_string(who.uid), who.ownUserNamespace ? "1" : "0",
                                     who.keepBackupRight ? "1" : "0"};
    args.insert(args.end(), call.begin(), call.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Its input is a socket, so that writing to a process that ended fails
    // instead of raising SIGPIPE.
    int input[2], output[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) return;
    if (pipe2(output, O_CLOEXEC) != 0) {
      close(input[0]);
      close(input[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      // System calls only until the program runs.
      if (dup2(input[0], 0) < 0 || dup2(output[1], 1) < 0) _exit(126);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(input[0]);
    close(output[1]);
    in_ = input[1];
    out_ = output[0];
    if (pid_ < 0) CloseInput();
  }
  ~UserProcess() {
    CloseInput();
    Wait();
    if (out_ >= 0) close(out_);
  }
  UserProcess(const UserProcess&) = delete;
  UserProcess& operator=(const UserProcess&) = delete;

  pid_t Pid() const { return pid_; }
  // Writes to the process's standard input.
  bool Write(const std::string& text) {
    for (size_t done = 0; done < text.size();) {
      const ssize_t wrote = send(in_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return false;
      done += static_cast<size_t>(wrote);
    }
    return true;
  }
  void CloseInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }
  // The next line of its output, without the line break; "" at its end.
  std::string ReadLine() {
    std::string line;
    char c;
    while (ReadByte(c) && c != '\n') line += c;
    return line;
  }
  // The rest of its output.
  std::string ReadRest() {
    std::string rest;
    char buffer[4096];
    for (;;) {
      const ssize_t got = read(out_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return rest;
      rest.append(buffer, static_cast<size_t>(got));
    }
  }
  void Wait() {
    if (pid_ <= 0) return;
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  // The helper lies beside the test program.
  static std::string HelperPath() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "zov_rpc_user").string();
  }
  bool ReadByte(char& c) {
    for (;;) {
      const ssize_t got = read(out_, &c, 1);
      if (got < 0 && errno == EINTR) continue;
      return got == 1;
    }
  }

  pid_t pid_ = -1;
  int in_ = -1;   // its standard input
  int out_ = -1;  // its standard output
};

// What a call made as another user gave.
struct UserCall {
  uint32_t status = kIdentityNotTaken;
  std::string output;  // what the call tells after its status (see RpcUserMain.cpp)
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

  // Makes `call` (see RpcUserMain.cpp) as `who`, with `input` on its
  // standard input. The status is kIdentityNotTaken when the process could
  // not take the identity (the test is then skipped).
  static UserCall AsUser(const Identity& who, const std::vector<std::string>& call, const std::string& input = "") {
    UserProcess process(who, call);
    process.Write(input);
    process.CloseInput();
    UserCall result;
    const std::string status = process.ReadLine();
    if (status.empty() || status.find_first_not_of("0123456789") != std::string::npos) {
      result.status = 0xBADu;
      result.output = "no status from zov_rpc_user";
      return result;
    }
    result.status = static_cast<uint32_t>(std::stoul(status));
    result.output = process.ReadRest();
    return result;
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

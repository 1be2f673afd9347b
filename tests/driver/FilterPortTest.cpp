// The filter port over a real Unix socket: admission by peer credentials, one
// client at a time, every command through the socket, and the refusal to stop
// while the engine is connected.
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "driver/DriverEntry.h"
#include "driver/PortMessage.h"
#include "platform/Text.h"
#include "tests/fixtures/WaitFor.h"

namespace zov {
namespace {

namespace ntstatus = platform::filter::ntstatus;

// Connects and returns the fd; `admission` gets the status the port sent.
int Connect(const std::string& path, int64_t& admission) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  admission = -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    admission = -errno;
    return fd;
  }
  unsigned char status[4];
  if (recv(fd, status, 4, MSG_WAITALL) == 4) {
    admission = status[0] | (status[1] << 8) | (status[2] << 16) | (static_cast<int64_t>(status[3]) << 24);
  }
  return fd;
}

int64_t Send(int fd, const std::string& message) {
  std::string frame(4, '\0');
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>(message.size() >> (8 * i));
  frame += message;
  if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) return -1;
  unsigned char status[4];
  if (recv(fd, status, 4, MSG_WAITALL) != 4) return -1;
  return status[0] | (status[1] << 8) | (status[2] << 16) | (static_cast<int64_t>(status[3]) << 24);
}

class FilterPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the port admits root only; run as root";
    char folder[] = "/tmp/zov-port-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    setenv("ZOV_ROOT", folder, 1);  // no volumes.conf there: no volumes, just the port
    ZOVFltDriver::Options options;
    options.cmdlineFile = folder_ + "/cmdline";
    options.portPath = folder_ + "/ZOVFltPort";
    options.objectIdFloorFile = folder_ + "/objectid";
    port_ = options.portPath;
    driver_ = std::make_unique<ZOVFltDriver>(options);
    ASSERT_TRUE(driver_->DriverEntry().ok());
  }
  void TearDown() override {
    driver_.reset();
    unsetenv("ZOV_ROOT");
    if (!folder_.empty()) std::system(("rm -rf " + folder_).c_str());
  }
  // The host counts a client gone once its thread has seen the socket close.
  void WaitForClients(int count) {
    ASSERT_TRUE(zov::testing::WaitFor([&] { return driver_->Data().ClientCount.load() == count; },
                                      std::chrono::seconds(60)))
        << "the host still counts " << driver_->Data().ClientCount.load() << " clients";
  }

  std::string folder_, port_;
  std::unique_ptr<ZOVFltDriver> driver_;
};

TEST_F(FilterPortTest, AdmitsOneRootClientAndTellsOthersWhy) {
  int64_t first = 0, second = 0;
  int engine = Connect(port_, first);
  EXPECT_EQ(first, 0);
  int other = Connect(port_, second);
  EXPECT_EQ(second, ntstatus::kConnectionCountLimit);
  close(other);

  // A client whose effective uid is not 0 (it may still reach the socket).
  pid_t child = fork();
  if (child == 0) {
    if (setresuid(0, 65534, 0) != 0) _exit(2);
    setfsuid(0);
    int64_t status = 0;
    Connect(port_, status);
    _exit(status == ntstatus::kAccessDenied ? 0 : 1);
  }
  int exitStatus = 0;
  waitpid(child, &exitStatus, 0);
  EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0);

  // Stopping is refused while the engine is connected.
  EXPECT_EQ(driver_->FilterUnloadCallback(), kStatusFltDoNotDetach);
  close(engine);
  WaitForClients(0);
  int64_t third = 0;
  int next = Connect(port_, third);
  EXPECT_EQ(third, 0);
  close(next);
  WaitForClients(0);
  EXPECT_EQ(driver_->FilterUnloadCallback(), ntstatus::kSuccess);
  int64_t afterStop = 0;
  close(Connect(port_, afterStop));
  EXPECT_LT(afterStop, 0);  // no port any more
}

TEST_F(FilterPortTest, EveryCommandThroughTheSocket) {
  int64_t admission = 0;
  int engine = Connect(port_, admission);
  ASSERT_EQ(admission, 0);
  auto text = [](PortCommand command, const std::u16string& value) { return BuildFilterMessage(command, 0, &value); };
  DriverData& data = driver_->Data();
  EXPECT_EQ(Send(engine, text(PortCommand::SetInclusionFilter, u"/srv/*;")), 0);
  EXPECT_EQ(Send(engine, text(PortCommand::SetExclusionFilter, u"/srv/tmp/*;")), 0);
  EXPECT_EQ(Send(engine, text(PortCommand::SetVersionedFileTypes, u"*.txt;*.doc;")), 0);
  EXPECT_EQ(Send(engine, BuildFilterMessage(PortCommand::SetMaxVersionedFileSize, 1234, nullptr)), 0);
  EXPECT_EQ(Send(engine, BuildFilterMessage(PortCommand::SetMaxDeletedFileSize, 5678, nullptr)), 0);
  EXPECT_EQ(Send(engine, text(PortCommand::AddDeniedUserSid, u"S-1-22-1-1000")), 0);
  EXPECT_TRUE(data.DenyList.IsDeniedUser("S-1-22-1-1000"));
  EXPECT_EQ(Send(engine, text(PortCommand::RemoveDeniedUserSid, u"S-1-22-1-1000")), 0);
  EXPECT_EQ(Send(engine, BuildFilterMessage(static_cast<PortCommand>(0xBB000008), 0, nullptr)),
            ntstatus::kInvalidParameter);
  EXPECT_TRUE(data.InclusionList.MatchPatternList(platform::filter::MakeFileNameInformation("/srv", "/a")));
  EXPECT_TRUE(data.ExclusionList.MatchPatternList(platform::filter::MakeFileNameInformation("/srv", "/tmp/a")));
  EXPECT_EQ(data.VersionedTypesList.Count(), 2u);
  EXPECT_EQ(data.MaxVersionedFileSize.load(), 1234u);
  EXPECT_EQ(data.MaxDeletedFileSize.load(), 5678u);
  EXPECT_EQ(data.DenyList.Count(), 0u);

  // A frame longer than the port takes is refused and the link dropped: the
  // stream cannot be resynchronised.
  unsigned char huge[4] = {0xFF, 0xFF, 0xFF, 0x7F};
  ASSERT_EQ(send(engine, huge, 4, MSG_NOSIGNAL), 4);
  unsigned char status[4];
  ASSERT_EQ(recv(engine, status, 4, MSG_WAITALL), 4);
  EXPECT_EQ(status[3], 0xC0);
  EXPECT_EQ(recv(engine, status, 4, MSG_WAITALL), 0);
  close(engine);
  WaitForClients(0);
}

}  // namespace
}  // namespace zov

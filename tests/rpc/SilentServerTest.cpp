// A client facing a server that never answers: the call ends after the
// call time-out, another thread's cancel ends it at once (before it starts
// or while it waits for the reply), and a TCP connection is set up to notice
// a dead server within about a minute.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "Common/RpcInterfaces.h"
#include "platform/rpc/RpcCallCancel.h"
#include "platform/rpc/RpcClientRuntime.h"
#include "platform/rpc/RpcSockets.h"

namespace zov::platform::rpc {
namespace {

using namespace std::chrono_literals;

// A listening local socket nobody serves: connections complete in its
// backlog and their requests are never answered.
class SilentServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/zov-silent-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    path_ = folder_ + "/socket";
    Result<UniqueFd> listening = ListenLocal(path_);
    ASSERT_TRUE(listening.ok()) << listening.status().message();
    listening_ = std::move(listening).value();
  }
  void TearDown() override {
    listening_.reset();
    unlink(path_.c_str());
    rmdir(folder_.c_str());
  }

  uint32_t CallOn(RpcClientConnection& connection) {
    std::vector<uint8_t> outs;
    return connection.Call(kBinQueryInterface, binquery::kGetBins, {}, outs);
  }

  std::string folder_, path_;
  UniqueFd listening_;
};

TEST_F(SilentServerTest, ASilentReplyEndsTheCallAfterTheCallTimeout) {
  auto connection = RpcClientConnection::ConnectLocal(path_);
  ASSERT_TRUE(connection.ok());
  (*connection)->SetCallTimeout(200ms);
  EXPECT_EQ(CallOn(**connection), kStatusCallFailed);
  EXPECT_TRUE((*connection)->broken());
}

TEST_F(SilentServerTest, ACancelFromAnotherThreadEndsTheCallWhileItWaits) {
  CallCancel cancel;
  auto connection = RpcClientConnection::ConnectLocal(path_, &cancel);
  ASSERT_TRUE(connection.ok());
  uint32_t status = 0;
  std::thread caller([&] { status = CallOn(**connection); });
  // Once the request has arrived the caller waits for its reply.
  UniqueFd served(accept(listening_.get(), nullptr, nullptr));
  ASSERT_TRUE(served);
  uint8_t first = 0;
  ASSERT_EQ(recv(served.get(), &first, 1, MSG_WAITALL), 1);
  cancel.Cancel();
  caller.join();
  EXPECT_EQ(status, kStatusCallCancelled);

  // Every later call and connect is refused at once.
  EXPECT_EQ(CallOn(**connection), kStatusCallCancelled);
  auto again = RpcClientConnection::ConnectLocal(path_, &cancel);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.status().code(), kStatusCallCancelled);
}

TEST(TcpKeepaliveTest, ADeadServerIsNoticedWithinAboutAMinute) {
  Result<UniqueFd> listening = ListenTcp(0);
  ASSERT_TRUE(listening.ok());
  Result<UniqueFd> connected = ConnectTcp("localhost", BoundPort(listening->get()), 5s);
  ASSERT_TRUE(connected.ok()) << connected.status().message();
  const int fd = connected->get();
  int on = 0, idle = 0, interval = 0, probes = 0;
  unsigned unacknowledged = 0;
  socklen_t length = sizeof(int);
  ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &length), 0);
  ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &length), 0);
  ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &length), 0);
  ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, &length), 0);
  length = sizeof unacknowledged;
  ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledged, &length), 0);
  EXPECT_NE(on, 0);
  EXPECT_LE(idle + interval * probes, 90) << "seconds until a silent server is given up";
  EXPECT_GT(unacknowledged, 0u);
  EXPECT_LE(unacknowledged, 90000u);
}

TEST(TcpKeepaliveTest, ACancelledConnectConnectsNothing) {
  Result<UniqueFd> listening = ListenTcp(0);
  ASSERT_TRUE(listening.ok());
  CallCancel cancel;
  cancel.Cancel();
  Result<UniqueFd> connected = ConnectTcp("localhost", BoundPort(listening->get()), 5s, &cancel);
  ASSERT_FALSE(connected.ok());
  EXPECT_EQ(connected.status().code(), kStatusCallCancelled);
}

}  // namespace
}  // namespace zov::platform::rpc

// A client facing a server that never answers: the call ends after the
// call time-out, another thread's cancel ends it at once (before it starts
// or while it waits for the reply), and a TCP connection is set up to notice
// a dead server within about a minute. A server that stopped accepting (its
// listen queue is full) ends a connect after the connect time-out, and a
// cancel ends it while it waits.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Common/RpcInterfaces.h"
#include "platform/rpc/RpcCallCancel.h"
#include "platform/rpc/RpcClientRuntime.h"
#include "platform/rpc/RpcSockets.h"
#include "tests/fixtures/WaitFor.h"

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

// Connects without waiting until `listening` (local when `path` is given,
// else TCP on `port`) takes no more: its queue is full. The connections
// made are kept in `queued`.
void FillQueue(const std::string& path, uint16_t port, std::vector<UniqueFd>& queued) {
  for (int i = 0; i < 100000; ++i) {
    UniqueFd fd(socket(path.empty() ? AF_INET : AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
    ASSERT_TRUE(fd);
    int result;
    if (!path.empty()) {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      path.copy(address.sun_path, sizeof address.sun_path - 1);
      result = connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
      if (result != 0 && errno == EAGAIN) return;
    } else {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(port);
      result = connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
      // A TCP connect the listener has no room for stays unanswered.
      if (result != 0 && errno == EINPROGRESS) {
        pollfd wait{fd.get(), POLLOUT, 0};
        if (poll(&wait, 1, 1000) == 0) return;
        result = 0;
      }
    }
    ASSERT_EQ(result, 0) << std::strerror(errno);
    queued.push_back(std::move(fd));
  }
  FAIL() << "the listener never filled its queue";
}

// True while the thread `tid` of this process waits in connect() or in the
// poll() of a connect that is under way.
bool Connecting(pid_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string number;
  file >> number;
  return number == std::to_string(SYS_connect) || number == std::to_string(SYS_poll);
}

class FullQueueTest : public SilentServerTest {
 protected:
  // Ends a connect that still waits (the test failed) by making room.
  void MakeRoom() {
    fcntl(listening_.get(), F_SETFL, O_NONBLOCK);
    while (UniqueFd(accept(listening_.get(), nullptr, nullptr))) {
    }
  }
  std::vector<UniqueFd> queued_;
};

TEST_F(FullQueueTest, ALocalConnectEndsAfterItsTimeOut) {
  ASSERT_NO_FATAL_FAILURE(FillQueue(path_, 0, queued_));
  auto connect = std::async(std::launch::async, [&] { return ConnectLocal(path_, 300ms); });
  if (connect.wait_for(60s) != std::future_status::ready) {
    MakeRoom();
    FAIL() << "the connect waited past its time-out";
  }
  Result<UniqueFd> connected = connect.get();
  ASSERT_FALSE(connected.ok());
  EXPECT_EQ(connected.status().code(), kStatusServerUnavailable);
}

// The client's way in: a cancel from another thread ends the connect while
// it waits for room, locally and over TCP.
TEST_F(FullQueueTest, ACancelEndsAConnectThatWaitsForRoom) {
  Result<UniqueFd> tcp = ListenTcp(0);
  ASSERT_TRUE(tcp.ok());
  ASSERT_EQ(listen(tcp->get(), 0), 0);
  const uint16_t port = BoundPort(tcp->get());
  std::vector<UniqueFd> tcpQueued;
  ASSERT_NO_FATAL_FAILURE(FillQueue(path_, 0, queued_));
  ASSERT_NO_FATAL_FAILURE(FillQueue("", port, tcpQueued));

  struct Case {
    const char* name;
    std::function<Status(CallCancel&)> connect;
  } cases[] = {
      {"local",
       [&](CallCancel& cancel) { return RpcClientConnection::ConnectLocal(path_, &cancel).status(); }},
      {"tcp",
       [&](CallCancel& cancel) { return ConnectTcp("127.0.0.1", port, 60s, &cancel).status(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallCancel cancel;
    std::promise<pid_t> started;
    auto connect = std::async(std::launch::async, [&] {
      started.set_value(static_cast<pid_t>(syscall(SYS_gettid)));
      return c.connect(cancel);
    });
    const pid_t tid = started.get_future().get();
    ASSERT_TRUE(zov::testing::WaitFor([&] { return Connecting(tid); }, 60s));
    cancel.Cancel();
    if (connect.wait_for(60s) != std::future_status::ready) {
      MakeRoom();
      tcpQueued.clear();
      tcp->reset();
      FAIL() << "the cancel did not end the connect";
    }
    EXPECT_EQ(connect.get().code(), kStatusCallCancelled);
  }
}

}  // namespace
}  // namespace zov::platform::rpc

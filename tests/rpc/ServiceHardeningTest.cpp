// The service under callers that misbehave on purpose: failures inside a
// procedure, stops while clients stall, many connections, large requests.
#include <SQLiteCpp/Database.h>
#include <sys/socket.h>

#include <atomic>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Common/RpcInterfaces.h"
#include "client/calls/ClientCalls.h"
#include "platform/rpc/RpcChannel.h"
#include "platform/rpc/RpcSockets.h"
#include "tests/fixtures/WaitFor.h"
#include "tests/rpc/RpcFixture.h"

namespace zov::testing_rpc {
namespace {

using platform::rpc::MessageWriter;
using testing::MakeItem;

// A request's header: interface, version and procedure.
MessageWriter Header(const platform::rpc::InterfaceId& interface, uint32_t procedure) {
  MessageWriter request;
  request.PutRaw(interface.uuid);
  request.PutU16(interface.major);
  request.PutU16(interface.minor);
  request.PutU32(procedure);
  return request;
}

uint32_t StatusOf(const platform::rpc::RpcChannel::Received& reply) {
  if (!reply.ok || reply.body.size() < 4) return 0xC105ED;
  return uint32_t{reply.body[0]} | (uint32_t{reply.body[1]} << 8) |
         (uint32_t{reply.body[2]} << 16) | (uint32_t{reply.body[3]} << 24);
}

std::string ReadText(const std::string& path) {
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

using ServiceHardeningTest = RpcServiceTest;
using namespace std::chrono_literals;

// Runs `stop` on a thread of its own; true when it returned within `limit`
// (a bound far above what it needs, never a measure). `unblock` then runs
// either way, so that a stop that hangs is released and joined.
bool StopsWithin(const std::function<void()>& stop, std::chrono::milliseconds limit,
                 const std::function<void()>& unblock) {
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    stop();
    stopped = true;
  });
  const bool inTime = zov::testing::WaitFor([&] { return stopped.load(); }, limit);
  unblock();
  stopper.join();
  return inTime;
}

// A procedure that fails with an exception answers 1359, and the log says
// which procedure failed for whom; the socket goes with the service.
TEST_F(ServiceHardeningTest, AFailingProcedureIsLoggedAndTheSocketGoesAtStop) {
  ASSERT_TRUE(StartLogger(top_ + "/Hardening.log", 4));
  const std::string logPath = CurrentLogPath();
  const platform::rpc::InterfaceId failing =
      platform::rpc::MakeInterfaceId("0f0f0f0f-0000-4000-8000-000000000001", 1, 0);
  CRpcServer server;
  server.SetLocalSocketPath(top_ + "/failing.sock");
  server.SetRemoteSettings({});
  server.AddInterface({failing, 1, [](auto&, uint32_t, auto&, auto&) -> uint32_t {
                         throw std::runtime_error("the disk caught fire");
                       }});
  ASSERT_EQ(server.Start(), 0u);
  const uint32_t status = AsUser({kAlice}, [&] {
    Result<platform::UniqueFd> fd = platform::rpc::ConnectLocal(top_ + "/failing.sock");
    if (!fd.ok()) return 0xBADu;
    platform::rpc::RpcChannel channel(std::move(fd).value());
    if (!channel.SendFrame(Header(failing, 0).bytes()).ok()) return 0xBADu;
    return StatusOf(channel.ReceiveFrame(1 << 20));
  });
  EXPECT_EQ(status, platform::rpc::kStatusInternalError);
  EXPECT_TRUE(fs::exists(top_ + "/failing.sock"));
  server.Stop();
  EXPECT_FALSE(fs::exists(top_ + "/failing.sock"));
  StopLogger();
  EXPECT_NE(ReadText(logPath).find(
                "RPC: procedure 0 failed for local caller uid 1000: the disk caught fire"),
            std::string::npos)
      << ReadText(logPath);
  // The engine's own socket goes too.
  EXPECT_TRUE(fs::exists(platform::RpcSocketPath()));
  server_.Stop();
  EXPECT_FALSE(fs::exists(platform::RpcSocketPath()));
}

// A client that asks for a kept file and then stops reading leaves the
// service's thread blocked sending to it: a stop cuts it off at once instead
// of waiting for the client (or for the send time-out, 60 s).
TEST_F(ServiceHardeningTest, AStopEndsATransferWhoseClientStoppedReading) {
  const CBinListItem big = MakeItem("{b0}", "/docs/", "big.bin", "2024-03-01 10:00:00.000", 1,
                                    kEveryone);
  Keep({big}, std::string(4 << 20, 'x'));
  Result<platform::UniqueFd> fd = platform::rpc::ConnectLocal(platform::RpcSocketPath());
  ASSERT_TRUE(fd.ok());
  platform::rpc::RpcChannel channel(std::move(fd).value());
  MessageWriter open = Header(kBinFileTransferInterface, binfiletransfer::kOpenBinFile);
  open.PutText(volume_);
  open.PutText("/docs/");
  open.PutText("big.bin");
  open.PutText("{b0}");
  ASSERT_TRUE(channel.SendFrame(open.bytes()).ok());
  platform::rpc::RpcChannel::Received opened = channel.ReceiveFrame(1 << 20);
  ASSERT_EQ(StatusOf(opened), 0u);
  ASSERT_GE(opened.body.size(), 20u);
  platform::rpc::ContextHandle handle{};
  std::copy_n(opened.body.begin() + 4, handle.size(), handle.begin());
  // Eight reads asked for and none of their answers read.
  for (int i = 0; i < 8; ++i) {
    MessageWriter read = Header(kBinFileTransferInterface, binfiletransfer::kReadBinFile);
    read.PutHandle(handle);
    read.PutI32(binfiletransfer::kReadChunkSize);
    ASSERT_TRUE(channel.SendFrame(read.bytes()).ok());
  }
  EXPECT_TRUE(StopsWithin([&] { server_.Stop(); }, 30s, [&] { channel.Shutdown(); }));
}

// A delete that waits for the catalogue (here held by another connection,
// as a long reduction would) ends when the service stops.
TEST_F(ServiceHardeningTest, AStopEndsADeleteThatWaitsForTheCatalogue) {
  const CBinListItem item = MakeItem("{d1}", "/docs/", "d.txt", "2024-03-01 10:00:00.000", 1,
                                     kEveryone);
  Keep({item}, "D");
  SQLite::Database holder(CBinList(volume_).GetDatabasePath(), SQLite::OPEN_READWRITE);
  holder.exec("BEGIN IMMEDIATE;");
  std::thread client([&] {
    CBinItemList items;
    items.Add(item);
    (void)RemoteDeleteItems("", volume_, items);
  });
  // The copy goes first; the row's removal then waits for the lock.
  ASSERT_TRUE(zov::testing::WaitFor([&] { return !fs::exists(CopyPath(item)); }, 60s));
  EXPECT_TRUE(StopsWithin([&] { server_.Stop(); }, 30s, [&] { holder.exec("ROLLBACK;"); }));
  client.join();
}

}  // namespace
}  // namespace zov::testing_rpc

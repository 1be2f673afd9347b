// The service under callers that misbehave on purpose: failures inside a
// procedure, stops while clients stall, many connections, large requests.
#include <SQLiteCpp/Database.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Common/RpcInterfaces.h"
#include "client/calls/ClientCalls.h"
#include "platform/rpc/RpcChannel.h"
#include "platform/rpc/RpcServerRuntime.h"
#include "platform/rpc/RpcSockets.h"
#include "tests/fixtures/FileContents.h"
#include "tests/fixtures/WaitFor.h"
#include "tests/rpc/CallerSide.h"
#include "tests/rpc/RpcFixture.h"

namespace zov::testing_rpc {
namespace {

using platform::rpc::MessageWriter;
using testing::MakeItem;

using zov::testing::ReadAll;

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
  const std::string kFailingUuid = "0f0f0f0f-0000-4000-8000-000000000001";
  const platform::rpc::InterfaceId failing = platform::rpc::MakeInterfaceId(kFailingUuid, 1, 0);
  CRpcServer server;
  server.SetLocalSocketPath(top_ + "/failing.sock");
  server.SetRemoteSettings({});
  server.AddInterface({failing, 1, [](auto&, uint32_t, auto&, auto&) -> uint32_t {
                         throw std::runtime_error("the disk caught fire");
                       }});
  ASSERT_EQ(server.Start(), 0u);
  const uint32_t status =
      AsUser({kAlice}, {"call", top_ + "/failing.sock", kFailingUuid, "1", "0", "0"}).status;
  EXPECT_EQ(status, platform::rpc::kStatusInternalError);
  EXPECT_TRUE(fs::exists(top_ + "/failing.sock"));
  server.Stop();
  EXPECT_FALSE(fs::exists(top_ + "/failing.sock"));
  StopLogger();
  EXPECT_NE(ReadAll(logPath).find(
                "RPC: procedure 0 failed for local caller uid 1000: the disk caught fire"),
            std::string::npos)
      << ReadAll(logPath);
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

platform::UniqueFd ConnectTcp(uint16_t port) {
  Result<platform::UniqueFd> fd = platform::rpc::ConnectTcp("127.0.0.1", port, 10s);
  return fd.ok() ? std::move(fd).value() : platform::UniqueFd();
}

// A user with subordinate ids connects from a user namespace of its own
// under ten mapped ids, 32 connections each: it still holds no more than its
// share, and other users and root are served.
TEST_F(ServiceHardeningTest, AUserWithManyMappedIdsCountsOnce) {
  UserProcess child({kAlice, true}, {"mapped-connections", platform::RpcSocketPath()});
  const bool inNamespace = child.ReadLine() == "u";
  // Root maps the ids, as newuidmap does for a user's subordinate range.
  const bool mapped =
      inNamespace && [&] {
        std::ofstream map("/proc/" + std::to_string(child.Pid()) + "/uid_map");
        map << "0 200000 10\n";
        map.flush();
        return map.good();
      }();
  uint32_t served = 0xDEAD;
  if (mapped) {
    EXPECT_TRUE(child.Write("m"));
    const std::string count = child.ReadLine();
    if (!count.empty() && count.find_first_not_of("0123456789") == std::string::npos) {
      served = static_cast<uint32_t>(std::stoul(count));
    }
  }
  // Its connections stay open meanwhile.
  const uint32_t bob = AsUser({kBob}, {"probe", platform::RpcSocketPath()}).status;
  const uint32_t root = ProbeLocal(platform::RpcSocketPath());
  child.CloseInput();
  child.Wait();
  if (!mapped) GTEST_SKIP() << "no user namespace with mapped ids (unshare or uid_map refused)";
  EXPECT_EQ(served, platform::rpc::RpcServerRuntime::kMaxConnectionsPerUser);
  EXPECT_EQ(bob, platform::rpc::kStatusProcedureOutOfRange);
  EXPECT_EQ(root, platform::rpc::kStatusProcedureOutOfRange);
}

// Takes one handshake frame: "alice" is accepted as alice, anything else is
// refused.
class OneFrameAuthenticator : public platform::rpc::RemoteAuthenticator {
 public:
  Result<Accepted> Accept(platform::rpc::RpcChannel& channel) override {
    platform::rpc::RpcChannel::Received token =
        channel.ReceiveFrame(platform::rpc::kMaxHandshakeFrame);
    if (!token.ok || std::string(token.body.begin(), token.body.end()) != "alice") {
      return Status::Error(5, "refused");
    }
    return Accepted{platform::CallerIdentity::FromCredentials(kAlice, kAlice, {kAlice}),
                    "alice@TEST"};
  }
};

class RemotePoolTest : public ServiceHardeningTest {
 protected:
  void SetUp() override {
    ServiceHardeningTest::SetUp();
    runtime_.RegisterInterface(kBinQueryInterface, binquery::kProcedureCount,
                               [](auto&, uint32_t, auto&, auto&) -> uint32_t { return 0; });
    runtime_.SetHandshakeTimeout(handshakeTimeout_);
    ASSERT_TRUE(runtime_.ListenLocal(top_ + "/pool.sock").ok());
    ASSERT_TRUE(runtime_.ListenTcp(0, std::make_shared<OneFrameAuthenticator>()).ok());
    ASSERT_TRUE(runtime_.Start().ok());
  }
  void TearDown() override {
    runtime_.Stop();
    ServiceHardeningTest::TearDown();
  }
  std::chrono::milliseconds handshakeTimeout_ = 10s;
  platform::rpc::RpcServerRuntime runtime_;
};

// Connections that never finish their handshake are held far longer than
// any test takes, so that what they hold is a state, not a race with the
// deadline.
class HeldHandshakeTest : public RemotePoolTest {
 protected:
  HeldHandshakeTest() { handshakeTimeout_ = 30min; }

  // A TCP connection to the runtime from the loopback address `source`.
  platform::UniqueFd ConnectFrom(const char* source) {
    platform::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(runtime_.TcpPort());
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (!fd || bind(fd.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      return platform::UniqueFd();
    }
    return fd;
  }

  // Opens `count` connections from `source` that never send a byte.
  void HoldSilent(const char* source, int count) {
    for (int i = 0; i < count; ++i) {
      silent_.push_back(ConnectFrom(source));
      ASSERT_TRUE(silent_.back().valid()) << "no connection from " << source;
    }
  }

  // How many of the silent connections the runtime has closed.
  size_t ClosedSilent() const {
    size_t closed = 0;
    for (const platform::UniqueFd& fd : silent_) {
      char byte;
      closed += recv(fd.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }
    return closed;
  }

  // Authenticates as alice from `source` and makes a call; its status.
  uint32_t AuthenticatedProbeFrom(const char* source) {
    platform::UniqueFd fd = ConnectFrom(source);
    if (!fd) return kClosed;
    platform::rpc::RpcChannel channel(std::move(fd));
    const std::string token = "alice";
    if (!channel.SendFrame(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(token.data()), token.size()))
             .ok()) {
      return kClosed;
    }
    return Probe(channel);
  }

  std::vector<platform::UniqueFd> silent_;
};

// Remote connections that never authenticate have a pool of their own: they
// never take a local user's or root's place.
TEST_F(HeldHandshakeTest, UnauthenticatedRemoteConnectionsLeaveLocalCallersServed) {
  constexpr size_t kShare = platform::rpc::RpcServerRuntime::kMaxHandshakesPerSource;
  // Sources enough to take every place handshakes may hold.
  const char* sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  static_assert(std::size(sources) * kShare == platform::rpc::RpcServerRuntime::kMaxRemoteHandshakes);
  for (const char* source : sources) HoldSilent(source, kShare);
  ASSERT_TRUE(zov::testing::WaitFor([&] { return runtime_.ConnectionCount() == silent_.size(); }, 60s));
  EXPECT_EQ(ProbeLocal(top_ + "/pool.sock"), platform::rpc::kStatusProcedureOutOfRange);
  EXPECT_EQ(AsUser({kAlice}, {"probe", top_ + "/pool.sock"}).status,
            platform::rpc::kStatusProcedureOutOfRange);
}

// One address that opens the whole remote pool in connections that never
// authenticate holds only its share of them: the rest are closed at once,
// and a caller from another address still authenticates and is served.
TEST_F(HeldHandshakeTest, OneSourceCannotTakeTheRemotePool) {
  constexpr size_t kShare = platform::rpc::RpcServerRuntime::kMaxHandshakesPerSource;
  constexpr size_t kPool = platform::rpc::RpcServerRuntime::kMaxRemoteConnections;
  HoldSilent("127.0.0.2", kPool);
  ASSERT_TRUE(zov::testing::WaitFor(
      [&] { return runtime_.ConnectionCount() == kShare && ClosedSilent() == kPool - kShare; }, 60s))
      << runtime_.ConnectionCount() << " connections held, " << ClosedSilent() << " closed";
  EXPECT_EQ(AuthenticatedProbeFrom("127.0.0.1"), platform::rpc::kStatusProcedureOutOfRange);
  EXPECT_EQ(ClosedSilent(), kPool - kShare) << "the held connections stay held";
}

// The handshake has one deadline in all: a client that announces a large
// token and sends a byte every second is let go.
TEST_F(RemotePoolTest, ASlowHandshakeIsDroppedAtItsDeadline) {
  platform::UniqueFd fd = ConnectTcp(runtime_.TcpPort());
  ASSERT_TRUE(fd.valid());
  const uint8_t header[4] = {0x60, 0xEA, 0, 0};  // 60000 bytes announced
  ASSERT_EQ(send(fd.get(), header, 4, MSG_NOSIGNAL), 4);
  bool ended = false;
  // Each round waits up to 1 s for the service to answer or close, then
  // sends one more byte: at most 60 rounds, far beyond the deadline.
  for (int round = 0; round < 60 && !ended; ++round) {
    pollfd wait{fd.get(), POLLIN, 0};
    if (poll(&wait, 1, 1000) > 0) {
      ended = true;
    } else {
      ended = send(fd.get(), "x", 1, MSG_NOSIGNAL) != 1;
    }
  }
  EXPECT_TRUE(ended);
}

// An authenticated principal holds at most its share of connections.
TEST_F(RemotePoolTest, APrincipalHoldsAtMostItsShare) {
  std::vector<platform::rpc::RpcChannel> channels;
  channels.reserve(40);
  uint32_t served = 0;
  for (int i = 0; i < 40; ++i) {
    platform::UniqueFd fd = ConnectTcp(runtime_.TcpPort());
    ASSERT_TRUE(fd.valid());
    channels.emplace_back(std::move(fd));
    const std::string token = "alice";
    ASSERT_TRUE(channels.back()
                    .SendFrame(std::span<const uint8_t>(
                        reinterpret_cast<const uint8_t*>(token.data()), token.size()))
                    .ok());
    served += Probe(channels.back()) == platform::rpc::kStatusProcedureOutOfRange;
  }
  EXPECT_EQ(served, platform::rpc::RpcServerRuntime::kMaxConnectionsPerUser);
}

// The peak of this process's resident memory since the last reset, in bytes
// (the service runs in the test's process); 0 when unreadable.
size_t PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

bool ResetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
}

// A 64 MiB delete list of small records would take many times its size as
// items: it is refused (14) before it is read, and the service's memory
// grows by little more than the frame itself. Duplicates in a list are
// looked up once.
TEST_F(ServiceHardeningTest, ALargeItemListIsRefusedBeforeItIsExpanded) {
  const CBinListItem small = MakeItem("{0}", "/", "x", "2024-03-01 10:00:00.000", 1, kEveryone);
  CBinItemList one;
  one.Add(small);
  const WireBytes single = *one.ToBlob();
  // One record (with its length) again and again, then the end marker.
  const std::vector<uint8_t> record(single.begin(), single.end() - 4);
  MessageWriter request = Header(kBinRestoreInterface, binrestore::kDeleteItems);
  request.PutText(volume_);
  const size_t room = platform::rpc::kMaxRequestFrame - request.size() - 8;
  std::vector<uint8_t> blob;
  blob.reserve(room + 4);
  while (blob.size() + record.size() <= room) blob.insert(blob.end(), record.begin(), record.end());
  blob.insert(blob.end(), single.end() - 4, single.end());
  request.PutBytes(blob);
  blob = {};

  if (!ResetPeakResident() || PeakResidentBytes() == 0) {
    GTEST_SKIP() << "no resettable peak of resident memory (/proc/self/clear_refs, VmHWM)";
  }
  const size_t before = PeakResidentBytes();
  Result<platform::UniqueFd> fd = platform::rpc::ConnectLocal(platform::RpcSocketPath());
  ASSERT_TRUE(fd.ok());
  platform::rpc::RpcChannel channel(std::move(fd).value());
  ASSERT_TRUE(channel.SendFrame(request.bytes()).ok());
  EXPECT_EQ(StatusOf(channel.ReceiveFrame(1 << 20)), win32::kOutOfMemory);
  const size_t grown = PeakResidentBytes() - before;
  // The frame (64 MiB) and what sanitizers add to it; the items would be
  // about 2,000,000 times 360 bytes.
  EXPECT_LT(grown, size_t{256} << 20) << grown;

  // A list of one item sent 1,000 times deletes it once.
  Keep({small}, "S");
  CBinItemList many;
  for (int i = 0; i < 1000; ++i) many.Add(small);
  EXPECT_EQ(RemoteDeleteItems("", volume_, many), 0u);
  EXPECT_FALSE(fs::exists(CopyPath(small)));
  CBinItemList left;
  ASSERT_TRUE(CBinList(volume_).GetItemsFromPath("/", left, true, nullptr).ok());
  EXPECT_EQ(left.size(), 0u);
}

}  // namespace
}  // namespace zov::testing_rpc

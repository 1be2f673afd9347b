// Remote calls over TCP with Kerberos, against a realm the test starts
// itself: a KDC on loopback with its database, keytabs and credential cache
// in a temporary folder.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "Common/RpcInterfaces.h"
#include "client/calls/ClientCalls.h"
#include "platform/rpc/RpcGss.h"
#include "platform/rpc/RpcSockets.h"
#include "tests/fixtures/WaitFor.h"
#include "tests/rpc/RpcFixture.h"

namespace zov::testing_rpc {
namespace {

using platform::rpc::MessageWriter;
using testing::MakeItem;

constexpr const char* kRealm = "ZOV.TEST";
// The same name is added to the test realm, written to the service's keytab, and handed to the
// service.
constexpr const char* kServicePrincipal = "ldap/127.0.0.1";

// Binds a loopback socket to port 0 so the kernel picks a port, reads it back and closes the
// socket. The port is thus unused at that moment, for the KDC to take.
uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Output is discarded; true only when the shell reports exit status 0.
bool RunCommand(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

class RemoteCallTest : public RpcServiceTest {
 protected:
  void SetUp() override {
    for (const char* program : {"/usr/sbin/krb5kdc", "/usr/sbin/kdb5_util", "/usr/sbin/kadmin.local",
                                "/usr/bin/kinit"}) {
      // Checked before the base SetUp, so a skipped test creates nothing.
      if (!fs::exists(program)) GTEST_SKIP() << program << " is missing (packages krb5-kdc, krb5-admin-server, krb5-user)";
    }
    RpcServiceTest::SetUp();
    realm_ = top_ + "/realm";
    fs::create_directories(realm_);
    // One port serves both UDP and TCP, as kdc.conf below listens on both.
    const uint16_t port = FreePort();
    const std::string kdc = "127.0.0.1:" + std::to_string(port);
    // DNS lookups are disabled so the loopback KDC is the only one consulted. udp_preference_limit
    // = 1 makes the Kerberos library use TCP.
    std::ofstream(realm_ + "/krb5.conf")
        << "[libdefaults]\n default_realm = " << kRealm
        << "\n dns_lookup_kdc = false\n dns_lookup_realm = false\n rdns = false\n"
           " dns_canonicalize_hostname = false\n udp_preference_limit = 1\n"
        << "[realms]\n " << kRealm << " = {\n  kdc = " << kdc << "\n }\n";
    std::ofstream(realm_ + "/kdc.conf")
        << "[kdcdefaults]\n kdc_listen = " << kdc << "\n kdc_tcp_listen = " << kdc << "\n"
        << "[realms]\n " << kRealm << " = {\n  database_name = " << realm_ << "/principal\n"
        << "  key_stash_file = " << realm_ << "/stash\n  acl_file = " << realm_ << "/kadm5.acl\n }\n"
        << "[logging]\n kdc = FILE:" << realm_ << "/kdc.log\n";
    // The Kerberos library and tools read their configuration and credential cache from these
    // variables, and the commands and the forked KDC inherit them.
    setenv("KRB5_CONFIG", (realm_ + "/krb5.conf").c_str(), 1);
    setenv("KRB5_KDC_PROFILE", (realm_ + "/kdc.conf").c_str(), 1);
    setenv("KRB5CCNAME", ("FILE:" + realm_ + "/ccache").c_str(), 1);
    const std::string admin = "kadmin.local -r " + std::string(kRealm) + " -q ";
    // -s writes a stash file, so the KDC can start without being asked for the master password.
    ASSERT_TRUE(RunCommand("kdb5_util create -s -r " + std::string(kRealm) + " -P master-secret"));
    // Random keys for the service and for the client "nobody", each exported to its own keytab, so
    // neither side needs a password.
    ASSERT_TRUE(RunCommand(admin + "'addprinc -randkey " + kServicePrincipal + "'"));
    ASSERT_TRUE(RunCommand(admin + "'ktadd -k " + realm_ + "/service.keytab " + kServicePrincipal + "'"));
    ASSERT_TRUE(RunCommand(admin + "'addprinc -randkey nobody'"));
    ASSERT_TRUE(RunCommand(admin + "'ktadd -k " + realm_ + "/client.keytab nobody'"));
    // The child execs the KDC in the foreground (-n), so kdc_ stays the KDC's own pid for TearDown
    // to signal. If exec fails, the child exits with 127.
    kdc_ = fork();
    if (kdc_ == 0) {
      execl("/usr/sbin/krb5kdc", "krb5kdc", "-n", "-r", kRealm, nullptr);
      _exit(127);
    }
    // The KDC is ready once it hands out a ticket.
    const std::string kinit = "kinit -k -t " + realm_ + "/client.keytab nobody";
    // Retried every 50 ms; a success also leaves a ticket for nobody in the cache named by
    // KRB5CCNAME.
    ASSERT_TRUE(zov::testing::WaitFor([&] { return RunCommand(kinit); }, std::chrono::seconds(60),
                                      std::chrono::milliseconds(50)))
        << "no ticket from the test KDC";

    // The service is restarted with the keytab and principal; a nonzero TcpPort shows that it now
    // listens on TCP.
    server_.Stop();
    server_.SetRemoteSettings({realm_ + "/service.keytab", kServicePrincipal, 0});
    ASSERT_EQ(server_.Start(), 0u);
    ASSERT_NE(server_.TcpPort(), 0);
    // One item only Alice may read and one everyone may read, so the listing reveals which account
    // served the call.
    Keep({MakeItem("{a1}", "/docs/", "mine.txt", "2024-03-01 10:00:00.000", 1, kAliceOnly),
          MakeItem("{e1}", "/docs/", "all.txt", "2024-03-01 10:00:00.000", 1, kEveryone)});
  }

  void TearDown() override {
    // The KDC is stopped and reaped only if fork produced it. kdc_ starts at -1, so a skipped
    // SetUp leaves nothing to kill.
    if (kdc_ > 0) {
      kill(kdc_, SIGTERM);
      waitpid(kdc_, nullptr, 0);
    }
    for (const char* name : {"KRB5_CONFIG", "KRB5_KDC_PROFILE", "KRB5CCNAME"}) unsetenv(name);
    // An empty top_ means SetUp skipped before the base fixture ran, so there is nothing of the
    // base to tear down.
    if (!top_.empty()) RpcServiceTest::TearDown();
  }

  // The items listed over TCP: the status, and the unique names in `names`.
  uint32_t ListRemotely(std::vector<std::string>& names, const std::string& host = "127.0.0.1") {
    // Host plus TCP port as the endpoint makes the binding go over TCP with Kerberos rather than
    // the local socket.
    CRpcBinding binding;
    binding.SetNetworkAddress(host);
    binding.SetEndpoint(std::to_string(server_.TcpPort()));
    std::vector<uint8_t> outs;
    const uint32_t status = binding.Call(kBinQueryInterface, binquery::kGetBinItems,
                                         ItemsRequest(), outs);
    if (status != 0) return status;
    platform::rpc::MessageReader out(outs);
    CBinItemList items;
    // The reply's single out parameter is the item-list blob; it must parse with no damaged record
    // tolerated.
    EXPECT_TRUE(items.FromBlob(out.ReadBytesView(1 << 30), DamagedBlob::kRejectAll).ok());
    names = Names(items);
    return 0;
  }

  // Volume, folder and an empty search, in the order the service reads GetBinItems' parameters.
  MessageWriter ItemsRequest() {
    MessageWriter params;
    params.PutText(volume_);
    params.PutText("/docs/");
    params.PutText("");
    return params;
  }

  std::string realm_;
  pid_t kdc_ = -1;
};

TEST_F(RemoteCallTest, ASealedCallIsServedWithTheRightsOfThePrincipalsAccount) {
  std::vector<std::string> names;
  ASSERT_EQ(ListRemotely(names), 0u);
  // nobody@ZOV.TEST is the local account nobody: it reads only what all may.
  EXPECT_EQ(names, (std::vector<std::string>{"{e1}"}));
}

TEST_F(RemoteCallTest, TamperedReplayedAndUnauthenticatedMessagesAreRefused) {
  auto handshake = platform::rpc::MakeGssHandshake(kServicePrincipal);
  auto connected = platform::rpc::RpcClientConnection::ConnectRemote(
      "127.0.0.1", server_.TcpPort(), *handshake, std::chrono::seconds(10));
  ASSERT_TRUE(connected.ok()) << connected.status().ToString();
  platform::rpc::RpcChannel& channel = (*connected)->channel();
  ASSERT_TRUE(channel.sealed());

  // The same header Header() writes, version 1.0, followed by the GetBinItems parameters.
  MessageWriter request;
  request.PutRaw(kBinQueryInterface.uuid);
  request.PutU16(1);
  request.PutU16(0);
  request.PutU32(binquery::kGetBinItems);
  request.PutRaw(ItemsRequest().bytes());
  // Sealed with this connection's own context, so the service can unseal it once.
  Result<std::vector<uint8_t>> sealed = channel.seal()->Seal(request.bytes());
  ASSERT_TRUE(sealed.ok());
  // Writes the 4-byte little-endian length and the body straight to the socket. Bypassing the
  // channel, the same sealed bytes can be sent twice.
  auto sendRaw = [](int fd, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> frame;
    for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<uint8_t>(body.size() >> shift));
    frame.insert(frame.end(), body.begin(), body.end());
    return send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
  };
  // The genuine message is answered; the same message again is a replay.
  ASSERT_TRUE(sendRaw(channel.fd(), *sealed));
  platform::rpc::RpcChannel::Received reply = channel.ReceiveFrame(1 << 30);
  ASSERT_TRUE(reply.ok);
  // The first byte of the little-endian status; 0 is success.
  EXPECT_EQ(reply.body[0], 0);
  ASSERT_TRUE(sendRaw(channel.fd(), *sealed));
  // The service closes the connection instead of answering the repeated message.
  EXPECT_FALSE(channel.ReceiveFrame(1 << 30).ok) << "a replayed message was answered";

  // A sealed message with one byte changed ends its connection unanswered.
  auto again = platform::rpc::RpcClientConnection::ConnectRemote(
      "127.0.0.1", server_.TcpPort(), *handshake, std::chrono::seconds(10));
  ASSERT_TRUE(again.ok());
  platform::rpc::RpcChannel& second = (*again)->channel();
  Result<std::vector<uint8_t>> tampered = second.seal()->Seal(request.bytes());
  ASSERT_TRUE(tampered.ok());
  (*tampered)[tampered->size() / 2] ^= 0x01;
  ASSERT_TRUE(sendRaw(second.fd(), *tampered));
  EXPECT_FALSE(second.ReceiveFrame(1 << 30).ok) << "a tampered message was answered";

  // A request without any authentication gets the refusal and nothing else.
  Result<platform::UniqueFd> plain =
      platform::rpc::ConnectTcp("127.0.0.1", server_.TcpPort(), std::chrono::seconds(10));
  ASSERT_TRUE(plain.ok());
  const int plainFd = plain->get();
  ASSERT_TRUE(sendRaw(plainFd, request.bytes()));
  platform::rpc::RpcChannel unauthenticated(std::move(plain).value());
  platform::rpc::RpcChannel::Received refusal = unauthenticated.ReceiveFrame(1 << 20);
  ASSERT_TRUE(refusal.ok);
  // Status 5 as a little-endian word is the whole refusal; the service then closes the connection.
  EXPECT_EQ(refusal.body, (std::vector<uint8_t>{5, 0, 0, 0}));
  EXPECT_FALSE(unauthenticated.ReceiveFrame(1 << 20).ok);

  // The service still serves a genuine caller.
  std::vector<std::string> names;
  EXPECT_EQ(ListRemotely(names), 0u);
}

// A stand-in for a remote service that takes one connection, reads the
// client's first handshake token and then acts as `answer` says.
class ScriptedPeer {
 public:
  // Listens on a kernel-chosen port and serves one connection on its own thread, passing the
  // channel to `answer` once the first frame has arrived. If listening fails, port_ stays 0, which
  // each test asserts against.
  explicit ScriptedPeer(std::function<void(platform::rpc::RpcChannel&)> answer) {
    Result<platform::UniqueFd> listening = platform::rpc::ListenTcp(0);
    if (!listening.ok()) return;
    listening_ = std::move(listening).value();
    port_ = platform::rpc::BoundPort(listening_.get());
    peer_ = std::thread([this, answer = std::move(answer)] {
      platform::UniqueFd accepted(accept(listening_.get(), nullptr, nullptr));
      if (!accepted) return;
      platform::rpc::RpcChannel channel(std::move(accepted));
      if (!channel.ReceiveFrame(platform::rpc::kMaxHandshakeFrame).ok) return;
      answer(channel);
    });
  }
  // Runs at the end of each loop iteration and at the end of the test, so no peer thread outlives
  // its case.
  ~ScriptedPeer() {
    // A peer still waiting in accept (the client never came) is woken.
    if (listening_) shutdown(listening_.get(), SHUT_RDWR);
    if (peer_.joinable()) peer_.join();
  }
  // The bound port, for the client to connect to.
  uint16_t port() const { return port_; }

 private:
  // Closed with the peer object; accept on it is what the destructor's shutdown wakes.
  platform::UniqueFd listening_;
  uint16_t port_ = 0;
  std::thread peer_;
};

// What the client is told when the handshake gets no answer, or a refusal:
// only the service's refusal is access denied; a peer that closes, breaks
// off or stays silent is a service that is not there (1722).
TEST_F(RemoteCallTest, AHandshakeWithoutAnswerIsAnUnavailableServiceAndOnlyARefusalIsDenied) {
  struct Case {
    const char* what;
    std::function<void(platform::rpc::RpcChannel&)> answer;
    uint32_t expected;
  };
  const Case cases[] = {
      {"closes the connection", [](platform::rpc::RpcChannel& channel) { channel.Close(); },
       platform::rpc::kStatusServerUnavailable},
      {"breaks off inside its answer",
       [](platform::rpc::RpcChannel& channel) {
         // A length header promising 100 bytes, then only two of them, then a close.
         const uint8_t part[] = {100, 0, 0, 0, 1, 0};
         (void)send(channel.fd(), part, sizeof part, MSG_NOSIGNAL);
         channel.Close();
       },
       platform::rpc::kStatusServerUnavailable},
      {"refuses the caller",
       [](platform::rpc::RpcChannel& channel) {
         // The service's own refusal: status 5 as one frame.
         const uint8_t refusal[] = {5, 0, 0, 0};
         (void)channel.SendFrame(refusal);
       },
       platform::rpc::kStatusAccessDenied},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // A new peer for each case, on a new port.
    ScriptedPeer peer(test.answer);
    ASSERT_NE(peer.port(), 0);
    // The client's own way: a binding, as the desktop client uses it.
    CRpcBinding binding;
    binding.SetNetworkAddress("127.0.0.1");
    binding.SetEndpoint(std::to_string(peer.port()));
    // Bind performs the connect and handshake and returns the status the client would see.
    EXPECT_EQ(binding.Bind(), test.expected);
  }

  // A peer that takes the token and never answers: the handshake's
  // time-out ends the connect as an unavailable service.
  std::promise<void> done;
  // The peer holds the connection open, unanswering, until `done` is set, which outlasts the 300
  // ms handshake limit.
  ScriptedPeer silent([&](platform::rpc::RpcChannel&) { done.get_future().wait(); });
  auto handshake = platform::rpc::MakeGssHandshake(kServicePrincipal);
  auto connected = platform::rpc::RpcClientConnection::ConnectRemote(
      "127.0.0.1", silent.port(), *handshake, std::chrono::milliseconds(300));
  // Releases the peer thread before `silent` is destroyed and joins it.
  done.set_value();
  ASSERT_FALSE(connected.ok());
  EXPECT_EQ(connected.status().code(), platform::rpc::kStatusServerUnavailable)
      << connected.status().ToString();
}

// "HRMHOST" and "hrmhost" are one machine: the client asks for the service
// of the lower-case name, which is what the realm and the service's keytab
// hold.
TEST_F(RemoteCallTest, AHostNameTypedInCapitalsReachesTheSameService) {
  char name[256] = {};
  // Passing one byte less than the buffer keeps a NUL at the end even if the name is cut.
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  std::string lower = name, upper = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A name without letters reads the same in both cases, so the test would show nothing.
  if (lower == upper) GTEST_SKIP() << "this machine's name \"" << name << "\" has no letters";
  // Only the lower-case principal exists in the realm and the service's keytab.
  const std::string principal = "ldap/" + lower;
  const std::string admin = "kadmin.local -r " + std::string(kRealm) + " -q ";
  ASSERT_TRUE(RunCommand(admin + "'addprinc -randkey " + principal + "'"));
  ASSERT_TRUE(RunCommand(admin + "'ktadd -k " + realm_ + "/host.keytab " + principal + "'"));
  server_.Stop();
  server_.SetRemoteSettings({realm_ + "/host.keytab", principal, 0});
  ASSERT_EQ(server_.Start(), 0u);
  // Skipped when the upper-case spelling cannot be resolved or reached over TCP here.
  if (!platform::rpc::ConnectTcp(upper, server_.TcpPort(), std::chrono::seconds(10)).ok()) {
    GTEST_SKIP() << "this machine's name " << upper << " does not lead to this machine";
  }
  // Both spellings must reach the service and be served as nobody.
  for (const std::string& typed : {upper, lower}) {
    SCOPED_TRACE(typed);
    std::vector<std::string> names;
    ASSERT_EQ(ListRemotely(names, typed), 0u);
    EXPECT_EQ(names, (std::vector<std::string>{"{e1}"}));
  }
}

// The service's name made from the host name as typed, and the settings
// that name it otherwise.
TEST(ServicePrincipalTest, IsMadeFromTheLowerCaseHostNameUnlessASettingNamesIt) {
  // A temporary config home, so the rpc.conf written below never touches the user's own settings.
  char folder[] = "/tmp/zov-principal-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string config = std::string(folder) + "/config";
  const char* before = std::getenv("XDG_CONFIG_HOME");
  // getenv's pointer may not survive the setenv below, so its text is copied first.
  const std::string kept = before != nullptr ? before : "";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  fs::create_directories(platform::UserConfigFolder() + "/SLV");
  struct Case {
    const char* typed;
    const char* setting;     // the RpcServicePrincipal line's value; null: no line
    const char* programSet;  // SetServicePrincipal's; null: not called
    const char* expected;
  };
  // By default "ldap/" is joined to the lower-cased host. A setting's {host} is replaced by the
  // lower-cased host, and a setting without it is used verbatim. SetServicePrincipal overrides the
  // setting.
  const Case cases[] = {
      {"hrmhost", nullptr, nullptr, "ldap/hrmhost"},
      {"HRMHOST", nullptr, nullptr, "ldap/hrmhost"},
      {"Files-2.Example.ORG", nullptr, nullptr, "ldap/files-2.example.org"},
      {"FE80::1A", nullptr, nullptr, "ldap/fe80::1a"},
      {"HRMHOST", "host/{host}@ZOV.TEST", nullptr, "host/hrmhost@ZOV.TEST"},
      {"HRMHOST", "LDAP/Fixed.Name@ZOV.TEST", nullptr, "LDAP/Fixed.Name@ZOV.TEST"},
      {"HRMHOST", "host/{host}", "ldap/HRMHOST@OTHER", "ldap/HRMHOST@OTHER"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.typed) + " " + (test.setting ? test.setting : "-"));
    {
      // Rewritten for each case. The inner scope closes the file before the binding reads it, and
      // a case without a setting leaves it empty.
      std::ofstream file(platform::UserConfigFolder() + "/SLV/rpc.conf", std::ios::trunc);
      if (test.setting != nullptr) file << "RpcServicePrincipal=" << test.setting << "\n";
    }
    CRpcBinding binding;
    binding.SetNetworkAddress(test.typed);
    if (test.programSet != nullptr) binding.SetServicePrincipal(test.programSet);
    EXPECT_EQ(binding.ServicePrincipal(), test.expected);
  }
  // Restores XDG_CONFIG_HOME, or removes it if it was not set before.
  if (before != nullptr) {
    setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
  fs::remove_all(folder);
}

// "localhost" in any case (host names ignore case) and no address reach the
// local service; every other name, 127.0.0.1 included, goes over TCP.
TEST(RpcBindingTest, LocalhostInAnyCaseIsTheLocalService) {
  struct Case {
    const char* typed;
    bool local;
  };
  // Only an exact "localhost", in any letter case, or an empty address counts as local. A trailing
  // dot, a suffix or the loopback address goes over TCP.
  const Case cases[] = {
      {"", true},           {"localhost", true},  {"LOCALHOST", true},
      {"LocalHost", true},  {"localhost2", false}, {"localhost.", false},
      {"127.0.0.1", false}, {"hrmhost", false},
  };
  for (const Case& test : cases) {
    CRpcBinding binding;
    binding.SetNetworkAddress(test.typed);
    EXPECT_EQ(binding.IsLocal(), test.local) << '"' << test.typed << '"';
  }
}

TEST_F(RemoteCallTest, AServiceThatCannotProveItsNameIsRefusedByTheClient) {
  CRpcBinding binding;
  binding.SetNetworkAddress("127.0.0.1");
  binding.SetEndpoint(std::to_string(server_.TcpPort()));
  // A principal the realm does not hold, so the client cannot authenticate the service under that
  // name.
  binding.SetServicePrincipal("ldap/elsewhere");
  std::vector<uint8_t> outs;
  const uint32_t status = binding.Call(kBinQueryInterface, binquery::kGetBinItems, ItemsRequest(), outs);
  // Either refusal status is accepted, depending on where the handshake fails.
  EXPECT_TRUE(status == 5 || status == 1825) << status;
}

}  // namespace
}  // namespace zov::testing_rpc

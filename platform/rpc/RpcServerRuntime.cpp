#include "platform/rpc/RpcServerRuntime.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/Random.h"
#include "platform/rpc/RpcPeerSource.h"
#include "platform/rpc/RpcSockets.h"

namespace zov::platform::rpc {

namespace {

constexpr uint32_t kTooManyOpenFiles = 4;
constexpr auto kSendTimeout = std::chrono::seconds(60);
// How long a begun frame may wait for its next bytes.
constexpr auto kFrameStallTimeout = std::chrono::seconds(30);
// How long an authenticated remote caller may stay quiet between calls.
constexpr auto kRemoteIdleTimeout = std::chrono::minutes(5);
// How long a stop lets the calls in progress finish and answer.
constexpr auto kStopGrace = std::chrono::seconds(2);

bool IsNullHandle(const ContextHandle& handle) {
  for (uint8_t byte : handle) {
    if (byte != 0) return false;
  }
  return true;
}

}  // namespace

Result<ContextHandle> ContextHandleTable::Issue(const InterfaceId& interface,
                                                std::shared_ptr<void> object) {
  if (entries_.size() >= kMaxHandles) {
    return Status::Error(kTooManyOpenFiles, "too many open handles on one connection");
  }
  ContextHandle handle{};
  do {
    // A handle must not be guessable by another connection; without the
    // kernel's random source none is issued.
    const Status filled = FillRandomBytes(handle.data(), handle.size());
    if (!filled.ok()) return filled;
  } while (IsNullHandle(handle) || entries_.count(handle) != 0);
  entries_.emplace(handle, Entry{interface, std::move(object)});
  return handle;
}

std::shared_ptr<void> ContextHandleTable::Find(const ContextHandle& handle,
                                               const InterfaceId& interface) const {
  auto found = entries_.find(handle);
  if (found == entries_.end() || !(found->second.interface == interface)) return nullptr;
  return found->second.object;
}

bool ContextHandleTable::Close(const ContextHandle& handle, const InterfaceId& interface) {
  auto found = entries_.find(handle);
  if (found == entries_.end() || !(found->second.interface == interface)) return false;
  entries_.erase(found);
  return true;
}

RpcServerRuntime::~RpcServerRuntime() { Stop(); }

void RpcServerRuntime::RegisterInterface(const InterfaceId& interface, uint32_t procedureCount,
                                         ProcedureHandler handler) {
  interfaces_.push_back(Interface{interface, procedureCount, std::move(handler)});
}

Status RpcServerRuntime::ListenLocal(const std::string& path) {
  LocalSocketFile made;
  Result<UniqueFd> fd = rpc::ListenLocal(path, &made);
  if (!fd.ok()) return fd.status();
  socketFiles_.push_back(made);
  listeners_.push_back(Listener{std::move(fd).value(), nullptr, {}});
  return Status::Ok();
}

Status RpcServerRuntime::ListenTcp(uint16_t port,
                                   std::shared_ptr<RemoteAuthenticator> authenticator) {
  Result<UniqueFd> fd = rpc::ListenTcp(port);
  if (!fd.ok()) return fd.status();
  tcpPort_ = BoundPort(fd->get());
  listeners_.push_back(Listener{std::move(fd).value(), std::move(authenticator), {}});
  return Status::Ok();
}

Status RpcServerRuntime::Start() {
  if (running_) return Status::Ok();
  if (listeners_.empty()) return Status::Error(kStatusServerUnavailable, "nothing to listen on");
  Result<UniqueFd> wake = MakeWakeEvent();
  if (!wake.ok()) return wake.status();
  wake_ = std::move(wake).value();
  {
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    stopping_ = false;
    callsStopping_ = false;
  }
  for (Listener& listener : listeners_) {
    listener.thread = std::thread([this, &listener] { AcceptLoop(listener); });
  }
  running_ = true;
  return Status::Ok();
}

void RpcServerRuntime::RemoveSocketFiles() {
  for (const LocalSocketFile& made : socketFiles_) RemoveLocalSocket(made);
  socketFiles_.clear();
}

void RpcServerRuntime::Stop() {
  if (!running_) {
    listeners_.clear();
    RemoveSocketFiles();
    tcpPort_ = 0;
    return;
  }
  SignalWakeEvent(wake_.get());
  for (Listener& listener : listeners_) {
    if (listener.thread.joinable()) listener.thread.join();
  }
  listeners_.clear();
  // No client finds a socket that nobody serves.
  RemoveSocketFiles();
  tcpPort_ = 0;
  {
    // A call in progress may still finish and answer; the next receive ends.
    std::unique_lock<std::mutex> lock(connectionsMutex_);
    stopping_ = true;
    callsStopping_ = true;
    for (Connection& connection : connections_) {
      if (!connection.finished) connection.channel->ShutdownReceive();
    }
    const auto allFinished = [this] {
      for (const Connection& connection : connections_) {
        if (!connection.finished) return false;
      }
      return true;
    };
    // Calls that do not end in time, or whose client does not read the
    // answer, are cut off: no stop waits for a user.
    if (!connectionFinished_.wait_for(lock, kStopGrace, allFinished)) {
      for (Connection& connection : connections_) {
        if (!connection.finished) connection.channel->Shutdown();
      }
    }
  }
  std::list<Connection> ending;
  {
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    ending.splice(ending.end(), connections_);
  }
  for (Connection& connection : ending) {
    if (connection.thread.joinable()) connection.thread.join();
  }
  wake_.reset();
  running_ = false;
}

size_t RpcServerRuntime::ConnectionCount() {
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  size_t open = 0;
  for (Connection& connection : connections_) {
    if (!connection.finished) ++open;
  }
  return open;
}

void RpcServerRuntime::ReapFinished() {
  std::list<Connection> done;
  {
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
      if (it->finished) done.splice(done.end(), connections_, it);
      it = next;
    }
  }
  for (Connection& connection : done) {
    if (connection.thread.joinable()) connection.thread.join();
  }
}

void RpcServerRuntime::AcceptLoop(Listener& listener) {
  for (;;) {
    UniqueFd accepted = AcceptOrWake(listener.fd.get(), wake_.get());
    if (!accepted) return;
    ReapFinished();
    const bool remote = listener.authenticator != nullptr;
    CallerIdentity localCaller;
    std::string account;
    std::string source;
    bool administrator = false;
    if (remote) {
      source = PeerSource(accepted.get());
    } else {
      Result<CallerIdentity> caller = LocalPeerIdentity(accepted.get());
      if (!caller.ok()) continue;
      localCaller = caller.value();
      // A user counts once however many ids it maps in namespaces of its own.
      const UserId counted = LocalPeerAccount(accepted.get(), localCaller.uid());
      account = "uid " + std::to_string(counted);
      administrator = counted == 0 && localCaller.privileged();
    }
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    if (stopping_) return;
    // Local users share one pool, each user at most its share of it; an
    // administrator is never kept out by others. Remote connections, before
    // and after their handshake, have a pool of their own. Connections still
    // in their handshake may take only part of it, and each source only its
    // share of that part: whoever opens connections that never authenticate
    // cannot keep others out, and authenticated callers keep the rest.
    size_t inPool = 0, ofAccount = 0, handshaking = 0, ofSource = 0;
    for (const Connection& connection : connections_) {
      if (connection.finished) continue;
      if (connection.remote == remote && !connection.administrator) ++inPool;
      if (!remote && connection.account == account) ++ofAccount;
      if (remote && connection.remote && connection.account.empty()) {
        ++handshaking;
        if (connection.source == source) ++ofSource;
      }
    }
    const size_t poolSize = remote ? kMaxRemoteConnections : kMaxConnections;
    if ((!administrator && inPool >= poolSize) || ofAccount >= kMaxConnectionsPerUser) continue;
    if (remote && (handshaking >= kMaxRemoteHandshakes || ofSource >= kMaxHandshakesPerSource)) {
      continue;
    }
    Connection& connection = connections_.emplace_back();
    connection.channel = std::make_unique<RpcChannel>(std::move(accepted));
    connection.channel->SetSendTimeout(kSendTimeout);
    connection.remote = remote;
    connection.administrator = administrator;
    connection.account = account;
    connection.source = source;
    connection.localCaller = localCaller;
    connection.thread = std::thread(
        [this, &connection, authenticator = listener.authenticator] {
          Serve(connection, authenticator);
          // Closed under the lock: Stop never shuts down a reused number.
          std::lock_guard<std::mutex> done(connectionsMutex_);
          connection.channel->Close();
          connection.finished = true;
          connectionFinished_.notify_all();
        });
  }
}

bool RpcServerRuntime::AdmitPrincipal(Connection& connection, const std::string& principal) {
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  const std::string account = "principal " + principal;
  size_t ofAccount = 0;
  for (const Connection& other : connections_) {
    if (!other.finished && other.remote && other.account == account) ++ofAccount;
  }
  if (ofAccount >= kMaxConnectionsPerUser) return false;
  connection.account = account;
  return true;
}

void RpcServerRuntime::Serve(Connection& connection,
                             std::shared_ptr<RemoteAuthenticator> authenticator) {
  RpcChannel& channel = *connection.channel;
  CallerIdentity caller;
  std::string principal;
  const bool remote = authenticator != nullptr;
  if (remote) {
    // The whole handshake has one deadline, however its bytes come.
    channel.SetReceiveLimits(
        ReceiveLimits{{}, {}, std::chrono::steady_clock::now() + handshakeTimeout_});
    Result<RemoteAuthenticator::Accepted> accepted = authenticator->Accept(channel);
    if (!accepted.ok()) {
      std::printf("Attempt by client to use weak authentication.\n");
      std::fflush(stdout);
      channel.Shutdown();
      return;
    }
    caller = accepted->caller;
    principal = accepted->principal;
    if (!AdmitPrincipal(connection, principal)) {
      channel.Shutdown();
      return;
    }
    // An authenticated remote caller that goes quiet is let go.
    channel.SetReceiveLimits(ReceiveLimits{kRemoteIdleTimeout, kFrameStallTimeout, std::nullopt});
  } else {
    caller = connection.localCaller;
    channel.SetReceiveLimits(ReceiveLimits{{}, kFrameStallTimeout, std::nullopt});
  }

  // Objects behind this connection's context handles; destroyed when the
  // connection ends, however it ends.
  ContextHandleTable handles;
  const uid_t serviceFsUid = CurrentFsUid();
  for (;;) {
    // A frame is charged to its caller before any of it is read.
    CallMemory memory(requestMemory_, connection.account);
    RpcChannel::Received request = channel.ReceiveFrame(
        kMaxRequestFrame, 0, [&memory](size_t length) { return memory.Reserve(length); });
    if (!request.ok) {
      if (request.end == ReceiveEnd::kTooLarge || request.end == ReceiveEnd::kNoRoom) {
        MessageWriter fault;
        fault.PutU32(request.end == ReceiveEnd::kTooLarge ? kStatusBadStubData
                                                          : kStatusServerTooBusy);
        (void)channel.SendFrame(fault.bytes());
      }
      break;
    }
    // A thread must never take a call while it still acts as a caller.
    if (CurrentFsUid() != serviceFsUid) std::abort();
    std::vector<uint8_t> reply =
        Dispatch(caller, remote, principal, handles, memory, request.body);
    // The request's memory goes back before its answer is sent.
    request = {};
    memory.Release();
    if (!channel.SendFrame(reply).ok()) break;
  }
  channel.Shutdown();
}

std::vector<uint8_t> RpcServerRuntime::Dispatch(const CallerIdentity& caller, bool remote,
                                                const std::string& principal,
                                                ContextHandleTable& handles, CallMemory& memory,
                                                std::span<const uint8_t> request) {
  MessageWriter out;
  out.PutU32(0);  // the status, set below
  uint32_t status = 0;
  try {
    MessageReader in(request);
    InterfaceId id;
    id.uuid = in.ReadHandle();
    id.major = in.ReadU16();
    id.minor = in.ReadU16();
    const uint32_t procedure = in.ReadU32();
    const Interface* target = nullptr;
    for (const Interface& known : interfaces_) {
      if (known.id == id) target = &known;
    }
    if (target == nullptr) {
      status = kStatusUnknownInterface;
    } else if (procedure >= target->procedureCount) {
      status = kStatusProcedureOutOfRange;
    } else {
      CallContext context{caller,  remote,         principal, target->id,
                          handles, callsStopping_, memory};
      status = target->handler(context, procedure, in, out);
    }
  } catch (const RpcFault& fault) {
    status = fault.code();
  } catch (const std::bad_alloc&) {
    status = kStatusOutOfMemory;
  } catch (...) {
    status = kStatusInternalError;
  }
  if (status != 0) {
    MessageWriter alone;
    alone.PutU32(status);
    return alone.Take();
  }
  return out.Take();
}

}  // namespace zov::platform::rpc

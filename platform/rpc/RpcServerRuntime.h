// RPC server runtime: listens on the local socket (and on TCP where remote
// calls are enabled), names each connection's caller, and runs the calls of
// every connection through the handlers of the registered interfaces.
//
// Each connection gets a thread of its own and its calls run one after the
// other, so a context handle is never used by two calls at once. Context
// handles live in their connection's table: a handle names an object only
// on the connection and interface that issued it, and when the connection
// ends every object still in its table is destroyed (the rundown).
//
// Limits: local connections share a pool of 256, and no user holds more
// than 32 of them (a user counts once however many ids it maps in user
// namespaces of its own); an administrator's connections stay outside the
// pool, so others never keep one out. Remote connections, before and after
// their handshake, share a pool of their own of 64: a remote connection
// must finish its authentication within 10 s in all, with small frames; an
// authenticated principal holds at most 32 connections and is let go after
// 5 minutes without a call. Connections still in their handshake hold at
// most 32 places of that pool, and those from one source (an IPv4 address,
// an IPv6 /64) at most 8: a source that never authenticates keeps neither
// other sources nor authenticated callers out. A request frame is at most 64 MiB, must keep
// coming (30 s at most between its bytes), and is charged to its caller's
// request memory before any of it is read (512 MiB in all, 160 MiB a
// caller; a frame that finds no room gets 1723 and ends its connection).
// Anything malformed gets an RPC status and never reaches a handler; a
// frame that cannot be read ends its connection.
//
// Sends that the peer does not take within 60 s end the connection.
//
// Start and Stop are called from one controlling thread. Stop closes the
// listeners and removes the local socket, tells the calls in progress that
// it stops (CallContext::stopping), gives them 2 s to finish and answer,
// then shuts every connection down both ways (a thread blocked sending to a
// client that stopped reading returns at once), ends every connection
// (rundown) and joins every thread; the runtime can then listen and start
// again.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Status.h"
#include "platform/Identity.h"
#include "platform/SafePath.h"
#include "platform/rpc/RpcChannel.h"
#include "platform/rpc/RpcMessage.h"
#include "platform/rpc/RpcRequestMemory.h"
#include "platform/rpc/RpcSockets.h"

namespace zov::platform::rpc {

// Context handles of one connection.
class ContextHandleTable {
 public:
  static constexpr size_t kMaxHandles = 16;

  // A new handle for `object` on `interface`; 4 (too many open files) when
  // the connection already holds kMaxHandles.
  Result<ContextHandle> Issue(const InterfaceId& interface, std::shared_ptr<void> object);
  // The object of `handle`, or nullptr when this connection issued no such
  // handle on `interface`.
  std::shared_ptr<void> Find(const ContextHandle& handle, const InterfaceId& interface) const;
  // Removes (and destroys) the handle's object; false when unknown.
  bool Close(const ContextHandle& handle, const InterfaceId& interface);
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    InterfaceId interface;
    std::shared_ptr<void> object;
  };
  std::map<ContextHandle, Entry> entries_;
};

// What a procedure knows of its call.
struct CallContext {
  const CallerIdentity& caller;
  bool remote;
  std::string principal;  // the remote caller's Kerberos name; "" for local calls
  const InterfaceId& interface;
  ContextHandleTable& handles;
  // True once the runtime stops: a long procedure ends early (its answer
  // no longer reaches the caller).
  const std::atomic<bool>& stopping;
  // The request memory of this call: a procedure reserves what it builds
  // from its request before it builds it, and answers 14 when refused.
  CallMemory& memory;
};

// Runs one procedure: reads the in parameters from `in` (and checks that
// nothing is left), writes the out parameters to `out`. Returns 0, or a
// result that goes back alone; throws RpcFault to raise a code.
using ProcedureHandler =
    std::function<uint32_t(CallContext&, uint32_t procedure, MessageReader& in, MessageWriter& out)>;

// Authenticates a remote connection: runs the handshake on `channel`, sets
// its seal, and names the caller. A failure ends the connection.
class RemoteAuthenticator {
 public:
  struct Accepted {
    CallerIdentity caller;
    std::string principal;
  };
  virtual ~RemoteAuthenticator() = default;
  virtual Result<Accepted> Accept(RpcChannel& channel) = 0;
};

class RpcServerRuntime {
 public:
  static constexpr size_t kMaxConnections = 256;
  static constexpr size_t kMaxConnectionsPerUser = 32;
  static constexpr size_t kMaxRemoteConnections = 64;
  static constexpr size_t kMaxRemoteHandshakes = kMaxRemoteConnections / 2;
  static constexpr size_t kMaxHandshakesPerSource = 8;
  static constexpr size_t kRequestMemoryTotal = size_t{512} << 20;
  static constexpr size_t kRequestMemoryPerCaller = size_t{160} << 20;

  RpcServerRuntime() = default;
  ~RpcServerRuntime();
  RpcServerRuntime(const RpcServerRuntime&) = delete;
  RpcServerRuntime& operator=(const RpcServerRuntime&) = delete;

  // Registers an interface with `procedureCount` procedures numbered from 0.
  void RegisterInterface(const InterfaceId& interface, uint32_t procedureCount,
                         ProcedureHandler handler);

  // How long a remote connection may take for its whole handshake (10 s
  // unless set). Set before Start.
  void SetHandshakeTimeout(std::chrono::milliseconds timeout) { handshakeTimeout_ = timeout; }

  // Opens the local socket at `path`; Stop removes it again.
  Status ListenLocal(const std::string& path);
  // Opens TCP `port` (0: any free port) for remote callers authenticated by
  // `authenticator`.
  Status ListenTcp(uint16_t port, std::shared_ptr<RemoteAuthenticator> authenticator);
  // The TCP port listened on, 0 when none.
  uint16_t TcpPort() const { return tcpPort_; }

  // Starts accepting on every opened listener. Fails when nothing listens.
  Status Start();
  // See the header comment. Returns at once when not started.
  void Stop();
  bool running() const { return running_; }

  // Connections open now (for tests and the benchmark).
  size_t ConnectionCount();

 private:
  struct Interface {
    InterfaceId id;
    uint32_t procedureCount;
    ProcedureHandler handler;
  };
  struct Listener {
    UniqueFd fd;
    std::shared_ptr<RemoteAuthenticator> authenticator;  // null: local
    std::thread thread;
  };
  struct Connection {
    std::unique_ptr<RpcChannel> channel;
    bool remote = false;
    bool administrator = false;  // a local administrator: outside the pool
    // Whom the connection counts as: "uid <n>" for a local user, "principal
    // <name>" for an authenticated remote caller, "" before its handshake.
    std::string account;
    std::string source;          // a remote connection's source (RpcPeerSource.h)
    CallerIdentity localCaller;  // a local connection's caller, named at accept
    std::thread thread;
    std::atomic<bool> finished{false};
  };

  void AcceptLoop(Listener& listener);
  void Serve(Connection& connection, std::shared_ptr<RemoteAuthenticator> authenticator);
  // Counts an authenticated remote connection for `principal`; false when
  // the principal already holds its share.
  bool AdmitPrincipal(Connection& connection, const std::string& principal);
  std::vector<uint8_t> Dispatch(const CallerIdentity& caller, bool remote,
                                const std::string& principal, ContextHandleTable& handles,
                                CallMemory& memory, std::span<const uint8_t> request);
  void ReapFinished();
  void RemoveSocketFiles();

  std::vector<Interface> interfaces_;
  std::list<Listener> listeners_;
  std::vector<LocalSocketFile> socketFiles_;
  uint16_t tcpPort_ = 0;
  std::chrono::milliseconds handshakeTimeout_ = std::chrono::seconds(10);
  UniqueFd wake_;
  bool running_ = false;

  std::mutex connectionsMutex_;
  std::condition_variable connectionFinished_;
  std::list<Connection> connections_;
  bool stopping_ = false;
  std::atomic<bool> callsStopping_{false};
  RequestMemoryBudget requestMemory_{kRequestMemoryTotal, kRequestMemoryPerCaller};
};

}  // namespace zov::platform::rpc

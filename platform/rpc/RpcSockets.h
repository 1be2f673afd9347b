// RPC sockets: the listening and connecting ends of the two transports, and
// the identity of a local peer as the kernel names it.
//
// Local: a Unix stream socket at platform::RpcSocketPath(), reachable by
// every local user (mode 0666 in a searchable folder); the kernel names the
// caller. Remote: TCP, by host name and port.
//
// Stateless; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/Status.h"
#include "platform/Identity.h"
#include "platform/SafePath.h"
#include "platform/rpc/RpcCallCancel.h"

namespace zov::platform::rpc {

// The socket file a local listener made, known by its file's identity so
// that only that file is ever removed.
struct LocalSocketFile {
  std::string path;
  uint64_t device = 0;
  uint64_t inode = 0;
};

// Makes the socket's folder (root-owned, searchable by all) when missing,
// removes a stale socket left at `path` (only a socket, never anything
// else), binds and listens, and opens the socket to every local user. The
// socket file made is described in `made` when given.
Result<UniqueFd> ListenLocal(const std::string& path, LocalSocketFile* made = nullptr);

// Removes the socket file a listener made, unless another has taken its
// place since.
void RemoveLocalSocket(const LocalSocketFile& made);

// Listens on TCP `port` on every address (IPv6 and IPv4). 0 picks a free
// port (for tests; read it back with BoundPort). 10048 when the port is
// taken.
Result<UniqueFd> ListenTcp(uint16_t port);
uint16_t BoundPort(int listenFd);

// Waits until a listener has a connection or `wakeFd` becomes readable;
// returns the accepted connection, or an invalid descriptor when woken or
// on a failure that ends the listening.
UniqueFd AcceptOrWake(int listenFd, int wakeFd);

// An event descriptor that AcceptOrWake watches; Signal makes it readable.
Result<UniqueFd> MakeWakeEvent();
void SignalWakeEvent(int wakeFd);

// How long a local connect may wait for a listener whose queue is full.
inline constexpr std::chrono::milliseconds kLocalConnectTimeout{10000};

// Connects to the local socket at `path`; 1722 when nobody listens or the
// listener takes no connection within `timeout` (its queue stays full), 1818
// when `cancel` (may be null) ended the connect, which it does within about
// a tenth of a second.
Result<UniqueFd> ConnectLocal(const std::string& path,
                              std::chrono::milliseconds timeout = kLocalConnectTimeout,
                              CallCancel* cancel = nullptr);

// Connects to `host`:`port` within `timeout` (for all its addresses
// together), with TCP keepalive tuned so that a dead server ends a blocked
// call within about a minute; 1722 when
// the host cannot be resolved or nothing answers, 1818 when `cancel` (may be
// null) ended the connect.
Result<UniqueFd> ConnectTcp(const std::string& host, uint16_t port,
                            std::chrono::milliseconds timeout, CallCancel* cancel = nullptr);

// The caller at the other end of a local socket, named by the kernel alone:
// effective uid and gid (SO_PEERCRED) and supplementary groups
// (SO_PEERGROUPS), as they were when the peer connected. The backup right
// (CAP_DAC_READ_SEARCH) counts only for a peer in the service's own user
// namespace whose capability set was read through a process descriptor that
// pins it (SO_PEERPIDFD) and that is still alive after the read, so that a
// pid reused by another process is never read; where the kernel gives no
// such descriptor, the right is not held. A capability gained inside a user
// namespace of the caller's own never counts.
Result<CallerIdentity> LocalPeerIdentity(int socketFd);

// Whom a local peer counts as for the connection limits: `peerUid` (its
// effective uid as LocalPeerIdentity gives it), or, for a peer inside a user
// namespace below the service's own, the uid that owns the outermost of
// those namespaces: the user who made it, however many ids it maps there. The
// namespace is read through the peer's pinned process (SO_PEERPIDFD), which
// must still be alive after the read; where it cannot be read, `peerUid`.
UserId LocalPeerAccount(int socketFd, UserId peerUid);

// The host name of this machine (for the default service principal).
std::string LocalHostName();

}  // namespace zov::platform::rpc

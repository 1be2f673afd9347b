// UnixSocket: a client's end of a local stream socket, with time-outs on
// every send and receive, so that a peer that stops answering can never hold
// the caller for good.
//
// Thread-safe: functions of their arguments; one socket is used by one
// thread at a time.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/Ids.h"
#include "platform/SafePath.h"
#include "platform/Status.h"

namespace zov::platform {

// Connects to the socket at `path`; sends and receives on it then fail with
// 1460 (time-out) after `timeout`. 2 when no socket is there, 5 when refused
// by its mode, 1225 (connection refused) when no one listens.
Result<UniqueFd> ConnectUnixSocket(const std::string& path, std::chrono::milliseconds timeout);

// The uid and pid of the process that made the listening socket (SO_PEERCRED).
struct PeerCredentials {
  ProcessId pid;
  UserId uid;
};
Result<PeerCredentials> SocketPeerCredentials(int fd);

// Sends all of `bytes` (never raising SIGPIPE). 1460 on time-out, 109
// (broken pipe) when the peer has gone.
Status SendAllBytes(int fd, std::string_view bytes);

// Receives exactly `count` bytes. 38 (end of file) when the peer closed
// first, 1460 on time-out.
Result<std::string> ReceiveBytes(int fd, size_t count);

// True when the peer of a connection that only answers requests has closed
// its end (it died or ended) or the connection broke: the socket reports a
// hang-up, an error, or the end of its data. Never waits.
bool PeerHasClosed(int fd);

// True when the current process runs with effective uid 0.
bool ProcessIsPrivileged();

}  // namespace zov::platform

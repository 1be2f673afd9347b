// UnixSocket: connect, peer credentials, and whole sends and receives under
// the socket's time-outs.
#include "platform/UnixSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Errors.h"

namespace zov::platform {

Result<UniqueFd> ConnectUnixSocket(const std::string& path, std::chrono::milliseconds timeout) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL, so a path as long as the array is refused; with
  // Linux's 108-byte sun_path at most 107 characters fit.
  if (path.size() >= sizeof address.sun_path) {
    return Status::Error(win32::kFilenameExcedRange, "socket path too long: " + path);
  }
  // The size plus one copies the NUL as well; the length check above keeps it inside sun_path.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return StatusFromErrno(errno, "socket");
  // The milliseconds are split into seconds and microseconds: 2500 ms gives 2 s and 500000 µs.
  timeval limit{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  // An interrupted connect is tried again; every other failure is returned with the path in its
  // text.
  while (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno == EINTR) continue;
    return StatusFromErrno(errno, "connect " + path);
  }
  return fd;
}

Result<PeerCredentials> SocketPeerCredentials(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return StatusFromErrno(errno, "SO_PEERCRED");
  return PeerCredentials{peer.pid, peer.uid};
}

Status SendAllBytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a closed peer show up as an EPIPE error instead of a SIGPIPE; a partial
    // send drops the sent prefix and the loop sends the rest.
    ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return StatusFromErrno(errno, "send");
    if (sent == 0) return Status::Error(win32::kBrokenPipe, "send: nothing sent");
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return Status::Ok();
}

Result<std::string> ReceiveBytes(int fd, size_t count) {
  // The buffer is sized up front and filled in place; a count of 0 returns an empty string without
  // calling recv.
  std::string bytes(count, '\0');
  size_t got = 0;
  while (got < count) {
    ssize_t read = recv(fd, bytes.data() + got, count - got, 0);
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return StatusFromErrno(errno, "recv");
    // recv returning 0 means the peer closed before `count` bytes arrived; the bytes already
    // received are dropped.
    if (read == 0) return Status::Error(win32::kHandleEof, "recv: the peer closed the connection");
    got += static_cast<size_t>(read);
  }
  return bytes;
}

bool PeerHasClosed(int fd) {
  // A time-out of 0 makes poll only look at the socket's state and return at once.
  pollfd watched{fd, POLLIN | POLLRDHUP, 0};
  int ready;
  do {
    ready = poll(&watched, 1, 0);
  } while (ready < 0 && errno == EINTR);
  // A poll failure other than EINTR is taken as a closed peer.
  if (ready < 0) return true;
  // The peer sends nothing unasked, so anything to read is its end of file.
  return ready > 0 && (watched.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool ProcessIsPrivileged() { return geteuid() == 0; }

}  // namespace zov::platform

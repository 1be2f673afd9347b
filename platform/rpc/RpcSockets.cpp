/*
 * Opens and closes the two RPC transports over POSIX sockets. The local listener is a Unix stream
 * socket whose file is recorded by device and inode, so that only that file is ever removed. The
 * TCP listener is dual-stack. Local and TCP connects each run against one deadline and check a
 * cancel. AcceptOrWake pairs a listener with an eventfd from MakeWakeEvent, so SignalWakeEvent
 * ends the wait. LocalPeerIdentity and LocalPeerAccount name a local peer from kernel credentials;
 * they read /proc only through a pidfd that pins the connecting process and check afterwards that
 * it is still alive. Nothing is kept between calls.
 */
#include "platform/rpc/RpcSockets.h"

#include <fcntl.h>
#include <linux/nsfs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/Errors.h"
#include "platform/rpc/RpcMessage.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace zov::platform::rpc {

namespace {

constexpr uint32_t kAddressInUse = 10048;  // WSAEADDRINUSE
constexpr int kListenBacklog = 128;
// Bit index of the capability in the hex CapEff mask of /proc/<pid>/status; it is used as a shift
// count.
constexpr uint64_t kCapDacReadSearch = 2;
// How long a local connect waits for room in a full queue before it reads
// its cancel again.
constexpr std::chrono::milliseconds kLocalConnectSlice{100};

Result<sockaddr_un> LocalAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating zero, so a path of exactly sizeof sun_path bytes is
  // refused as well.
  if (path.size() >= sizeof address.sun_path) {
    return Status::Error(206, "socket path too long: " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // A path with no slash, or one whose only slash is the leading one (such as "/x"), has "/" as
  // its parent.
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// The text after "<key>:" in a /proc status text read from `fd`.
std::string StatusField(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Only a line that starts with "key:" matches, so "Uid" never matches a longer key. The rest
    // of the line keeps its leading tab; the stream extraction or strtoull that reads it skips
    // that whitespace.
    if (line.compare(0, key.size() + 1, key + ":") == 0) return line.substr(key.size() + 1);
  }
  return "";
}

std::string ReadAllAt(int folderFd, const char* name) {
  const int fd = openat(folderFd, name, O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened reads as empty text, and the callers then fail on a missing
  // field. Reading stops at end of file or at the first read error.
  if (fd < 0) return "";
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  close(fd);
  return text;
}

// Whether the process `pid`, pinned by `pidfd`, holds CAP_DAC_READ_SEARCH in
// the service's own user namespace with the effective uid `uid`.
bool PinnedPeerHoldsBackupRight(int pidfd, pid_t pid, uid_t uid) {
  const std::string procPath = "/proc/" + std::to_string(pid);
  UniqueFd proc(open(procPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!proc) return false;
  struct stat peerNamespace {};
  struct stat ownNamespace {};
  // Only a peer in the same user namespace (same inode and device of ns/user) is read.
  // Capabilities held inside a namespace of the peer's own would mean nothing here.
  if (fstatat(proc.get(), "ns/user", &peerNamespace, 0) != 0 ||
      stat("/proc/self/ns/user", &ownNamespace) != 0 ||
      peerNamespace.st_ino != ownNamespace.st_ino || peerNamespace.st_dev != ownNamespace.st_dev) {
    return false;
  }
  const std::string status = ReadAllAt(proc.get(), "status");
  // The process must still be the one that connected: alive after the read.
  if (syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) != 0) return false;
  std::istringstream uids(StatusField(status, "Uid"));
  uid_t real = 0, effective = 0;
  // The Uid line holds real, effective, saved and filesystem uids; the effective one must match
  // SO_PEERCRED's uid.
  if (!(uids >> real >> effective) || effective != uid) return false;
  const std::string capEff = StatusField(status, "CapEff");
  if (capEff.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long caps = std::strtoull(capEff.c_str(), &end, 16);
  if (errno != 0 || end == capEff.c_str()) return false;
  // For example, a CapEff of "0000000000000004" has bit 2 set and counts as holding the right.
  return (caps >> kCapDacReadSearch) & 1;
}

}  // namespace

Result<UniqueFd> ListenLocal(const std::string& path, LocalSocketFile* made) {
  const std::string folder = ParentOf(path);
  if (Result<UniqueFd> made = CreateFolderTreePath(folder); !made.ok()) return made.status();
  struct stat existing {};
  // lstat, not stat: a symbolic link at the path is not followed and is not a socket, so it is
  // left in place with 183.
  if (lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      return Status::Error(183, "not a socket, left in place: " + path);
    }
    // A stale socket from an earlier run would make bind fail with EADDRINUSE.
    unlink(path.c_str());
  }
  Result<sockaddr_un> address = LocalAddress(path);
  if (!address.ok()) return address.status();
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return StatusFromErrno(errno, "socket");
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return StatusFromErrno(errno, "bind " + path);
  }
  // The mode is set after bind, because bind creates the file. 0666 lets every local user connect.
  if (chmod(path.c_str(), 0666) != 0) return StatusFromErrno(errno, "chmod " + path);
  if (listen(fd.get(), kListenBacklog) != 0) return StatusFromErrno(errno, "listen " + path);
  if (made != nullptr) {
    struct stat bound {};
    // The identity is taken right after bind, so RemoveLocalSocket later recognises this exact
    // file.
    if (lstat(path.c_str(), &bound) != 0) return StatusFromErrno(errno, "lstat " + path);
    *made = LocalSocketFile{path, bound.st_dev, bound.st_ino};
  }
  return fd;
}

void RemoveLocalSocket(const LocalSocketFile& made) {
  if (made.path.empty()) return;
  struct stat now {};
  // If the path is gone, is no longer a socket, or is a newer file (a different device or inode),
  // it belongs to someone else and is kept.
  if (lstat(made.path.c_str(), &now) != 0 || !S_ISSOCK(now.st_mode) || now.st_dev != made.device ||
      now.st_ino != made.inode) {
    return;
  }
  unlink(made.path.c_str());
}

Result<UniqueFd> ListenTcp(uint16_t port) {
  UniqueFd fd(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  bool v6 = fd.valid();
  // Without IPv6 support the socket falls back to IPv4 alone.
  if (!fd) fd = UniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return StatusFromErrno(errno, "socket");
  const int one = 1;
  // Lets a restarted service bind the port while connections of the earlier one still linger in
  // TIME_WAIT; its result is not checked.
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int result;
  if (v6) {
    const int zero = 0;
    // With V6ONLY off, IPv4 clients reach the same socket as IPv4-mapped addresses.
    setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(port);
    result = bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    result = bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  if (result != 0) {
    if (errno == EADDRINUSE) {
      return Status::Error(kAddressInUse, "TCP port " + std::to_string(port) + " is taken");
    }
    return StatusFromErrno(errno, "bind TCP " + std::to_string(port));
  }
  if (listen(fd.get(), kListenBacklog) != 0) return StatusFromErrno(errno, "listen TCP");
  return fd;
}

uint16_t BoundPort(int listenFd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  // A dual-stack socket reports AF_INET6; the IPv4 fallback reports AF_INET. Both store the port
  // in network order.
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  }
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

UniqueFd AcceptOrWake(int listenFd, int wakeFd) {
  for (;;) {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    // Waits without limit; only a connection, the wake event or a listener error ends it.
    const int ready = poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return UniqueFd();
    }
    // The wake is checked first, so a stop wins over a pending connection. The event is never read
    // here, so it stays readable for every later call that watches it.
    if (fds[1].revents != 0) return UniqueFd();
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return UniqueFd();
    const int accepted = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted >= 0) return UniqueFd(accepted);
    // A connection that went away before it was accepted, or a passing
    // shortage of descriptors: keep listening.
    if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN || errno == EMFILE ||
        errno == ENFILE || errno == ENOBUFS || errno == ENOMEM || errno == EPROTO) {
      // Out of descriptors, the pending connection keeps poll ready at once; the 10 ms pause keeps
      // the loop from spinning while descriptors are freed.
      if (errno == EMFILE || errno == ENFILE) usleep(10000);
      continue;
    }
    return UniqueFd();
  }
}

Result<UniqueFd> MakeWakeEvent() {
  // Non-blocking, so SignalWakeEvent fails instead of blocking if the counter is ever full.
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return StatusFromErrno(errno, "eventfd");
  return UniqueFd(fd);
}

void SignalWakeEvent(int wakeFd) {
  const uint64_t one = 1;
  // One write makes the counter non-zero, which is all poll needs; a failed write is ignored.
  [[maybe_unused]] ssize_t ignored = write(wakeFd, &one, sizeof one);
}

Result<UniqueFd> ConnectLocal(const std::string& path, std::chrono::milliseconds timeout,
                              CallCancel* cancel) {
  Result<sockaddr_un> address = LocalAddress(path);
  // An unusable path is reported like an absent service, with kStatusServerUnavailable.
  if (!address.ok()) return Status::Error(kStatusServerUnavailable, address.status().message());
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return StatusFromErrno(errno, "socket");
  // A blocking connect to a listener whose queue is full waits for room
  // until the socket's send time-out and then fails with EAGAIN; the kernel
  // wakes it as soon as the listener accepts. A cancel cannot wake it (it
  // waits on the listener, not on this socket), so the wait goes in short
  // slices with the cancel read between them.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (cancel != nullptr && cancel->cancelled()) {
      return Status::Error(kStatusCallCancelled, "cancelled");
    }
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return Status::Error(kStatusServerUnavailable,
                           "the service at " + path + " takes no connection");
    }
    // Never zero: a zero time-out waits for ever.
    const auto slice = std::clamp(left, std::chrono::microseconds(1000),
                                  std::chrono::microseconds(kLocalConnectSlice));
    // Splits microseconds into seconds and remainder: 100000 µs gives {0, 100000}.
    const timeval limit{static_cast<time_t>(slice.count() / 1000000),
                        static_cast<suseconds_t>(slice.count() % 1000000)};
    if (setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
      return StatusFromErrno(errno, "SO_SNDTIMEO");
    }
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
      break;
    }
    // EAGAIN means the slice ran out with the queue still full, and EINTR means a signal came, so
    // both retry after the cancel and deadline checks. Any other error, such as no listener, ends
    // the connect.
    if (errno != EINTR && errno != EAGAIN) {
      return Status::Error(kStatusServerUnavailable,
                           "no service at " + path + ": " + std::strerror(errno));
    }
  }
  // Sends on the connection have the time-outs their channel sets.
  const timeval none{0, 0};
  // Clears the connect slice so that it does not limit later sends.
  setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  return fd;
}

Result<UniqueFd> ConnectTcp(const std::string& host, uint16_t port,
                            std::chrono::milliseconds timeout, CallCancel* cancel) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  // AF_UNSPEC returns both IPv6 and IPv4 addresses, which are tried in the resolver's order.
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
    return Status::Error(kStatusServerUnavailable, "unknown host " + host);
  }
  std::string lastError = "no address";
  // One time-out for every address of the host together.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    // Non-blocking, so the connect can be bounded by poll against the shared deadline.
    UniqueFd fd(socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                       entry->ai_protocol));
    if (!fd) continue;
    CancelRegistration registered(cancel, fd.get());
    // The loop ends when the registration is not active, and the cancel check after the loop then
    // decides the result.
    if (!registered.active()) break;
    int result = connect(fd.get(), entry->ai_addr, entry->ai_addrlen);
    if (result != 0 && errno == EINPROGRESS) {
      // A cancel shuts the socket down, which ends this wait at once.
      pollfd wait{fd.get(), POLLOUT, 0};
      int ready;
      do {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // When the deadline has passed, no poll is made and ready is 0, which counts as a
        // time-out.
        ready = left.count() > 0 ? poll(&wait, 1, static_cast<int>(left.count())) : 0;
      } while (ready < 0 && errno == EINTR);
      result = ready == 1 ? 0 : -1;
      int error = result == 0 ? 0 : ETIMEDOUT;
      socklen_t length = sizeof error;
      // Writability alone does not mean success; SO_ERROR holds the connect's outcome, such as
      // ECONNREFUSED.
      if (result == 0) getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length);
      if (error != 0) {
        errno = error;
        result = -1;
      }
    }
    // A cancel that shut the socket down makes the connect fail; this check reports it as a cancel
    // instead of trying the next address.
    if (cancel != nullptr && cancel->cancelled()) break;
    if (result != 0) {
      // Only the last failure is reported. A socket() failure skips the address without changing
      // lastError.
      lastError = std::strerror(errno);
      continue;
    }
    const int flags = fcntl(fd.get(), F_GETFL);
    // Restores blocking mode, in which the channel's reads and writes work.
    fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    const int one = 1;
    // Sends small request frames at once instead of holding them for coalescing.
    setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A server that goes away without a word (power lost, cable pulled) is
    // noticed within about a minute, not after the system's two hours:
    // probes after 30 s of silence, every 10 s, three unanswered end it; and
    // data left unacknowledged for a minute ends it too.
    const int idleSeconds = 30, probeSeconds = 10, probes = 3;
    const unsigned unacknowledgedMs = 60000;
    setsockopt(fd.get(), SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    setsockopt(fd.get(), IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
    setsockopt(fd.get(), IPPROTO_TCP, TCP_KEEPINTVL, &probeSeconds, sizeof probeSeconds);
    setsockopt(fd.get(), IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    setsockopt(fd.get(), IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledgedMs, sizeof unacknowledgedMs);
    // The address list is freed on both the success and failure paths, since each returns from
    // here.
    freeaddrinfo(found);
    return fd;
  }
  freeaddrinfo(found);
  if (cancel != nullptr && cancel->cancelled()) {
    return Status::Error(kStatusCallCancelled, "cancelled");
  }
  return Status::Error(kStatusServerUnavailable, host + ":" + service + ": " + lastError);
}

Result<CallerIdentity> LocalPeerIdentity(int socketFd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  // The uid and gid are those the peer had when it connected, whatever it has done since.
  if (getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return Status::Error(kStatusAccessDenied, "peer credentials unavailable");
  }
  std::vector<gid_t> groups(64);
  for (;;) {
    socklen_t bytes = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    // The buffer starts with room for 64 groups. On ERANGE the kernel sets bytes to the size it
    // needs, and the buffer grows to that before the retry.
    if (getsockopt(socketFd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes) == 0) {
      groups.resize(bytes / sizeof(gid_t));
      break;
    }
    // Any other error, or an ERANGE that asks for no more room than is already there, fails
    // instead of looping.
    if (errno != ERANGE || bytes <= groups.size() * sizeof(gid_t)) {
      return Status::Error(kStatusAccessDenied, "peer groups unavailable");
    }
    groups.resize(bytes / sizeof(gid_t));
  }
  bool backup = false;
  int pidfd = -1;
  socklen_t pidfdLength = sizeof pidfd;
  // No capability read is made for uid 0, so backup stays false here. Without SO_PEERPIDFD from
  // the kernel, the right is not held.
  if (credentials.uid != 0 &&
      getsockopt(socketFd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &pidfdLength) == 0 && pidfd >= 0) {
    // Owns the pidfd so it is closed on every return.
    UniqueFd pinned(pidfd);
    backup = PinnedPeerHoldsBackupRight(pinned.get(), credentials.pid, credentials.uid);
  }
  return CallerIdentity::FromCredentials(credentials.uid, credentials.gid, std::move(groups),
                                         backup);
}

UserId LocalPeerAccount(int socketFd, UserId peerUid) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  int pidfd = -1;
  socklen_t pidfdLength = sizeof pidfd;
  if (getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      getsockopt(socketFd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &pidfdLength) != 0 || pidfd < 0) {
    // Without credentials or a pinning pidfd the namespace cannot be read safely, so the peer
    // counts as its own uid.
    return peerUid;
  }
  UniqueFd pinned(pidfd);
  const std::string nsPath = "/proc/" + std::to_string(credentials.pid) + "/ns/user";
  UniqueFd peerNamespace(open(nsPath.c_str(), O_RDONLY | O_CLOEXEC));
  // The process must still be the one that connected: alive after the open.
  if (!peerNamespace || syscall(SYS_pidfd_send_signal, pinned.get(), 0, nullptr, 0) != 0) {
    return peerUid;
  }
  struct stat own {};
  if (stat("/proc/self/ns/user", &own) != 0) return peerUid;
  // Up from the peer's namespace to the one just below ours; its owner is
  // the user (in our namespace) who made it.
  UniqueFd current = std::move(peerNamespace);
  for (int depth = 0; depth < 64; ++depth) {
    struct stat here {};
    if (fstat(current.get(), &here) != 0) return peerUid;
    // A peer already in our namespace counts as itself.
    if (here.st_ino == own.st_ino && here.st_dev == own.st_dev) return peerUid;
    // NS_GET_PARENT fails at the outermost namespace, or where the parent is not visible from
    // here; the peer then counts as itself.
    UniqueFd parent(ioctl(current.get(), NS_GET_PARENT));
    if (!parent) return peerUid;
    struct stat above {};
    if (fstat(parent.get(), &above) != 0) return peerUid;
    // For example, with the peer in B, B's parent A, and A's parent ours: the first pass moves to
    // A, and the second finds ours above A and returns A's owner.
    if (above.st_ino == own.st_ino && above.st_dev == own.st_dev) {
      uid_t owner = 0;
      // NS_GET_OWNER_UID gives the owner as a uid of our own namespace.
      if (ioctl(current.get(), NS_GET_OWNER_UID, &owner) != 0) return peerUid;
      return owner;
    }
    current = std::move(parent);
  }
  return peerUid;
}

std::string LocalHostName() {
  char name[256] = {};
  // Passing one byte less than the buffer keeps the zeroed last byte as the terminator even when
  // the name is truncated.
  if (gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

}  // namespace zov::platform::rpc

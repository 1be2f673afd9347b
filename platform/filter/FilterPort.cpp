// FilterPort: accept, admit by peer credentials, serve frames of one client.
#include "platform/filter/FilterPort.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/Errors.h"
#include "platform/UnixSocket.h"

namespace zov::platform::filter {

namespace {

// A slow client must not hold the port: frames arrive whole or not at all.
constexpr int kReceiveTimeoutSeconds = 10;

bool SendStatus(int fd, NtStatus status) {
  unsigned char bytes[4] = {static_cast<unsigned char>(status), static_cast<unsigned char>(status >> 8),
                            static_cast<unsigned char>(status >> 16), static_cast<unsigned char>(status >> 24)};
  return SendAllBytes(fd, std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes)).ok();
}

}  // namespace

Result<std::unique_ptr<FilterPort>> FilterPort::Create(const std::string& path, Callbacks callbacks) {
  std::unique_ptr<FilterPort> port(new FilterPort());
  port->path_ = path;
  port->callbacks_ = std::move(callbacks);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    return Status::Error(win32::kFilenameExcedRange, "port path too long: " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  port->listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (port->listenFd_ < 0) return StatusFromErrno(errno, "socket");
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path.c_str());
  // The socket is created root-only; the peer check below is what admits.
  mode_t previous = umask(0177);
  int rc = bind(port->listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  umask(previous);
  if (rc < 0) return StatusFromErrno(errno, "bind " + path, MissingMeans::kPath);
  chmod(path.c_str(), 0600);
  if (listen(port->listenFd_, 4) < 0) return StatusFromErrno(errno, "listen " + path);
  port->wakeFd_ = eventfd(0, EFD_CLOEXEC);
  if (port->wakeFd_ < 0) return StatusFromErrno(errno, "eventfd");
  port->thread_ = std::thread([raw = port.get()] { raw->Serve(); });
  return port;
}

void FilterPort::Serve() {
  while (true) {
    pollfd fds[3] = {{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}, {clientFd_, POLLIN, 0}};
    int count = clientFd_ >= 0 ? 3 : 2;
    if (poll(fds, static_cast<nfds_t>(count), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;
    // The client's frame or its hang-up first: a client that closed and
    // connected again (as a probe followed by the real connection does) is
    // then seen gone before its new connection is weighed, not refused as a
    // second client.
    if (count == 3 && fds[2].revents) ServeClientFrame();
    if (fds[1].revents & POLLIN) {
      int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        ucred peer{};
        socklen_t length = sizeof peer;
        bool root = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == 0;
        if (!root) {
          SendStatus(fd, ntstatus::kAccessDenied);
          close(fd);
        } else if (clientFd_ >= 0) {
          SendStatus(fd, ntstatus::kConnectionCountLimit);
          close(fd);
        } else {
          timeval timeout{kReceiveTimeoutSeconds, 0};
          setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
          if (SendStatus(fd, ntstatus::kSuccess)) {
            clientFd_ = fd;
            if (callbacks_.connect) callbacks_.connect();
          } else {
            close(fd);
          }
        }
      }
    }
  }
  DropClient();
}

void FilterPort::ServeClientFrame() {
  Result<std::string> headerBytes = ReceiveBytes(clientFd_, 4);
  if (!headerBytes) return DropClient();
  const auto* header = reinterpret_cast<const unsigned char*>(headerBytes->data());
  uint32_t length = header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<uint32_t>(header[3]) << 24);
  if (length > kMaxMessageLength) {
    // The stream cannot be resynchronised past a frame we will not read.
    SendStatus(clientFd_, ntstatus::kInvalidParameter);
    return DropClient();
  }
  Result<std::string> message = ReceiveBytes(clientFd_, length);
  if (!message) return DropClient();
  NtStatus status = callbacks_.message ? callbacks_.message(*message) : ntstatus::kInvalidParameter;
  if (!SendStatus(clientFd_, status)) DropClient();
}

void FilterPort::DropClient() {
  if (clientFd_ < 0) return;
  close(clientFd_);
  clientFd_ = -1;
  if (callbacks_.disconnect) callbacks_.disconnect();
}

void FilterPort::Close() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    if (write(wakeFd_, &one, sizeof one) < 0) {
      // The thread then stays blocked; nothing else can wake it.
    }
    thread_.join();
  }
  if (listenFd_ >= 0) {
    close(listenFd_);
    listenFd_ = -1;
    unlink(path_.c_str());
  }
  if (wakeFd_ >= 0) {
    close(wakeFd_);
    wakeFd_ = -1;
  }
}

FilterPort::~FilterPort() { Close(); }

}  // namespace zov::platform::filter

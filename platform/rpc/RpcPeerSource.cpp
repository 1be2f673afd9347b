/*
 * Reduces a connected socket's peer address to the key the server's connection limits count by;
 * returns "" when the address cannot be read or is neither IPv4 nor IPv6.
 */
#include "platform/rpc/RpcPeerSource.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace zov::platform::rpc {

namespace {

// How many leading bytes of an IPv6 address name its source: a /64.
constexpr size_t kIpv6SourceBytes = 8;

std::string Ipv4Text(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) return "";
  return text;
}

}  // namespace

std::string PeerSource(int fd) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return "";
  if (peer.ss_family == AF_INET) {
    return Ipv4Text(reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr);
  }
  if (peer.ss_family != AF_INET6) return "";
  const in6_addr& address = reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&address)) {
    in_addr v4{};
    // The last 4 bytes of a mapped address hold the IPv4 address.
    std::memcpy(&v4, address.s6_addr + 12, sizeof v4);
    return Ipv4Text(v4);
  }
  in6_addr network{};
  // Only the first 8 bytes are kept in a zeroed address, so 2001:db8:0:1::5 and 2001:db8:0:1::9
  // both give "2001:db8:0:1::/64".
  std::memcpy(network.s6_addr, address.s6_addr, kIpv6SourceBytes);
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET6, &network, text, sizeof text) == nullptr) return "";
  return std::string(text) + "/64";
}

}  // namespace zov::platform::rpc

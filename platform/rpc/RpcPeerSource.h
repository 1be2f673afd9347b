// The source a remote connection comes from, as the server's limits count
// it: one IPv4 address, or one IPv6 /64 network (a single host is usually
// given a whole /64, and could otherwise take a fresh address for every
// connection). An IPv4 address seen through an IPv6 socket counts as that
// IPv4 address.
#pragma once

#include <string>

namespace zov::platform::rpc {

// The source of the connected socket `fd`, as a text that is equal for two
// connections exactly when they count as one source ("" when the peer's
// address cannot be read).
std::string PeerSource(int fd);

}  // namespace zov::platform::rpc

// NetworkNames: whether a text names a computer the way a network address
// may: a host name (RFC 1123 labels) or an IPv4 or IPv6 address literal.
// Names typed by a user are checked with these before they reach a
// connection, a service principal or a remembered list.
//
// Thread-safe: functions of their arguments.
#pragma once

#include <string_view>

namespace zov::platform {

// True for a dotted IPv4 address ("10.0.0.5") or an IPv6 address ("::1",
// "fe80::1"), as the system's address parser reads them.
bool IsIpAddressLiteral(std::string_view text);

// True for a host name: 1 to 253 characters, labels of 1 to 63 ASCII
// letters, digits and '-' separated by single dots, no label beginning or
// ending with '-', and a last label that is not all digits (which would be
// a malformed address).
bool IsHostNameSyntax(std::string_view text);

}  // namespace zov::platform

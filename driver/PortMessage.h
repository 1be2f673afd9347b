// Port messages: how the engine configures the filter. Each message has the
// layout of Common/FilterMessage.h (the reserved bytes are ignored here) and
// is answered with a status only.
//
// Threads: PortMessage is called on the port's thread; it changes the
// driver-wide state, which the callbacks read concurrently.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Common/FilterMessage.h"
#include "driver/DriverData.h"

namespace zov {

// Handles one message: kSuccess for a known command carried out,
// kInvalidParameter for an unknown command or a malformed message (shorter
// than 16 bytes; a text command with an odd length, without room for its
// text or without its NUL, or with anything but zero bytes after its first
// NUL; a text that is not valid UTF-16), which changes
// nothing; kInsufficientResources when a list could not be built (the old list
// stays).
NtStatus PortMessage(DriverData& driver, std::string_view message);

}  // namespace zov

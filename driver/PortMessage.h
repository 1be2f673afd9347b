// Port messages: how the engine configures the filter. Each message is the
// `FilterMessage` layout, little-endian:
//   offset 0, 4 bytes: Command (a PortCommand)
//   offset 4, 4 bytes: reserved (ignored)
//   offset 8, 8 bytes: Value (the size commands)
//   offset 16: Text, UTF-16 with a 16-bit NUL (the text commands)
// and is answered with a status only.
//
// Threads: PortMessage is called on the port's thread; it changes the
// driver-wide state, which the callbacks read concurrently.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "driver/DriverData.h"

namespace zov {

enum class PortCommand : uint32_t {
  SetInclusionFilter = 0xBB000001,
  SetExclusionFilter = 0xBB000002,
  SetVersionedFileTypes = 0xBB000003,
  SetMaxVersionedFileSize = 0xBB000004,
  SetMaxDeletedFileSize = 0xBB000005,
  AddDeniedUserSid = 0xBB000006,
  RemoveDeniedUserSid = 0xBB000007,
};

inline constexpr size_t kFilterMessageTextOffset = 16;

// Handles one message: kSuccess for a known command carried out,
// kInvalidParameter for an unknown command or a malformed message (shorter
// than 16 bytes; a text command with an odd length, without room for its
// text or without its NUL; a text that is not valid UTF-16), which changes
// nothing; kInsufficientResources when a list could not be built (the old list
// stays).
NtStatus PortMessage(DriverData& driver, std::string_view message);

// The bytes of a message, as the engine builds them (reserved bytes zero):
// with a text, 24 + 2(n+1) bytes; without, 24.
std::string BuildFilterMessage(PortCommand command, uint64_t value, const std::u16string* text);

}  // namespace zov

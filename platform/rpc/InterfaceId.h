// An RPC interface's identity: its UUID and version. A plain value, free of
// the runtime, so that the interface table both ends share
// (Common/RpcInterfaces.h) can name its interfaces without linking the
// runtime.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zov::platform::rpc {

// An interface: its UUID (as the 16 bytes of its text form, in order) and
// version.
struct InterfaceId {
  std::array<uint8_t, 16> uuid{};
  uint16_t major = 0;
  uint16_t minor = 0;
  bool operator==(const InterfaceId&) const = default;
};

namespace detail {
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace detail

// The interface of a UUID text "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" and a
// version; a malformed text gives the all-zero UUID.
constexpr InterfaceId MakeInterfaceId(std::string_view uuidText, uint16_t major, uint16_t minor) {
  InterfaceId id;
  id.major = major;
  id.minor = minor;
  std::array<uint8_t, 16> uuid{};
  size_t byte = 0;
  for (size_t i = 0; i < uuidText.size();) {
    if (uuidText[i] == '-') {
      ++i;
      continue;
    }
    if (i + 1 >= uuidText.size() || byte == uuid.size()) return id;
    const int high = detail::HexValue(uuidText[i]);
    const int low = detail::HexValue(uuidText[i + 1]);
    if (high < 0 || low < 0) return id;
    uuid[byte++] = static_cast<uint8_t>(high * 16 + low);
    i += 2;
  }
  if (byte == uuid.size()) id.uuid = uuid;
  return id;
}

}  // namespace zov::platform::rpc

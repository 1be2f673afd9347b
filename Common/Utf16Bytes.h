// The UTF-16LE byte texts the RPC procedures carry (settings and bins XML,
// sub-folder name lists), converted the same way at both ends.
//
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Status.h"

namespace zov {

// `utf8` as UTF-16LE bytes, without a NUL.
std::vector<uint8_t> Utf16Bytes(std::string_view utf8);

// UTF-16LE bytes as UTF-8; 13 for an odd count or a text that cannot be
// read.
Result<std::string> Utf8FromUtf16Bytes(std::span<const uint8_t> bytes);

}  // namespace zov

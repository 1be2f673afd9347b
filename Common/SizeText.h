// Number and byte-size texts for counts and sizes shown by the client and the
// shell extension. The separator is always ",", whatever the locale, so the
// client and the shell show identical texts.
//
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace zov {

// The number in decimal with "," before every group of three digits from the
// right: 1234567 gives "1,234,567", -1234 gives "-1,234".
std::string FormatNumberWithSeparators(int64_t number);

// The byte count as "<n> B" below 1024, else "<n>.<dd> KB", "MB" or "GB" with
// two truncated decimals, where ".00" is left out: 1536 gives "1.50 KB",
// 2048 gives "2 KB", 1023 gives "1,023 B".
std::string FormatByteSize(uint64_t bytes);

}  // namespace zov

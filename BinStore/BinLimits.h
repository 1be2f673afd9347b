// BinLimits: the limits a bin is kept within, read from the volume's
// settings and checked before a reduction uses them.
//
// Settings texts can be anything: a partial settings exchange or a hand-made
// store may leave a limit at 0, negative or not a number at all. Taken as
// they stand, such values would give up every kept version of the volume (a
// version limit of 0, an age of 0 days, a size share of 0 %). So a value
// outside its range is replaced by its default and the replacement is
// logged; every value in range is honoured.
//
// Stateless; any thread. Reads go through CBinSettings (each opens its own
// connection), so a read that fails gives the defaults.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Common/SettingsXML.h"

namespace zov {

// Defaults of the limits.
inline constexpr int32_t kDefaultMaxVersions = 100;
inline constexpr int32_t kDefaultMaxDaysOld = 365;
inline constexpr int32_t kDefaultPercentTotal = 10;
inline constexpr int32_t kDefaultPercentFree = 80;

// The values a limit may take are the settings text's (LimitRange in
// Common/SettingsXML.h): the settings exchange refuses a value outside its
// range and the reduction replaces one by the default, so what the exchange
// accepts is exactly what the reduction applies.

struct BinLimits {
  int32_t maxVersions = kDefaultMaxVersions;
  int32_t maxDaysOld = kDefaultMaxDaysOld;
  // True: the bin may hold percentTotal % of the volume's size; false: it may
  // hold percentFree % of the space that is free or held by the bin.
  bool sizeLimitTotal = true;
  int32_t percentTotal = kDefaultPercentTotal;
  int32_t percentFree = kDefaultPercentFree;
};

// A settings text as a whole decimal number: optional blanks, an optional
// sign and digits, optionally followed by blanks, and nothing else. nullopt
// for any other text ("", "abc", "12x") or a number beyond 32 bits.
std::optional<int32_t> ParseLimitText(std::string_view text);

// The limits of the volume `volumeName` ("Volume{...}"). Absent values are
// their defaults (BinSizeLimit_PercentTotal and _PercentFree default to the
// machine-wide values, themselves "10" and "80"), and are stored as the
// settings store does for every read default. A value that is not a number
// or out of range is its default; that is logged with the volume, the key
// and the text.
BinLimits ReadBinLimits(const std::string& volumeName);

}  // namespace zov

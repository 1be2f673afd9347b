/*
 * Reads the bin limits of one volume from its settings and checks each against its range,
 * replacing bad values with defaults. ParseLimitText turns a text into a number; CheckedLimit adds
 * the range check and logs replacements; ReadBinLimits applies both to every key through one
 * CBinSettings.
 */
#include "BinStore/BinLimits.h"

#include <cctype>
#include <limits>

#include "BinStore/BinSettings.h"
#include "Utils/LogData.h"
#include "platform/Places.h"

namespace zov {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// `text` as a number within `range`, or `fallback` (logged) when it is not a
// number or out of range.
int32_t CheckedLimit(const std::string& volumeName, const char* key, const std::string& text,
                     LimitRange range, int32_t fallback) {
  const std::optional<int32_t> value = ParseLimitText(text);
  // A number outside the range is handled like text that is no number at all: both reach the
  // logged fallback.
  if (value && range.Holds(*value)) return *value;
  ZOV_LOG_ERROR("ReduceBin: (%s) %s is \"%s\", not a number from %d to %d; using %d",
                volumeName.c_str(), key, text.c_str(), range.lowest, range.highest, fallback);
  return fallback;
}

}  // namespace

std::optional<int32_t> ParseLimitText(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && IsBlank(text[at])) ++at;
  bool negative = false;
  // "+" and "-" are consumed alike; only "-" sets negative, so " -7 " yields -7.
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  const size_t digitsStart = at;
  int64_t value = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0) {
    value = value * 10 + (text[at++] - '0');
    // Checked after every digit, so the int64 accumulator stays small and cannot overflow on long
    // digit runs.
    if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  }
  // Text holding only blanks or a lone sign has no digits and is refused.
  if (at == digitsStart) return std::nullopt;
  while (at < text.size() && IsBlank(text[at])) ++at;
  // Anything left after the trailing blanks, as the "x" in "12x", refuses the whole text.
  if (at != text.size()) return std::nullopt;
  return static_cast<int32_t>(negative ? -value : value);
}

BinLimits ReadBinLimits(const std::string& volumeName) {
  CBinSettings settings;
  const std::string volumePath = platform::RawViewPath(volumeName) + "/";
  BinLimits limits;
  limits.maxVersions = CheckedLimit(
      volumeName, kBinSizeLimit_MaxVersions,
      settings.GetVolumeValue(volumePath, kBinSizeLimit_MaxVersions, kBinSizeLimit_MaxVersionsDefault),
      kMaxVersionsRange, kDefaultMaxVersions);
  limits.maxDaysOld = CheckedLimit(volumeName, kBinSizeLimit_MaxDaysOld,
                                   settings.GetVolumeValue(volumePath, kBinSizeLimit_MaxDaysOld, "365"),
                                   kMaxDaysOldRange, kDefaultMaxDaysOld);
  // "Total" in any letter case; every other text selects the share of free
  // plus bin space.
  limits.sizeLimitTotal = settings.IsSizeLimitTotal(volumePath);
  // A percentage of the volume, whose default is the machine-wide value,
  // itself checked first.
  const auto checkedPercent = [&](const char* key, const char* globalDefault, int32_t fallback) {
    // The machine-wide value is checked first, under the name "machine-wide", and its checked
    // result becomes the volume's default text.
    const std::string volumeDefault = std::to_string(CheckedLimit(
        "machine-wide", key, settings.GetGlobalValue(key, globalDefault), kPercentRange, fallback));
    return CheckedLimit(volumeName, key, settings.GetVolumeValue(volumePath, key, volumeDefault),
                        kPercentRange, fallback);
  };
  limits.percentTotal = checkedPercent(kBinSizeLimit_PercentTotal, "10", kDefaultPercentTotal);
  limits.percentFree = checkedPercent(kBinSizeLimit_PercentFree, "80", kDefaultPercentFree);
  return limits;
}

}  // namespace zov

#include "Common/SizeText.h"

namespace zov {
namespace {

std::string GroupedDigits(uint64_t magnitude) {
  std::string digits = std::to_string(magnitude);
  for (size_t at = digits.size(); at > 3;) {
    at -= 3;
    digits.insert(at, 1, ',');
  }
  return digits;
}

// "<whole>.<dd> <unit>" with two truncated decimals, ".00" left out. The
// decimals come from the remainder so that no product can wrap.
std::string InUnit(uint64_t bytes, uint64_t unitBytes, const char* unit) {
  const uint64_t hundredths = bytes % unitBytes * 100 / unitBytes;
  std::string text = GroupedDigits(bytes / unitBytes);
  if (hundredths != 0) {
    text += '.';
    text += static_cast<char>('0' + hundredths / 10);
    text += static_cast<char>('0' + hundredths % 10);
  }
  return text + " " + unit;
}

}  // namespace

std::string FormatNumberWithSeparators(int64_t number) {
  if (number >= 0) return GroupedDigits(static_cast<uint64_t>(number));
  // The magnitude of INT64_MIN does not fit an int64_t, but fits a uint64_t.
  std::string text = "-";
  return text.append(GroupedDigits(0 - static_cast<uint64_t>(number)));
}

std::string FormatByteSize(uint64_t bytes) {
  constexpr uint64_t kKilo = 1024;
  constexpr uint64_t kMega = kKilo * 1024;
  constexpr uint64_t kGiga = kMega * 1024;
  if (bytes < kKilo) return GroupedDigits(bytes) + " B";
  if (bytes < kMega) return InUnit(bytes, kKilo, "KB");
  if (bytes < kGiga) return InUnit(bytes, kMega, "MB");
  return InUnit(bytes, kGiga, "GB");
}

}  // namespace zov

// Sums of sizes that stop at the largest value instead of overflowing.
//
// A catalogue can hold sizes whose sum passes 2^63 (sparse kept files of
// 2^62 bytes are real): SQLite's SUM() then fails with "integer overflow"
// and a plain C++ sum is undefined. Totals are therefore read with TOTAL()
// (a floating-point sum, exact while it stays below 2^53) and turned into an
// integer here, and every sum kept in the program adds through these.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

namespace zov {

// a + b, held at the type's lowest or highest value where it would overflow.
template <typename T>
constexpr T SaturatingAdd(T a, T b) {
  static_assert(std::is_integral_v<T>);
  T sum{};
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  if constexpr (std::is_signed_v<T>) {
    return b < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  } else {
    return std::numeric_limits<T>::max();
  }
}

// A floating-point total (SQLite's TOTAL()) as a 64-bit integer, held at the
// limits; NaN gives 0.
constexpr int64_t SaturatedTotal(double total) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (total != total) return 0;
  if (total >= kTwoTo63) return std::numeric_limits<int64_t>::max();
  if (total < -kTwoTo63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(total);
}

}  // namespace zov

/*
 * Converts between Unix time and file-time ticks using the header's epoch constants.
 * CurrentFileTime passes the system clock through FileTimeFromUnixTime, so it gets the same 0 for
 * instants out of range.
 */
#include "platform/FileTime.h"

#include <chrono>
#include <cstdint>

namespace zov::platform {

uint64_t FileTimeFromUnixTime(int64_t seconds, int64_t nanoseconds) {
  // Beyond this the tick count would not fit.
  constexpr int64_t kLastSeconds = INT64_MAX / kFileTimeTicksPerSecond - kUnixEpochSeconds1601 - 1;
  // Seconds below -kUnixEpochSeconds1601 fall before 1601, and the upper bound keeps the
  // multiplication from overflowing int64.
  if (seconds < -kUnixEpochSeconds1601 || seconds > kLastSeconds) return 0;
  const int64_t ticks =
      (seconds + kUnixEpochSeconds1601) * kFileTimeTicksPerSecond + nanoseconds / 100;
  return ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
}

UnixTime UnixTimeFromFileTime(uint64_t fileTime) {
  const int64_t ticks = fileTime >= kUnixEpochFileTime
                            ? static_cast<int64_t>(fileTime - kUnixEpochFileTime)
                            : -static_cast<int64_t>(kUnixEpochFileTime - fileTime);
  // Division truncates toward zero, so a negative remainder is folded back. For one tick before
  // the Unix epoch, ticks is -1, giving seconds 0 and remainder -1, corrected to seconds -1 and
  // 999999900 ns.
  int64_t seconds = ticks / kFileTimeTicksPerSecond;
  int64_t remainder = ticks % kFileTimeTicksPerSecond;
  if (remainder < 0) {
    remainder += kFileTimeTicksPerSecond;
    --seconds;
  }
  return {seconds, remainder * 100};
}

uint64_t CurrentFileTime() {
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count();
  return FileTimeFromUnixTime(nanoseconds / 1000000000, nanoseconds % 1000000000);
}

}  // namespace zov::platform

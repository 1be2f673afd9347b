// FileTime: instants as the system's records and wire formats carry them, a
// count of 100-ns ticks since 1601-01-01 00:00:00 UTC, and their conversion
// to and from Unix time (seconds and nanoseconds since 1970, UTC). The one
// place that knows the distance between the two epochs.
//
// Thread-safe: functions of their arguments and the system clock.
#pragma once

#include <cstdint>

namespace zov::platform {

// 100-ns ticks in one second.
inline constexpr int64_t kFileTimeTicksPerSecond = 10000000;
// Seconds from 1601-01-01 to 1970-01-01.
inline constexpr int64_t kUnixEpochSeconds1601 = 11644473600;
// The file time of 1970-01-01 00:00:00 UTC.
inline constexpr uint64_t kUnixEpochFileTime =
    static_cast<uint64_t>(kUnixEpochSeconds1601) * kFileTimeTicksPerSecond;

// The file time of a Unix time; 0 for instants before 1601 and for instants
// whose tick count does not fit.
uint64_t FileTimeFromUnixTime(int64_t seconds, int64_t nanoseconds);

// A Unix time (seconds and nanoseconds since 1970, UTC) of a file time.
struct UnixTime {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;  // 0..999999999
};
UnixTime UnixTimeFromFileTime(uint64_t fileTime);

// The system clock's time now, as a file time.
uint64_t CurrentFileTime();

}  // namespace zov::platform

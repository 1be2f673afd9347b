// LocalTime and thread ids: the wall clock in the machine's time zone with
// milliseconds, and the kernel's id of the calling thread, as the log lines
// show them; and the zone's offset from UTC at any instant.
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <ctime>

namespace zov::platform {

struct LocalTime {
  std::tm calendar{};   // tm_year is years since 1900, tm_mon 0..11
  int millisecond = 0;  // 0..999
};

// The current local time.
LocalTime CurrentLocalTime();

// Seconds east of UTC that the machine's time zone (TZ) reads at the
// instant `unixSeconds` (seconds since 1970, UTC); 0 when the instant is
// beyond what the system converts.
int64_t UtcOffsetAt(int64_t unixSeconds);

// The kernel's id of the calling thread (what `ps -L` shows).
int32_t CurrentThreadId();

}  // namespace zov::platform

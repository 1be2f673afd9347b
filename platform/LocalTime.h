// LocalTime and thread ids: the wall clock in the machine's time zone with
// milliseconds, and the kernel's id of the calling thread, as the log lines
// show them.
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

// The kernel's id of the calling thread (what `ps -L` shows).
int32_t CurrentThreadId();

}  // namespace zov::platform

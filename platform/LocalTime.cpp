/*
 * Reads the real-time clock and converts through localtime_r, which fills the caller's struct
 * instead of a shared buffer.
 */
#include "platform/LocalTime.h"

#include <unistd.h>

namespace zov::platform {

LocalTime CurrentLocalTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  LocalTime local;
  localtime_r(&now.tv_sec, &local.calendar);
  local.millisecond = static_cast<int>(now.tv_nsec / 1000000);
  return local;
}

int64_t UtcOffsetAt(int64_t unixSeconds) {
  const auto instant = static_cast<time_t>(unixSeconds);
  std::tm local{};
  if (localtime_r(&instant, &local) == nullptr) return 0;
  // tm_gmtoff is the zone's offset in force at that instant, including any daylight-saving shift.
  return local.tm_gmtoff;
}

int32_t CurrentThreadId() { return static_cast<int32_t>(gettid()); }

}  // namespace zov::platform

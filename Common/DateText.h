// Date text: the form in which every delete time is stored, compared and sent,
// "%04d-%02d-%02d %02d:%02d:%02d.%03d" in UTC, always 23 characters
// (2015-03-07 18:04:59.020). Every field has a fixed width, so comparing two
// date texts as strings orders them in time; the catalogue's conditions and its
// MAX and MIN rely on this.
//
// A FILETIME is a count of 100-ns ticks since 1601-01-01 00:00:00 UTC. The
// conversions are plain calendar arithmetic: no time zone, no system call.
// Only years 1601 to 9999 have a date text, so that the width never changes.
//
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/FileTime.h"

namespace zov {

// Length of every date text.
inline constexpr size_t kDateTextLength = 23;

// 100-ns ticks in one day.
inline constexpr int64_t kFileTimeTicksPerDay = 864000000000;

// The date text of `fileTime`; empty when it lies after 9999-12-31 23:59:59.999.
// Ticks below a millisecond are dropped.
std::string FileTimeText(uint64_t fileTime);

// The FILETIME of a date text; 0 when the text is not exactly 23 characters,
// a field is not all digits (4/2/2/2/2/2/3 digits at 0/5/8/11/14/17/20), or a
// field is out of range (year 1601..9999, a real calendar day, h<24, m<60,
// s<60, ms<1000). The characters at 4, 7, 10, 13, 16 and 19 are separators
// and may be anything.
uint64_t ParseFileTimeText(std::string_view text);

// FILETIME to and from Unix time (seconds and nanoseconds since 1970, UTC)
// are the platform layer's (platform/FileTime.h).
using platform::FileTimeFromUnixTime;
using platform::UnixTime;
using platform::UnixTimeFromFileTime;

}  // namespace zov

// HostTrace: the filter host's trace lines, written by its layer over FUSE
// and (through DbgPrint) by the driver's logic. They go to standard error,
// which the service manager hands to the journal.
//
// Any thread.
#pragma once

#include <cstdarg>

namespace zov::platform::filter {

// printf-style; one line per call (add the "\n" yourself).
void HostTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void HostTraceV(const char* format, va_list arguments) __attribute__((format(printf, 1, 0)));

}  // namespace zov::platform::filter

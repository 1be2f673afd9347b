/*
 * Prints printf-style trace text to standard error; HostTrace gathers its arguments and hands them
 * to HostTraceV.
 */
#include "platform/filter/HostTrace.h"

#include <cstdio>

namespace zov::platform::filter {

void HostTrace(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  HostTraceV(format, arguments);
  va_end(arguments);
}

void HostTraceV(const char* format, va_list arguments) { std::vfprintf(stderr, format, arguments); }

}  // namespace zov::platform::filter

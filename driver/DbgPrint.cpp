/*
 * Passes the format and its arguments on as a va_list to HostTraceV, which does the formatting and
 * writing.
 */
#include "driver/DbgPrint.h"

#include <cstdarg>

#include "platform/filter/HostTrace.h"

namespace zov {

void DbgPrint(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  platform::filter::HostTraceV(format, arguments);
  va_end(arguments);
}

}  // namespace zov

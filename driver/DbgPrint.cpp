#include "driver/DbgPrint.h"

#include <cstdarg>
#include <cstdio>

namespace zov {

void DbgPrint(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
}

}  // namespace zov

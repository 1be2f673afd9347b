// DbgPrint: the driver's trace lines, written as the filter host's own
// (platform/filter/HostTrace.h).
#pragma once

#include <string>
#include <string_view>

#include "platform/Text.h"

namespace zov {

// printf-style; one line per call (add the "\n" yourself).
void DbgPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A name as it may appear in a trace line: users choose names, so control
// characters (a newline would start a forged line) and the backslash are
// written as "\xNN" escapes; every other byte stays as it is.
inline std::string LoggedName(std::string_view name) { return platform::EscapeControlCharacters(name); }

}  // namespace zov

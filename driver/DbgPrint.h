// DbgPrint: the filter host's trace lines. They go to standard error, which
// the service manager hands to the journal.
#pragma once

namespace zov {

// printf-style; one line per call (add the "\n" yourself).
void DbgPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zov

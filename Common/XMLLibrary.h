// The XML library's one-time set-up, shared by the XML reader and writer.
// Thread-safe: any thread may call it any number of times.
#pragma once

namespace zov {

// Sets up the XML library once per process, before the first reader or
// writer is made.
void EnsureXmlLibrary();

}  // namespace zov

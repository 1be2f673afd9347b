// Random: bytes from the kernel's random source, for ids that must not
// repeat or be guessed.
//
// Thread-safe.
#pragma once

#include <cstddef>

#include "platform/Status.h"

namespace zov::platform {

// Fills `size` bytes at `buffer`; waits until the source is ready at boot.
Status FillRandomBytes(void* buffer, size_t size);

}  // namespace zov::platform

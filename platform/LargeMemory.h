// Large memory blocks (the tens of megabytes of a long listing's reply and
// of its items): backed by transparent huge pages where the kernel gives
// them on request, so that first touching a block takes one page fault per
// 2 MiB instead of one per 4 KiB. Faults are what fresh memory costs most,
// above all in virtual machines.
//
// The advice is only a hint: where huge pages are off or the call fails,
// the memory works as usual. It must be given before the block's pages are
// first touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zov::platform {

// Blocks from this size on are worth the advice.
inline constexpr size_t kLargeMemoryBytes = size_t{4} << 20;

// Advises huge pages for the whole 2 MiB pages inside [data, data + bytes)
// when bytes is at least kLargeMemoryBytes; smaller ranges are left alone.
void AdviseHugePages(void* data, size_t bytes);

// Makes `buffer`'s capacity at least `capacity` bytes, keeping its bytes.
// New storage of a large buffer is advised before anything is copied into
// it.
void ReserveBytes(std::vector<uint8_t>& buffer, size_t capacity);

}  // namespace zov::platform

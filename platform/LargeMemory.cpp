/*
 * Shrinks a range inward to whole 2 MiB pages before giving the huge-page hint. Large byte vectors
 * are grown into fresh storage, so the hint lands before any copy touches those pages.
 */
#include "platform/LargeMemory.h"

#include <sys/mman.h>

namespace zov::platform {

namespace {

constexpr uintptr_t kHugePageBytes = uintptr_t{2} << 20;

}  // namespace

void AdviseHugePages(void* data, size_t bytes) {
  if (data == nullptr || bytes < kLargeMemoryBytes) return;
  const auto start = reinterpret_cast<uintptr_t>(data);
  // For example, start 0x1000 with 5 MiB gives first 0x200000 and end 0x400000, which is exactly
  // one huge page.
  const uintptr_t first = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const uintptr_t end = (start + bytes) & ~(kHugePageBytes - 1);
  if (end <= first) return;
  // A hint only: without huge pages the range keeps ordinary pages.
  (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

void ReserveBytes(std::vector<uint8_t>& buffer, size_t capacity) {
  if (capacity <= buffer.capacity()) return;
  if (capacity < kLargeMemoryBytes) {
    buffer.reserve(capacity);
    return;
  }
  std::vector<uint8_t> grown;
  grown.reserve(capacity);
  AdviseHugePages(grown.data(), capacity);
  grown.assign(buffer.begin(), buffer.end());
  buffer.swap(grown);
}

}  // namespace zov::platform

// Sending a selection of kept items to the service in batches: restore and
// remove send at most 1000 items per call.
//
// Any thread: the sending runs on a worker under a progress dialog.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "Common/BinItemList.h"
#include "shell/VersionLookup.h"

namespace zov::shell {

inline constexpr size_t kItemsPerCall = 1000;
inline constexpr size_t kItemsPerProgressLine = 100;

struct BatchOutcome {
  uint32_t status = 0;   // 0, or the first failed call's status
  size_t sent = 0;       // items in the calls that succeeded
  bool cancelled = false;
};

// Walks `items`, reporting `progress(i, total)` at every 100th item, and
// sends each full batch of 1000 with `send`; after each call the walk stops
// when `cancelled()` is true (the items not yet sent stay where they are).
// The rest is sent at the end. The first call that fails ends the walk.
BatchOutcome SendInBatches(const std::vector<SharedItem>& items,
                           const std::function<uint32_t(const CBinItemList&)>& send,
                           const std::function<bool()>& cancelled,
                           const std::function<void(size_t index, size_t total)>& progress);

}  // namespace zov::shell

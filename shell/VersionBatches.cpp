/*
 * Splits a selection of kept items into calls of at most kItemsPerCall items, counting in `sent`
 * only the items of calls that returned 0. Cancellation is checked only between calls, so the call
 * in progress always finishes. For example, 2500 items give progress reports at 0, 100, …, 2400,
 * calls at i = 1000 and i = 2000, and a last call of 500 items after the loop.
 */
#include "shell/VersionBatches.h"

namespace zov::shell {

BatchOutcome SendInBatches(const std::vector<SharedItem>& items,
                           const std::function<uint32_t(const CBinItemList&)>& send,
                           const std::function<bool()>& cancelled,
                           const std::function<void(size_t index, size_t total)>& progress) {
  BatchOutcome outcome;
  CBinItemList batch;
  const auto sendBatch = [&] {
    if (batch.empty()) return true;
    outcome.status = send(batch);
    if (outcome.status != 0) return false;
    outcome.sent += batch.size();
    batch.Clear();
    return true;
  };
  for (size_t i = 0; i < items.size(); ++i) {
    if (i % kItemsPerProgressLine == 0) progress(i, items.size());
    // The batch is full only when the next item would be its 1001st, so no call ever carries more
    // than kItemsPerCall items.
    if (i > 0 && i % kItemsPerCall == 0) {
      if (!sendBatch()) return outcome;
      if (cancelled()) {
        outcome.cancelled = true;
        return outcome;
      }
    }
    batch.Add(*items[i]);
  }
  (void)sendBatch();
  return outcome;
}

}  // namespace zov::shell

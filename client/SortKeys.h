// Sort keys of list columns: one number per row, so that sorting a column
// compares two numbers instead of two texts or two dates. Lists build them
// once per column when first sorted by it, and drop them with their rows.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

namespace zov::client {

// Dense ranks of `count` texts (`textOf(i)` is the i-th) in case-blind order:
// texts equal but for case share a rank, and a lower rank means an earlier
// text in the order of QString::compare(..., Qt::CaseInsensitive).
std::vector<int64_t> CaseBlindRanks(int count, const std::function<const QString&(int)>& textOf);

}  // namespace zov::client

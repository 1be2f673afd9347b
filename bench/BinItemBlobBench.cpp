// Item list wire buffers: building and reading the buffer of a large listing,
// as the list procedure does for every page of a folder.
#include <benchmark/benchmark.h>

#include <string>

#include "Common/BinItemList.h"

namespace {

// Builds `count` items whose unique ids differ: i = 0 gives "{16777216}", i = 1 gives
// "{16777217}". Only the names, sizes and ids vary between items.
zov::CBinItemList MakeList(int count) {
  zov::CBinItemList list;
  for (int i = 0; i < count; ++i) {
    list.Add(zov::CBinListItem(std::string("{").append(std::to_string(0x1000000 + i)).append("}"),
                               std::string("report ").append(std::to_string(i)).append(" caf\xC3\xA9.docx"),
                               "2024-02-29 12:34:56.789", 123456 + i, "/home/ann/Documents/2024/",
                               "/usr/bin/libreoffice", "S-1-22-1-1000", "ann", "host",
                               "Ann Example", "O:S-1-22-1-1000G:S-1-22-2-1000D:(A;;FA;;;S-1-22-1-1000)",
                               ""));
  }
  return list;
}

void BM_ToBlob(benchmark::State& state) {
  const zov::CBinItemList list = MakeList(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    zov::Result<zov::WireBytes> blob = list.ToBlob();
    // Every call serialises the same list, so the size from the last pass stands for every pass.
    bytes = blob->size();
    benchmark::DoNotOptimize(blob);
  }
  // Items per second come from iterations times items, for example 50 iterations of 10000 give
  // 500000 items.
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ToBlob)->Arg(10000);

void BM_FromBlob(benchmark::State& state) {
  // The buffer is built once, outside the timed loop, so only reading is measured.
  const zov::WireBytes blob = MakeList(static_cast<int>(state.range(0))).ToBlob().value();
  for (auto _ : state) {
    // A fresh list in each pass, so no pass reads into items left by the one before.
    zov::CBinItemList list;
    benchmark::DoNotOptimize(list.FromBlob(blob, zov::DamagedBlob::kRejectAll));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blob.size()));
}
BENCHMARK(BM_FromBlob)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();

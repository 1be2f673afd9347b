// One reduction pass (version limit, age limit, totals, size limit, empty
// folders) over a catalogue of 2,000,000 rows in 50,000 folders, whose size
// limit makes it give up about 5 % of them. The stored copies are not
// created: each one given up is found missing, which the pass counts as
// freed, so the figure is the catalogue's part of the work.
//
// Goal: at most 3 s for the pass, median of five runs. Measured (Release,
// shared 8-core VM, nothing else running, load 1.4-5.8 falling after a test
// run, 2026-12-14): 2.47-3.43 s wall (median 2.63 s), 1.99-2.88 s CPU
// (median 2.10 s); ten runs before the last change below: median 2.93 s.
// The same day before the changes of that day: 3.0-4.4 s (median 3.98 s).
// What those changes took off, per step (wall): the disk writes of the log
// and of the checkpoint started every 8 MB on a thread of their own (the
// checkpoint 0.95-1.0 s -> 0.56-0.69 s, most of it no longer waiting for
// its sync); the totals read on a second connection while the version limit
// reads the folder index (0.19-0.28 s); the 175 MB log's blocks freed on a
// thread of their own at the close (0.1 s of discards); connections without
// SQLite's per-call locking (the rows read a column per call). Per step now:
// settings 15-30 ms, version limit with the totals beside it 0.25-0.35 s,
// reading the rows and giving up their copies 0.23-0.38 s, the deleting
// statements 1.26-1.75 s (the widest spread: the same code on the same
// catalogue), their commit 0.1 s, the checkpoint 0.56-0.69 s.
// Reading the folder index in two halves at once made the pass slower
// (reads of one file from three threads at once scale badly on this VM), as
// did starting the disk writes on the writing thread itself (some 15 ms per
// 8 MB handed to the virtual disk).
// Deleting the 105,000 rows changes some 42,500 pages (the unique-name and
// folder indexes are scattered). SQLite writes pages to the log before the
// commit in the order they were first changed, so pages of the unique-name
// index go out and come back again: some 36,000 pages written again and
// 26,000 read back, which a 16 MB cache keeps to that (12-24 MB caches write
// the same, smaller ones more). With the file layer the benchmark's process
// makes half the reads and writes (243,000 instead of 506,000).
// What did not pay on this VM, where a fresh page of memory costs 6-17 us: a
// cache large enough to hold every changed page (each written once, but the
// faults cost what the writes saved), even with its memory faulted in 2 MB
// pages beforehand and given to SQLite as page memory; secure_delete=FAST
// (within the noise); memory-mapped reads; 32 or 64 MB of cache for the
// deletions instead of 16 (within the noise).
#include <SQLiteCpp/Database.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>

#include "BinStore/BinList.h"
#include "platform/Places.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kRows = 2000000;
constexpr int64_t kFolders = 50000;
constexpr int64_t kFileSize = 1000;

const std::string kVolume = "Volume{0000b000-0000-4000-8000-000000000001}";

// A temporary system root holding one covered volume with a bin, and a
// generated catalogue in that bin. Removed at destruction.
class GeneratedBin {
 public:
  GeneratedBin() {
    std::string pattern = (fs::temp_directory_path() / "zov-reduction-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    root_ = fs::canonical(pattern).string();
    setenv("ZOV_ROOT", root_.c_str(), 1);
    fs::create_directories(zov::platform::RawViewPath(kVolume) + "/" +
                           std::string(zov::kBinFolderName));
    std::string catalogue;
    {
      zov::CBinList list(kVolume, "");  // creates the schema
      catalogue = list.GetDatabasePath();
    }
    SQLite::Database db(catalogue, SQLite::OPEN_READWRITE);
    db.exec("BEGIN;");
    db.exec("INSERT INTO Processes (ProcessID, ProcessName) VALUES (1, '/usr/bin/rm');");
    db.exec("INSERT INTO Users (UserID, UserSID, UserName, UserDomain, UserDisplay) "
            "VALUES (1, 'S-1-22-1-1000', 'alice', 'host', 'Alice');");
    db.exec("INSERT INTO FileSecurity (FileSecurityID, SDDL) VALUES (1, 'D:(A;;FR;;;WD)');");
    db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(kFolders) +
            ") INSERT INTO ParentFolders (ParentFolderID, ParentFolder) "
            "SELECT i, '/home/user' || (i % 200) || '/folder' || i || '/' FROM n;");
    // Rows come in the order the intake writes them, oldest first, over 300
    // days; object ids are scattered; up to eight versions per name.
    db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(kRows) +
            ") INSERT INTO BinFiles (UniqueName, FileName, DeleteTime, FileSize, ParentFolderID, "
            "UserID, ProcessID, FileSecurityID) SELECT printf('{%016x}', (i * 2654435761) % 4294967296), "
            "'file' || ((i / " + std::to_string(kFolders) + ") % 8) || '.txt', "
            "strftime('%Y-%m-%d %H:%M:%f', 'now', '-' || ((" + std::to_string(kRows) +
            " - i) * 13) || ' seconds'), " + std::to_string(kFileSize) +
            ", 1 + (i % " + std::to_string(kFolders) + "), 1, 1, 1 FROM n;");
    db.exec("COMMIT;");
  }
  ~GeneratedBin() {
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }
  GeneratedBin(const GeneratedBin&) = delete;
  GeneratedBin& operator=(const GeneratedBin&) = delete;

 private:
  std::string root_;
};

void BM_ReductionPass(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    GeneratedBin bin;
    // The bin holds 2 GB; 10 % of a 19 GB volume is 1.9 GB, so the pass
    // gives up (2.0 - 1.9) x 1.05 GB: 105,000 copies.
    const uint64_t total = 19000000000ull;
    const zov::CBinList::DiskSpaceSource space =
        [total](const std::string&) -> zov::Result<zov::platform::VolumeSpace> {
      zov::platform::VolumeSpace figures;
      figures.totalBytes = total;
      figures.freeBytes = total / 2;
      figures.freeBytesToCaller = total / 2;
      return figures;
    };
    uint64_t before = 0;
    uint64_t count = 0;
    zov::CBinList(kVolume, "").GetLocalFileTotals(before, count);
    const std::atomic<bool> running{true};
    state.ResumeTiming();

    zov::CBinList(kVolume, "").ReduceBin(running, space);

    state.PauseTiming();
    uint64_t after = 0;
    zov::CBinList(kVolume, "").GetLocalFileTotals(after, count);
    state.counters["copies_given_up"] = static_cast<double>((before - after) / kFileSize);
    state.counters["rows_left"] = static_cast<double>(count);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ReductionPass)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

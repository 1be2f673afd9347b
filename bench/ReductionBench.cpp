// One reduction pass (version limit, age limit, totals, size limit, empty
// folders) over a catalogue of 2,000,000 rows in 50,000 folders, whose size
// limit makes it give up about 5 % of them. The stored copies are not
// created: each one given up is found missing, which the pass counts as
// freed, so the figure is the catalogue's part of the work.
//
// Goal: at most 3 s for the pass, median of five runs. Measured (Release,
// shared 8-core VM under load 3-5.6): 3.3-4.7 s wall (median 4.2 s), 2.6-3.8
// s CPU (median 3.4 s). Run alternately with the code before the catalogue
// file layer on one catalogue: median 4.2 s wall and 3.3 s CPU against 5.2 s
// and 4.2 s. Per step, in CPU time: version limit 0.25-0.5 s, totals
// 0.15-0.3 s, reading the rows and giving up their copies 0.3 s, the
// deleting statements 1.4-1.8 s, their commit 0.1-0.15 s, the checkpoint
// 0.35-0.5 s plus its two syncs (some 0.15 s for the log and 0.35 s for the
// catalogue) and the removal of the 175 MB log at the close (0.09 s).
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
// (within the noise); memory-mapped reads; reading the scans in parallel.
#include <SQLiteCpp/Database.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>

#include "Common/BinList.h"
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

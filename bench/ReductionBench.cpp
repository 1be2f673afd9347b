// One reduction pass (version limit, age limit, totals, size limit, empty
// folders) over a catalogue of 2,000,000 rows in 50,000 folders, whose size
// limit makes it give up about 5 % of them. The stored copies are not
// created: each one given up is found missing, which the pass counts as
// freed, so the figure is the catalogue's part of the work.
//
// Goal: at most 3 s for the pass, median of five runs. Measured (Release,
// shared 8-core VM under load 13-16, this code and the one before it run
// alternately): 5.0-6.5 s wall, 3.4-5.1 s CPU (median 3.8 s), where deleting
// the rows in age order with SQLite's default 2 MB cache took 5.3-8.1 s
// wall, 3.9-6.0 s CPU (median 5.0 s; 4.25 s wall, 3.4 s CPU on a nearly
// quiet machine). The version limit takes 0.3-0.5 s, the totals 0.25-0.45 s,
// the size limit the rest: deleting the 105,000 rows changes some 42,000
// pages (the unique-name index is scattered whatever the order), written
// once to the log and once by the checkpoint, whose two syncs wait 0.6 s.
// Deleting in folder order with a 16 MB cache cut its system calls by a
// third (some 560,000 to 380,000: page reads, and pages the small cache
// wrote to the log again and again). What did not pay on this VM, where a fresh page of
// memory costs more than reading a page again: caches large enough to hold
// every changed page, memory-mapped reads, and reading the scans in
// parallel parts (no shorter, and more CPU).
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

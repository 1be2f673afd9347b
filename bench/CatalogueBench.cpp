// Catalogue queries at scale: a catalogue of 2,000,000 kept files in 50,000
// folders (200 users, 100 programs, 500 descriptors) is built in a temporary
// root, then one folder listing, one name search over the whole volume and
// one folder summary are timed.
//
// Goals: a folder listing within 10 ms, a name search within 0.5 s.
// Run a release build: bin/CatalogueBench (building the catalogue takes a
// minute or so; the temporary root is removed at the end).
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "BinStore/BinList.h"
#include "Common/DateText.h"
#include "platform/Places.h"

namespace {

constexpr int kUsers = 200;
constexpr int kFoldersPerUser = 250;
constexpr int kFilesPerFolder = 40;
constexpr int kProcesses = 100;
constexpr int kDescriptors = 500;
constexpr const char* kVolume = "Volume{0000b000-0000-4000-8000-000000000001}";

std::string g_root;

std::string FolderText(int user, int folder) {
  char text[96];
  std::snprintf(text, sizeof text, "/home/user%03d/project%02d/dir%02d/", user, folder / 25,
                folder % 25);
  return text;
}

// Fills the catalogue with plain SQL in one transaction: the rows the
// intake would write, without its per-row look-ups, so that the setup takes
// a minute instead of a quarter of an hour.
void BuildCatalogue() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zov-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  g_root = std::filesystem::canonical(pattern).string();
  setenv("ZOV_ROOT", g_root.c_str(), 1);
  std::filesystem::create_directories(zov::platform::RawViewPath(kVolume) + "/" +
                                      std::string(zov::kBinFolderName));

  zov::CBinList list(kVolume, "");  // creates the schema
  SQLite::Database db(list.GetDatabasePath(), SQLite::OPEN_READWRITE);
  SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
  {
    SQLite::Statement process(db, "INSERT INTO Processes VALUES (?1, ?2)");
    for (int p = 1; p <= kProcesses; ++p) {
      process.bind(1, p);
      process.bind(2, "/usr/bin/program" + std::to_string(p));
      process.exec();
      process.reset();
    }
    SQLite::Statement user(db, "INSERT INTO Users VALUES (?1, ?2, ?3, 'host', ?4)");
    for (int u = 1; u <= kUsers; ++u) {
      user.bind(1, u);
      user.bind(2, "S-1-22-1-" + std::to_string(1000 + u));
      user.bind(3, "user" + std::to_string(u));
      user.bind(4, "User Number " + std::to_string(u));
      user.exec();
      user.reset();
    }
    SQLite::Statement security(db, "INSERT INTO FileSecurity VALUES (?1, ?2)");
    for (int d = 1; d <= kDescriptors; ++d) {
      security.bind(1, d);
      security.bind(2, "O:S-1-22-1-" + std::to_string(1000 + d % kUsers) +
                           "G:S-1-22-2-100D:(A;;FA;;;S-1-22-1-" +
                           std::to_string(1000 + d % kUsers) + ")(A;;FR;;;S-1-22-2-" +
                           std::to_string(d) + ")");
      security.exec();
      security.reset();
    }
    SQLite::Statement folder(db, "INSERT INTO ParentFolders VALUES (?1, ?2)");
    SQLite::Statement file(db, "INSERT INTO BinFiles VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, NULL)");
    const char* extensions[] = {".doc", ".txt", ".pdf", ".jpg", ".odt", ".c", ".h", ".png"};
    std::mt19937 random(7);
    const uint64_t start = zov::ParseFileTimeText("2023-01-01 00:00:00.000");
    int64_t row = 0;
    for (int u = 0; u < kUsers; ++u) {
      for (int f = 0; f < kFoldersPerUser; ++f) {
        const int folderId = u * kFoldersPerUser + f + 1;
        folder.bind(1, folderId);
        folder.bind(2, FolderText(u, f));
        folder.exec();
        folder.reset();
        for (int i = 0; i < kFilesPerFolder; ++i, ++row) {
          char unique[32];
          std::snprintf(unique, sizeof unique, "{%llx}", static_cast<unsigned long long>(row + 1));
          // One file in 10,000 is a "budget" sheet: the rare name searched for.
          const std::string name =
              row % 10000 == 0 ? "budget-" + std::to_string(row) + ".xlsx"
                               : "file" + std::to_string(i % 25) + extensions[i % 8];
          file.bind(1, unique);
          file.bind(2, name);
          file.bind(3, zov::FileTimeText(start + (random() % 365) * zov::kFileTimeTicksPerDay +
                                         random() % 864000000));
          file.bind(4, static_cast<int64_t>(random() % 10000000));
          file.bind(5, folderId);
          file.bind(6, static_cast<int>(u + 1));
          file.bind(7, static_cast<int>(random() % kProcesses + 1));
          file.bind(8, static_cast<int>(random() % kDescriptors + 1));
          file.exec();
          file.reset();
        }
      }
    }
  }
  transaction.commit();
  db.exec("ANALYZE;");
}

void FolderListing(benchmark::State& state) {
  std::mt19937 random(11);
  size_t rows = 0;
  for (auto _ : state) {
    zov::CBinList list(kVolume, "");
    zov::CBinItemList items;
    const std::string folder = FolderText(random() % kUsers, random() % kFoldersPerUser);
    if (!list.GetItemsFromPath(folder, items, false, nullptr).ok()) state.SkipWithError("failed");
    rows = items.size();
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(FolderListing)->Unit(benchmark::kMillisecond);

void NameSearch(benchmark::State& state) {
  size_t rows = 0;
  for (auto _ : state) {
    zov::CBinList list(kVolume, "");
    zov::CBinItemList items;
    if (!list.GetItemsFromSearch("/", "FileName:budget*|", items, nullptr).ok()) {
      state.SkipWithError("failed");
    }
    rows = items.size();
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(NameSearch)->Unit(benchmark::kMillisecond);

// The summary a privileged caller gets of one user's tree (10,000 items).
void UserTreeSummary(benchmark::State& state) {
  int64_t files = 0;
  const zov::platform::CallerIdentity root;
  for (auto _ : state) {
    zov::CBinList list(kVolume, "");
    zov::BinFolderSummary summary;
    if (!list.GetBinListProperties("/home/user007/", std::nullopt, summary, &root).ok()) {
      state.SkipWithError("failed");
    }
    files = summary.FileCount;
  }
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(UserTreeSummary)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  BuildCatalogue();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(g_root, ignored);
  return 0;
}

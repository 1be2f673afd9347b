/*
 * Tests the bin settings store against a temporary system root: each test makes the machine-wide
 * data folder and one volume's bin folder, drives CBinSettings, then reads the SQLite tables
 * directly to see what was stored. The cases cover defaults written back on first read,
 * text-to-number and flag parsing, typed writers, quoting, duplicate rows, unusable or foreign
 * stores, a damaged file and concurrent writers. RowsOf gives a view of a store that does not go
 * through CBinSettings, and Edit plays an administrator's direct change. Each test gets a fresh
 * TempRoot through the fixture, and TearDown stops the logger that one test starts.
 */
#include "BinStore/BinSettings.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "Utils/Logger.h"
#include "platform/Places.h"
#include "tests/fixtures/TempRoot.h"
#include "tests/fixtures/WaitFor.h"

namespace zov {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::pair<std::string, std::string>>;

// A volume name in lower case; its upper-case twin is expected to be refused, so the case of this
// text matters.
constexpr char kVolume[] = "Volume{0123abcd-89ab-cdef-0123-456789abcdef}";

// Every name below `root`, to show that nothing was created.
std::set<std::string> TreeOf(const fs::path& root) {
  // A sorted set of full paths, so two snapshots compare equal only when no entry was added or
  // removed.
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) names.insert(entry.path());
  return names;
}

// A whole system root in a temporary folder: the machine-wide store's folder
// and one volume's raw view with its bin folder.
class BinSettingsTest : public ::testing::Test {
 protected:
  // Builds the data folder and the bin folder before each test; a failed ASSERT here ends the test
  // before its body runs.
  void SetUp() override {
    ASSERT_FALSE(temp_.Top().empty());
    root_ = temp_.Top();
    fs::create_directories(platform::DataFolder());
    // The path form with a trailing slash is what getters such as GetMaxDaysOld take, while
    // SetVolumeValue and GetVolumeValueByGuidName take the bare name; the "a path" case expects
    // the path to fail where a name is wanted.
    volumeGuidPath_ = platform::RawViewPath(kVolume) + "/";
    binFolder_ = volumeGuidPath_ + kBinFolderName;
    fs::create_directories(binFolder_);
    // Only the owner may write the bin folder, since a later test shows that a store folder anyone
    // can write is refused.
    fs::permissions(binFolder_, fs::perms(0700));
  }
  // Stops the logger that UnusableStoresGiveDefaultsAndFailedWritesAreLogged starts, so its log
  // does not span later tests.
  void TearDown() override { StopLogger(); }

  // Public, so that the case tables below can reach them.
 public:
  std::string VolumeStore() const { return binFolder_ + "/SLV.cfg"; }
  std::string GlobalStore() const { return platform::GlobalSettingsFile(); }

  // The rows of a store's table in insertion order; empty without the file.
  static Rows RowsOf(const std::string& path, const char* table) {
    // Empty rows stand both for an empty table and for a store that was never created, so an
    // expected {} also checks that nothing was made.
    Rows rows;
    if (!fs::exists(path)) return rows;
    SQLite::Database db(path, SQLite::OPEN_READONLY);
    if (!db.tableExists(table)) return rows;
    // Ordering by rowid gives insertion order, which makes duplicate rows and the order of writes
    // visible.
    SQLite::Statement select(db, std::string("SELECT Name, Value FROM ") + table + " ORDER BY rowid");
    while (select.executeStep()) rows.emplace_back(select.getColumn(0).getString(), select.getColumn(1).getString());
    return rows;
  }
  Rows VolumeRows() const { return RowsOf(VolumeStore(), "Config"); }
  Rows GlobalRows() const { return RowsOf(GlobalStore(), "globalConfig"); }

 protected:
  // Runs SQL on a store file directly, as an administrator's edit would.
  static void Edit(const std::string& path, const std::string& sql) {
    // OPEN_CREATE lets a test make a store file before CBinSettings has touched it.
    SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(sql);
  }

  testing::TempRoot temp_{"settings"};
  fs::path root_;
  std::string volumeGuidPath_;
  std::string binFolder_;
};

// Each case starts with neither store file, may seed one, reads one value through a fresh
// CBinSettings and checks both tables. Example: seeding 25 as the machine-wide percent total makes
// the volume read 25 and copies it into the volume's Config table; with neither store holding it,
// "10" is read and lands in both.
TEST_F(BinSettingsTest, AbsentNamesReadAsTheirDefaultsWhichAreThenStored) {
  struct Case {
    const char* what;
    std::function<void(BinSettingsTest&)> before;  // stores to fill first
    std::function<std::string(CBinSettings&, const std::string&)> read;
    std::string expected;
    Rows volumeRowsAfter;
    Rows globalRowsAfter;
  };
  // Leaves both stores absent, so the read meets only defaults.
  const auto none = [](BinSettingsTest&) {};
  const Case cases[] = {
      {"days old on a fresh store", none,
       [](CBinSettings& s, const std::string& v) { return std::to_string(s.GetMaxDaysOld(v)); },
       "365", {{"BinSizeLimit_MaxDaysOld", "365"}}, {}},
      {"percent total from the machine-wide value",
       [](BinSettingsTest& t) {
         Edit(t.GlobalStore(), "create table globalConfig (Name TEXT, Value TEXT);"
                               "INSERT INTO globalConfig VALUES ('BinSizeLimit_PercentTotal', '25');");
       },
       [](CBinSettings& s, const std::string& v) { return std::to_string(s.GetPercentTotal(v)); },
       "25", {{"BinSizeLimit_PercentTotal", "25"}}, {{"BinSizeLimit_PercentTotal", "25"}}},
      {"percent total in neither store", none,
       [](CBinSettings& s, const std::string& v) { return std::to_string(s.GetPercentTotal(v)); },
       "10", {{"BinSizeLimit_PercentTotal", "10"}}, {{"BinSizeLimit_PercentTotal", "10"}}},
      {"percent free in neither store", none,
       [](CBinSettings& s, const std::string& v) { return std::to_string(s.GetPercentFree(v)); },
       "80", {{"BinSizeLimit_PercentFree", "80"}}, {{"BinSizeLimit_PercentFree", "80"}}},
      {"bin enabled follows BinsOnAuto false",
       [](BinSettingsTest& t) {
         Edit(t.GlobalStore(), "create table globalConfig (Name TEXT, Value TEXT);"
                               "INSERT INTO globalConfig VALUES ('BinsOnAuto', 'false');");
       },
       [](CBinSettings& s, const std::string& v) { return std::to_string(s.IsBinEnabled(v)); },
       "0", {{"BinEnabled", "false"}}, {{"BinsOnAuto", "false"}}},
      {"bin enabled on a fresh machine", none,
       [](CBinSettings& s, const std::string& v) { return std::to_string(s.IsBinEnabled(v)); },
       "1", {{"BinEnabled", "true"}}, {{"BinsOnAuto", "true"}}},
      {"size limit type", none,
       [](CBinSettings& s, const std::string& v) { return std::to_string(s.IsSizeLimitTotal(v)); },
       "1", {{"BinSizeLimit_Type", "Total"}}, {}},
      {"largest deleted file", none,
       [](CBinSettings& s, const std::string&) { return std::to_string(s.GetMaxDeletedFileSize()); },
       "107374182400", {}, {{"MaxDeletedFileSize", "107374182400"}}},
      {"largest versioned file", none,
       [](CBinSettings& s, const std::string&) { return std::to_string(s.GetMaxVersionedFileSize()); },
       "104857600", {}, {{"MaxVersionedFileSize", "104857600"}}},
      {"alternate volume has no default", none,
       [](CBinSettings& s, const std::string&) { return s.GetAlternateFileVolume(kVolume); },
       "", {}, {}},
      {"a read without a default stores nothing", none,
       [](CBinSettings& s, const std::string&) { return s.GetGlobalValue("Anything"); }, "", {}, {}},
      {"a present value is read, not replaced",
       [](BinSettingsTest& t) {
         Edit(t.VolumeStore(), "CREATE TABLE Config (Name TEXT, Value TEXT);"
                               "INSERT INTO Config VALUES ('BinSizeLimit_MaxDaysOld', '7');");
       },
       [](CBinSettings& s, const std::string& v) { return std::to_string(s.GetMaxDaysOld(v)); },
       "7", {{"BinSizeLimit_MaxDaysOld", "7"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing both files per case keeps one case's writes out of the next; removing a missing
    // file returns false and does not throw.
    fs::remove(VolumeStore());
    fs::remove(GlobalStore());
    c.before(*this);
    // A fresh object per case, so each read starts from the seeded files alone.
    CBinSettings settings;
    EXPECT_EQ(c.read(settings, volumeGuidPath_), c.expected);
    EXPECT_EQ(VolumeRows(), c.volumeRowsAfter);
    EXPECT_EQ(GlobalRows(), c.globalRowsAfter);
  }
  // Stores are kept in write-ahead-log mode.
  SQLite::Database db(VolumeStore(), SQLite::OPEN_READONLY);
  EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
}

// Numbers skip leading blanks, take one sign and stop at the first non-digit; no digits give 0 and
// values out of range clamp to the type's limits. Example: "-2147483649" becomes INT32_MIN as 32
// bits but stays exact as 64 bits, and "- 5" gives 0 because a blank follows the sign.
TEST_F(BinSettingsTest, TextsReadAsNumbersAndFlagsByTheirLeadingCharacters) {
  struct NumberCase {
    const char* text;
    int32_t as32;
    int64_t as64;
  };
  const NumberCase numbers[] = {
      {"42", 42, 42},           {" \t42abc", 42, 42},   {"-5", -5, -5},
      {"+7", 7, 7},             {"abc", 0, 0},          {"", 0, 0},
      {"- 5", 0, 0},            {"99999999999", INT32_MAX, 99999999999},
      {"-99999999999", INT32_MIN, -99999999999},        {"107374182400", INT32_MAX, 107374182400},
      {"99999999999999999999", INT32_MAX, INT64_MAX},
      {"-99999999999999999999", INT32_MIN, INT64_MIN},
      {"-2147483648", INT32_MIN, INT32_MIN},            {"-2147483649", INT32_MIN, -2147483649},
      {"9223372036854775807", INT32_MAX, INT64_MAX},    {"-9223372036854775808", INT32_MIN, INT64_MIN},
      {"-9223372036854775809", INT32_MIN, INT64_MIN},
  };
  for (const NumberCase& c : numbers) {
    EXPECT_EQ(SettingToInt32(c.text), c.as32) << c.text;
    EXPECT_EQ(SettingToInt64(c.text), c.as64) << c.text;
  }
  struct FlagCase {
    const char* text;
    bool isTrue;
    bool isTotal;
  };
  // Only "true" in any letter case reads as true ("True " with its trailing blank does not), and
  // only "total" in any case means a total limit; "FREE" and all else mean not total.
  const FlagCase flags[] = {
      {"true", true, false},  {"TRUE", true, false},   {"True ", false, false},
      {"yes", false, false},  {"Total", false, true},  {"total", false, true},
      {"FREE", false, false}, {"x", false, false},     {"", false, false},
  };
  CBinSettings settings;
  for (const FlagCase& c : flags) {
    SCOPED_TRACE(c.text);
    // Writing the same text to both keys tests both readers on each row.
    ASSERT_TRUE(settings.SetVolumeValue(kVolume, kBinEnabled, c.text).ok());
    ASSERT_TRUE(settings.SetVolumeValue(kVolume, kBinSizeLimit_Type, c.text).ok());
    EXPECT_EQ(settings.IsBinEnabled(volumeGuidPath_), c.isTrue);
    EXPECT_EQ(settings.IsSizeLimitTotal(volumeGuidPath_), c.isTotal);
  }
  // Key names are exact: a lower-case twin is another key.
  ASSERT_TRUE(settings.SetVolumeValue(kVolume, "binenabled", "false").ok());
  ASSERT_TRUE(settings.SetVolumeValue(kVolume, kBinEnabled, "true").ok());
  EXPECT_TRUE(settings.IsBinEnabled(volumeGuidPath_));
}

// Rows appear in call order since each name is new; false for the total limit is stored as "Free"
// and numbers as signed decimals, as the -3 shows.
TEST_F(BinSettingsTest, TypedWritersStoreTheirTextForms) {
  CBinSettings settings;
  ASSERT_TRUE(settings.SetSizeLimitTotal(volumeGuidPath_, false).ok());
  ASSERT_TRUE(settings.SetBinEnabled(volumeGuidPath_, false).ok());
  ASSERT_TRUE(settings.SetPercentTotal(volumeGuidPath_, -3).ok());
  ASSERT_TRUE(settings.SetPercentFree(volumeGuidPath_, 55).ok());
  ASSERT_TRUE(settings.SetMaxVersions(volumeGuidPath_, 12).ok());
  ASSERT_TRUE(settings.SetMaxDaysOld(volumeGuidPath_, 30).ok());
  EXPECT_EQ(VolumeRows(), (Rows{{"BinSizeLimit_Type", "Free"},
                                {"BinEnabled", "false"},
                                {"BinSizeLimit_PercentTotal", "-3"},
                                {"BinSizeLimit_PercentFree", "55"},
                                {"BinSizeLimit_MaxVersions", "12"},
                                {"BinSizeLimit_MaxDaysOld", "30"}}));
  EXPECT_FALSE(settings.IsSizeLimitTotal(volumeGuidPath_));
  EXPECT_EQ(settings.GetPercentTotal(volumeGuidPath_), -3);
  EXPECT_EQ(settings.GetMaxDaysOld(volumeGuidPath_), 30);
}

TEST_F(BinSettingsTest, QuotesAndSqlInNamesAndValuesAreStoredAsText) {
  CBinSettings settings;
  // Quotes and SQL text in both name and value must come back unchanged while the Config table
  // stays in place.
  const std::string hostile = "it's'); DROP TABLE Config; --";
  ASSERT_TRUE(settings.SetVolumeValue(kVolume, hostile, hostile).ok());
  ASSERT_TRUE(settings.SetVolumeValue(kVolume, "plain", "O'Brien").ok());
  // The bare-name and path-form getters reach the same store file.
  EXPECT_EQ(settings.GetVolumeValueByGuidName(kVolume, hostile), hostile);
  EXPECT_EQ(settings.GetVolumeValue(volumeGuidPath_, "plain"), "O'Brien");
  EXPECT_EQ(VolumeRows(), (Rows{{hostile, hostile}, {"plain", "O'Brien"}}));
}

// Two rows share one name: the read returns the first by rowid (5), and a write rewrites every row
// of that name instead of adding a third.
TEST_F(BinSettingsTest, DuplicateRowsReadAsTheFirstAndAreAllUpdated) {
  Edit(VolumeStore(), "CREATE TABLE Config (Name TEXT, Value TEXT);"
                      "INSERT INTO Config VALUES ('BinSizeLimit_MaxDaysOld', '5');"
                      "INSERT INTO Config VALUES ('BinSizeLimit_MaxDaysOld', '6');");
  CBinSettings settings;
  EXPECT_EQ(settings.GetMaxDaysOld(volumeGuidPath_), 5);
  ASSERT_TRUE(settings.SetMaxDaysOld(volumeGuidPath_, 9).ok());
  EXPECT_EQ(VolumeRows(), (Rows{{"BinSizeLimit_MaxDaysOld", "9"}, {"BinSizeLimit_MaxDaysOld", "9"}}));
}

// A store that cannot be used reads as defaults, creates nothing, and a
// write to it fails with a logged error line.
TEST_F(BinSettingsTest, UnusableStoresGiveDefaultsAndFailedWritesAreLogged) {
  fs::path logFolder = root_ / "log";
  fs::create_directory(logFolder);
  // Logging at error level; the count at the end expects one error line per failed write.
  ASSERT_TRUE(StartLogger((logFolder / "Debug").string(), kLogError));

  // This volume has a raw view but no bin folder.
  const std::string missingBin = "Volume{11111111-2222-3333-4444-555555555555}";
  fs::create_directories(platform::RawViewPath(missingBin));
  const std::string upperCase = "Volume{0123ABCD-89AB-CDEF-0123-456789ABCDEF}";
  struct Case {
    const char* what;
    std::string volumeGuidName;
  };
  const Case cases[] = {
      {"no bin folder", missingBin},
      {"a name in upper case", upperCase},
      {"a name that climbs out", std::string(kVolume) + "/../.."},
      {"a path", volumeGuidPath_},
      {"empty", ""},
  };
  CBinSettings settings;
  // A snapshot of the raw-view tree, compared after every failed call to show no folder or store
  // was created.
  const std::set<std::string> rawViewsBefore = TreeOf(root_ / "run");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each unusable name reads back the default passed in, "365", and its write fails.
    EXPECT_EQ(settings.GetVolumeValueByGuidName(c.volumeGuidName, kBinSizeLimit_MaxDaysOld, "365"),
              "365");
    EXPECT_FALSE(settings.SetVolumeValue(c.volumeGuidName, kBinSizeLimit_MaxDaysOld, "1").ok());
  }
  // The machine-wide store's folder is missing.
  fs::remove_all(platform::DataFolder());
  EXPECT_EQ(settings.GetGlobalValue(kBinMaintenanceInterval_Sec, "60"), "60");
  Status globalWrite = settings.SetGlobalValue(kBinMaintenanceInterval_Sec, "1");
  EXPECT_EQ(globalWrite.code(), 3u);
  EXPECT_EQ(TreeOf(root_ / "run"), rawViewsBefore);
  // The failed global write must not recreate the data folder.
  EXPECT_FALSE(fs::exists(platform::DataFolder()));

  // The path is taken while the logger runs, then the logger is stopped before its file is read.
  std::string logPath = CurrentLogPath();
  StopLogger();
  std::ifstream log(logPath);
  std::string line;
  int errorLines = 0;
  while (std::getline(log, line)) {
    if (line.find("***Error:  Error writing setting BinSizeLimit_MaxDaysOld") != std::string::npos ||
        line.find("***Error:  Error writing setting BinMaintenanceInterval_Sec") != std::string::npos) {
      ++errorLines;
    }
  }
  // One error line per unusable volume case and one for the global write: 5 + 1 = 6.
  EXPECT_EQ(errorLines, static_cast<int>(std::size(cases)) + 1);
}

TEST_F(BinSettingsTest, StoresThatAreNotTheServicesOwnAreRefused) {
  CBinSettings settings;
  fs::path outside = root_ / "outside.db";
  Edit(outside.string(), "create table globalConfig (Name TEXT, Value TEXT);"
                         "INSERT INTO globalConfig VALUES ('BinsOnAuto', 'false');");
  // The linked-to file's bytes, to show at the end that no refused step changed it.
  const std::string outsideBefore = [&] {
    std::ifstream in(outside, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }();

  // The store is a link to another file.
  fs::create_symlink(outside, GlobalStore());
  // Through the link the store holds 'false', yet the read gives the default true, so the linked
  // file is not used.
  EXPECT_TRUE(settings.GetBinsOnAuto());
  EXPECT_FALSE(settings.SetGlobalValue(kBinsOnAuto, "true").ok());
  fs::remove(GlobalStore());

  // The store's folder may be written by anyone.
  fs::permissions(platform::DataFolder(), fs::perms(0777));
  EXPECT_FALSE(settings.SetGlobalValue(kBinsOnAuto, "true").ok());
  EXPECT_FALSE(fs::exists(GlobalStore()));
  fs::permissions(platform::DataFolder(), fs::perms(0755));

  // The bin folder is a link.
  fs::remove_all(binFolder_);
  // The bin folder now links to the temporary root: the read gives the default 365 and no SLV.cfg
  // is made at the link's target.
  fs::create_directory_symlink(root_, binFolder_);
  EXPECT_EQ(settings.GetMaxDaysOld(volumeGuidPath_), 365);
  EXPECT_FALSE(fs::exists(root_ / "SLV.cfg"));

  std::ifstream in(outside, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), outsideBefore);
}

TEST_F(BinSettingsTest, DamagedStoreReadsAsDefaults) {
  // 4096 'x' bytes are not a valid SQLite file; reads give the defaults (365 and "100") and the
  // write fails.
  std::ofstream(VolumeStore()) << std::string(4096, 'x');
  CBinSettings settings;
  EXPECT_EQ(settings.GetMaxDaysOld(volumeGuidPath_), 365);
  EXPECT_EQ(settings.GetVolumeValue(volumeGuidPath_, kBinSizeLimit_MaxVersions,
                                    kBinSizeLimit_MaxVersionsDefault),
            "100");
  EXPECT_FALSE(settings.SetMaxDaysOld(volumeGuidPath_, 1).ok());
}

// Many threads, each with its own CBinSettings, write and read the same store
// while another connection holds the store exclusively for a while: every
// write lands, a name stored by several threads at once has one row, and no
// one waits for the full busy time-out.
TEST_F(BinSettingsTest, ConcurrentWritersLoseNoUpdate) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 25;
  // Creates the store before the holder opens it, since the holder's open has no OPEN_CREATE.
  ASSERT_TRUE(CBinSettings().SetVolumeValue(kVolume, "warm-up", "1").ok());

  // The holder keeps the store locked until every writer has begun its first
  // write, so each of them meets the lock.
  std::atomic<bool> locked{false};
  std::atomic<int> writersStarted{0};
  auto start = std::chrono::steady_clock::now();
  std::thread holder([&] {
    SQLite::Database db(VolumeStore(), SQLite::OPEN_READWRITE);
    // Takes the write lock so each writer's first write meets a locked store.
    db.exec("BEGIN EXCLUSIVE");
    locked = true;
    // Commits only once all 8 writers have counted themselves in; the 60 s bound keeps a stuck
    // writer from holding the lock forever.
    zov::testing::WaitFor([&] { return writersStarted.load() == kThreads; }, std::chrono::seconds(60));
    db.exec("COMMIT");
  });
  // Writers start only after the lock is held, so none can finish before meeting it.
  EXPECT_TRUE(zov::testing::WaitFor([&] { return locked.load(); }, std::chrono::seconds(60)));

  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      CBinSettings settings;
      // Counted before the first write, which releases the holder while the writers try their
      // writes.
      ++writersStarted;
      for (int round = 0; round < kRounds; ++round) {
        std::string key = "writer" + std::to_string(t);
        // Each thread writes its own key with the round number, so its last value must be kRounds
        // - 1 = 24.
        if (!settings.SetVolumeValue(kVolume, key, std::to_string(round)).ok()) ++failures[t];
        // Every thread stores the same absent names at the same time.
        if (!settings.SetVolumeValue(kVolume, "shared" + std::to_string(round), key).ok()) {
          ++failures[t];
        }
        // A read with a default for an absent name stores that default; all threads do this at
        // once for the same name.
        settings.GetVolumeValueByGuidName(kVolume, "default" + std::to_string(round), "d");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  holder.join();
  // All rounds of all threads finish within 30 s, lock wait included.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

  std::map<std::string, int> rowsOfName;
  std::map<std::string, std::string> valueOfName;
  // Counts rows per name; valueOfName keeps the last row's value for each name.
  for (const auto& [name, value] : VolumeRows()) {
    ++rowsOfName[name];
    valueOfName[name] = value;
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0);
    EXPECT_EQ(valueOfName["writer" + std::to_string(t)], std::to_string(kRounds - 1));
  }
  for (int round = 0; round < kRounds; ++round) {
    // Exactly one row per shared and default name: writes of the same absent name from several
    // threads at once add no duplicates.
    EXPECT_EQ(rowsOfName["shared" + std::to_string(round)], 1) << round;
    EXPECT_EQ(rowsOfName["default" + std::to_string(round)], 1) << round;
  }
}

}  // namespace
}  // namespace zov

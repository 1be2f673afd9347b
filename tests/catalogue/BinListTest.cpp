// The catalogue file: volumes it accepts, its schema and upgrade, the storage
// folder, and the queued rows' batches under failure and concurrency.
#include "BinStore/BinList.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <map>

#include <filesystem>
#include <thread>

#include "BinStore/CatalogueDatabase.h"
#include "Common/DateText.h"
#include "platform/Places.h"
#include "tests/fixtures/TestCatalogue.h"

namespace zov {
namespace {

using testing::MakeItem;
using testing::TestCatalogue;

// Opens its own read-only connection on every call, so the count reflects only what has been
// committed to the file and not anything still queued inside a CBinList. It returns the first
// column of the first row as a 64-bit integer.
int64_t Count(const std::string& databasePath, const std::string& sql) {
  SQLite::Database db(databasePath, SQLite::OPEN_READONLY);
  return db.execAndGet(sql).getInt64();
}

// Lists every entry beneath root, recursively, and sorts the paths so that two snapshots compare
// equal whatever order the directory iterator yields. The std::filesystem iterator throws if root
// does not exist.
std::vector<std::string> FilesUnder(const std::string& root) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Queues one row whose time, size, program, user names and descriptor are fixed, so callers vary
// only the unique name and, when needed, the folder. The returned status is AddFile's own; the row
// may still be waiting in the batch.
Status AddOne(CBinList& list, const std::string& uniqueName, const std::string& folder = "/docs/",
              const std::string& name = "a.txt") {
  return list.AddFile(folder, uniqueName, name,
                      static_cast<int64_t>(ParseFileTimeText("2024-03-01 10:00:00.000")), 5,
                      "/usr/bin/rm", "S-1-22-1-1000", "alice", "host", "Alice",
                      testing::kEveryoneReadSddl);
}

TEST(BinListVolume, OnlyCoveredVolumesOpenAndNothingIsCreatedElsewhere) {
  TestCatalogue catalogue;
  const std::string unknown = "Volume{0000a000-0000-4000-8000-999999999999}";
  const std::string outside = catalogue.Root() + "/outside";
  std::filesystem::create_directories(outside + "/" + std::string(kBinFolderName));
  // The first seven characters are "Volume{", so only the GUID and closing brace are upper-cased.
  // For example, "Volume{abcd…}" becomes "Volume{ABCD…}". This tests case-insensitive matching of
  // the GUID alone.
  std::string upper = catalogue.Volume();
  std::transform(upper.begin() + 7, upper.end(), upper.begin() + 7, ::toupper);

  struct Case {
    std::string given;
    bool opens;
  } cases[] = {
      {catalogue.Volume(), true},
      {platform::RawViewPath(catalogue.Volume()) + "/", true},
      {platform::RawViewPath(catalogue.Volume()), true},
      {upper, true},
      // The "Volume" prefix in any letter case too, as every other volume
      // look-up takes it.
      {"VOLUME" + upper.substr(6), true},
      {"volume" + catalogue.Volume().substr(6), true},
      {platform::RawViewsFolder() + "/vOLUME" + catalogue.Volume().substr(6) + "/", true},
      {unknown, false},
      {"../../outside", false},
      {outside, false},
      {"Volume{0000a000-0000-4000-8000-00000000000g}", false},
      {"", false},
  };
  // A folder outside the catalogue holds a bin folder of the expected name; the snapshot proves
  // that a rejected volume never writes into it.
  const auto before = FilesUnder(outside);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    CBinList list(c.given, "");
    EXPECT_EQ(list.Open().ok(), c.opens);
    // Open may fail, so Close is called only when the object reports itself open.
    if (list.IsOpen()) list.Close();
    if (c.opens) {
      // Every accepted spelling, whether a raw view path with or without a trailing slash, or any
      // letter case, must resolve to the same canonical volume name and database file.
      EXPECT_EQ(list.GetVolumeName(), catalogue.Volume());
      EXPECT_EQ(list.GetDatabasePath(), catalogue.DatabasePath());
    } else {
      CBinItemList items;
      // A rejected volume makes later operations fail too, and the same code 14 must come from
      // both the returned status and LastErrorCode.
      EXPECT_EQ(list.GetItemsFromPath("/", items, true, nullptr).code(), 14u);
      EXPECT_EQ(list.LastErrorCode(), 14u);
    }
  }
  EXPECT_EQ(FilesUnder(outside), before);
  // The raw view path of the unknown volume must not be created as a side effect of the attempt.
  EXPECT_FALSE(std::filesystem::exists(platform::RawViewPath(unknown)));
}

TEST(BinListVolume, MissingBinFolderFailsEveryOperationAndCreatesNothing) {
  TestCatalogue catalogue;
  std::filesystem::remove_all(catalogue.BinFolder(catalogue.Volume()));
  CBinList list(catalogue.Volume(), "");
  CBinItemList items;
  EXPECT_EQ(list.GetItemsFromPath("/", items, true, nullptr).code(), 14u);
  BinFolderSummary summary;
  EXPECT_FALSE(list.GetBinListProperties("/", std::nullopt, summary, nullptr).ok());
  // Reading the listing and the summary must not recreate the removed bin folder.
  EXPECT_FALSE(std::filesystem::exists(catalogue.BinFolder(catalogue.Volume())));
}

TEST(BinListSchema, NewCatalogueIsCreatedOnceWithEveryTableAndWal) {
  TestCatalogue catalogue;
  { CBinList list(catalogue.Volume(), ""); }
  ASSERT_TRUE(std::filesystem::exists(catalogue.DatabasePath()));
  {
    SQLite::Database db(catalogue.DatabasePath(), SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("PRAGMA page_size").getInt(), 4096);
    EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
    SQLite::Statement columns(db, "PRAGMA table_info(BinFiles)");
    std::vector<std::string> names;
    while (columns.executeStep()) names.push_back(columns.getColumn(1).getString());
    // FileVolumeID comes last, after the columns that an older catalogue already has; the upgrade
    // test below starts from that older shape.
    EXPECT_EQ(names, (std::vector<std::string>{"UniqueName", "FileName", "DeleteTime", "FileSize",
                                               "ParentFolderID", "UserID", "ProcessID",
                                               "FileSecurityID", "FileVolumeID"}));
    for (const char* table : {"ParentFolders", "Processes", "Users", "FileSecurity",
                              "FileVolumes", "Tasks"}) {
      // Each look-up table and Tasks must appear exactly once in sqlite_master.
      EXPECT_EQ(db.execAndGet(std::string("select count(*) from sqlite_master where name='") +
                              table + "'")
                    .getInt(),
                1)
          << table;
    }
  }
  const auto schema = [&] {
    return Count(catalogue.DatabasePath(), "select count(*) from sqlite_master");
  };
  // Counts every schema object (tables, views and any indexes), so a second construction that
  // re-created or duplicated anything would change the number.
  const int64_t objects = schema();
  { CBinList again(catalogue.Volume(), ""); }
  EXPECT_EQ(schema(), objects);
  catalogue.Add({MakeItem("{1}", "/docs/", "a.txt", "2024-03-01 10:00:00.000")});
  // A row added through the fixture must be visible through AllTablesView, which joins BinFiles to
  // every look-up table.
  EXPECT_EQ(Count(catalogue.DatabasePath(), "select count(*) from AllTablesView"), 1);
}

// A catalogue made before the storing volume was recorded keeps its rows,
// visible in both views with no volume, and accepts new ones.
TEST(BinListSchema, OlderCatalogueIsUpgraded) {
  TestCatalogue catalogue;
  {
    // The old-shape catalogue is written before any CBinList touches the path. It has no
    // FileVolumeID column and views without VolumeName, and it holds one row in "/old/".
    SQLite::Database db(catalogue.DatabasePath(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(
        "CREATE TABLE [BinFiles] ( [UniqueName] TEXT NOT NULL COLLATE NOCASE, [FileName] TEXT NOT "
        "NULL, [DeleteTime] DATETIME, [FileSize] INTEGER, [ParentFolderID] INTEGER, [UserID] "
        "INTEGER, [ProcessID] INTEGER, [FileSecurityID] INTEGER);"
        "CREATE TABLE [ParentFolders] ([ParentFolderID] INTEGER PRIMARY KEY, [ParentFolder] TEXT "
        "NOT NULL);"
        "CREATE TABLE [Processes] ([ProcessID] INTEGER PRIMARY KEY, [ProcessName] TEXT NOT NULL "
        "COLLATE NOCASE);"
        "CREATE TABLE [Users] ([UserID] INTEGER PRIMARY KEY, [UserSID] TEXT NOT NULL COLLATE "
        "NOCASE, [UserName] TEXT NOT NULL COLLATE NOCASE, [UserDomain] TEXT NOT NULL COLLATE "
        "NOCASE, [UserDisplay] TEXT NOT NULL COLLATE NOCASE);"
        "CREATE TABLE[FileSecurity]([FileSecurityID] INTEGER PRIMARY KEY, [SDDL] TEXT NOT NULL "
        "COLLATE NOCASE);"
        "CREATE TABLE [Tasks] ([TaskID] TEXT NOT NULL, [TaskType] TEXT NOT NULL, [VolumeGUID] TEXT "
        "NOT NULL, [ParentFolder] TEXT, [ExtraString] TEXT);"
        "CREATE VIEW [AllTablesView] AS SELECT UniqueName, FileName, DeleteTime, FileSize, "
        "ParentFolder, ProcessName, UserSID, UserName, UserDomain, UserDisplay, SDDL FROM BinFiles "
        "INNER JOIN ParentFolders ON BinFiles.[ParentFolderID] = ParentFolders.[ParentFolderID] "
        "INNER JOIN Processes ON BinFiles.[ProcessID] = Processes.[ProcessID] INNER JOIN Users ON "
        "BinFiles.[UserID] = Users.[UserID] INNER JOIN FileSecurity ON BinFiles.[FileSecurityID] = "
        "FileSecurity.[FileSecurityID];"
        "CREATE VIEW [ParentFolderView] AS SELECT UniqueName, FileName, DeleteTime, FileSize, "
        "ParentFolder FROM BinFiles INNER JOIN ParentFolders ON BinFiles.[ParentFolderID] = "
        "ParentFolders.[ParentFolderID];"
        "INSERT INTO ParentFolders VALUES (1, '/old/');"
        "INSERT INTO Processes VALUES (1, '/usr/bin/rm');"
        "INSERT INTO Users VALUES (1, 'S-1-22-1-1000', 'alice', 'host', 'Alice');"
        "INSERT INTO FileSecurity VALUES (1, 'D:(A;;FR;;;WD)');"
        "INSERT INTO BinFiles VALUES ('{a1}', 'old.txt', '2020-01-01 00:00:00.000', 7, 1, 1, 1, "
        "1);");
  }
  // Construction on an existing older file must upgrade it in place rather than replace it,
  // because the row inserted above is read back next.
  CBinList list(catalogue.Volume(), "");
  CBinItemList items;
  ASSERT_TRUE(list.GetItemsFromPath("/old/", items, false, nullptr).ok());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].UniqueName, "{a1}");
  // A row with no recorded volume reads back with an empty VolumeName; in the view itself the
  // value is SQL null, as checked next.
  EXPECT_EQ(items[0].VolumeName, "");
  EXPECT_EQ(Count(catalogue.DatabasePath(),
                  "select count(*) from ParentFolderView where VolumeName is null"),
            1);
  catalogue.Add({MakeItem("{2}", "/old/", "new.txt", "2024-03-01 10:00:00.000")});
  // A row written after the upgrade and the pre-upgrade row must both appear through the joined
  // view, giving 2.
  EXPECT_EQ(Count(catalogue.DatabasePath(), "select count(*) from AllTablesView"), 2);
}

TEST(BinListStorage, AlternateFileVolumeIsUsedOnlyWhenItIsAnotherCoveredVolume) {
  TestCatalogue catalogue;
  const std::string other = catalogue.AddVolume();
  std::string otherUpper = other;
  std::transform(otherUpper.begin() + 7, otherUpper.end(), otherUpper.begin() + 7, ::toupper);
  // Own storage is the "Volume{local}" folder inside this volume's bin folder. Hosted storage is a
  // folder named after this volume inside the other volume's bin folder.
  const std::string own = catalogue.BinFolder(catalogue.Volume()) + "/Volume{local}";
  const std::string hosted = catalogue.BinFolder(other) + "/" + catalogue.Volume();

  struct Case {
    std::string setting;
    std::string storage;
    std::string rowVolume;
  } cases[] = {
      {"", own, ""},
      {other, hosted, other},
      {otherUpper, hosted, other},
      {catalogue.Volume(), own, ""},
      {"Volume{0000a000-0000-4000-8000-999999999999}", own, ""},
      {"../../tmp", own, ""},
  };
  // Every case writes to the same catalogue, so a counter gives each case its own unique name,
  // "{1}" through "{6}", and the search finds exactly one row.
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    CBinList list(catalogue.Volume(), c.setting);
    EXPECT_EQ(list.GetStoragePath(), c.storage);
    EXPECT_EQ(list.GetAlternateFileVolume(), c.rowVolume);
    const std::string uniqueName = "{" + std::to_string(++row) + "}";
    ASSERT_TRUE(AddOne(list, uniqueName).ok());
    // Rows stay queued until a batch fills or the object is destroyed, so the flush is needed
    // before the search can see the row.
    ASSERT_TRUE(list.FlushToDatabase().ok());
    CBinItemList items;
    ASSERT_TRUE(list.GetItemsFromSearch("/", "UniqueName:" + uniqueName, items, nullptr).ok());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].VolumeName, c.rowVolume);
  }
}

TEST(BinListStorage, AlternateFileVolumeIsReadFromTheVolumeSettings) {
  TestCatalogue catalogue;
  const std::string other = catalogue.AddVolume();
  {
    // The one-argument constructor takes the alternate volume from the per-volume settings, which
    // are still unset here.
    CBinList list(catalogue.Volume());
    EXPECT_EQ(list.GetAlternateFileVolume(), "");
  }
  // Only a new object picks up the setting; the object above has already been destroyed.
  ASSERT_TRUE(CBinSettings().SetVolumeValue(catalogue.Volume(), kAlternateFileVolume, other).ok());
  CBinList list(catalogue.Volume());
  EXPECT_EQ(list.GetAlternateFileVolume(), other);
  EXPECT_EQ(list.GetStoragePath(), catalogue.BinFolder(other) + "/" + catalogue.Volume());
}

TEST(BinListStorage, OldOwnStorageFolderMovesUnlessVolumeLocalExists) {
  TestCatalogue catalogue;
  const std::string bin = catalogue.BinFolder(catalogue.Volume());
  std::filesystem::create_directories(bin + "/" + catalogue.Volume() + "/docs");
  { CBinList list(catalogue.Volume(), ""); }
  EXPECT_TRUE(std::filesystem::exists(bin + "/Volume{local}/docs"));
  EXPECT_FALSE(std::filesystem::exists(bin + "/" + catalogue.Volume()));

  // Both exist: nothing is replaced or merged.
  std::filesystem::create_directories(bin + "/" + catalogue.Volume() + "/other");
  { CBinList list(catalogue.Volume(), ""); }
  EXPECT_TRUE(std::filesystem::exists(bin + "/Volume{local}/docs"));
  EXPECT_TRUE(std::filesystem::exists(bin + "/" + catalogue.Volume() + "/other"));
  // The second folder stays where it is, so "other" must not turn up under "Volume{local}".
  EXPECT_FALSE(std::filesystem::exists(bin + "/Volume{local}/other"));
}

// The reduction deletes the rows it read by rowid. A row restored in
// between gives its rowid to the next row added (when it was the last one):
// that newer row must stay.
TEST(BinListRows, ADeleteByRowidSparesANewerRowThatTookTheRowid) {
  SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db.exec("CREATE TABLE BinFiles ([UniqueName] TEXT NOT NULL COLLATE NOCASE);");
  // The table has no AUTOINCREMENT, so "{a1}" and "{b2}" receive rowids 1 and 2.
  db.exec("INSERT INTO BinFiles VALUES ('{a1}'), ('{b2}');");
  db.exec("DELETE FROM BinFiles WHERE UniqueName = '{b2}';");  // restored
  // With "{b2}" gone, rowid 1 is the largest, so SQLite gives the new row max(rowid)+1, which is
  // 2. The assertion below confirms this.
  db.exec("INSERT INTO BinFiles VALUES ('{c3}');");             // taken in
  ASSERT_EQ(db.execAndGet("SELECT rowid FROM BinFiles WHERE UniqueName = '{c3}';").getInt64(), 2);

  // The pair for rowid 2 still names "{b2}". The expected result shows a row is removed only when
  // both its rowid and its unique name match, so "{a1}" goes and "{c3}" stays.
  DeleteBinFilesRowsById(db, {{1, "{a1}"}, {2, "{b2}"}});
  EXPECT_EQ(db.execAndGet("SELECT group_concat(UniqueName) FROM BinFiles;").getString(), "{c3}");
}

TEST(BinListRows, CaseDistinctFoldersAndNamesKeepTheirOwnRows) {
  TestCatalogue catalogue;
  catalogue.Add({MakeItem("{1}", "/Docs/", "a.txt", "2024-03-01 10:00:00.000"),
                 MakeItem("{2}", "/docs/", "A.txt", "2024-03-01 11:00:00.000")});
  // "/Docs/" and "/docs/" must become two ParentFolders rows, not one shared case-folded row.
  EXPECT_EQ(Count(catalogue.DatabasePath(), "select count(*) from ParentFolders"), 2);
  CBinList list(catalogue.Volume(), "");
  for (const auto& [folder, uniqueName, name] :
       {std::tuple{"/Docs/", "{1}", "a.txt"}, std::tuple{"/docs/", "{2}", "A.txt"}}) {
    CBinItemList items;
    // Listing each spelling of the folder must return only the row stored under that exact
    // spelling, with its own file name.
    ASSERT_TRUE(list.GetItemsFromPath(folder, items, false, nullptr).ok());
    ASSERT_EQ(items.size(), 1u) << folder;
    EXPECT_EQ(items[0].UniqueName, uniqueName);
    EXPECT_EQ(items[0].ParentFolder, folder);
    EXPECT_EQ(items[0].FileName, name);
  }
}

TEST(BinListRows, EveryThousandthRowWritesTheBatchAndDestructionTheRest) {
  TestCatalogue catalogue;
  const auto rows = [&] { return Count(catalogue.DatabasePath(), "select count(*) from BinFiles"); };
  {
    CBinList list(catalogue.Volume(), "");
    // 999 rows stay queued in memory, so the file still holds none.
    for (int i = 0; i < 999; ++i) ASSERT_TRUE(AddOne(list, "{" + std::to_string(i) + "}").ok());
    EXPECT_EQ(rows(), 0);
    ASSERT_TRUE(AddOne(list, "{999}").ok());
    // The thousandth AddFile writes the whole batch of 1000 and empties the queue.
    EXPECT_EQ(rows(), 1000);
    EXPECT_EQ(list.PendingCount(), 0u);
    for (int i = 0; i < 500; ++i) ASSERT_TRUE(AddOne(list, "{b" + std::to_string(i) + "}").ok());
    EXPECT_EQ(rows(), 1000);
  }
  // The remaining 500 rows are written when the object goes out of scope, giving 1000 + 500 =
  // 1500.
  EXPECT_EQ(rows(), 1500);
}

// Rows of one batch that share a folder, program, user or descriptor share
// one look-up row, and each row still reads back with its own values; a
// user's names written later in the batch are the ones kept.
TEST(BinListRows, RowsOfABatchShareTheirLookUpRows) {
  TestCatalogue catalogue;
  {
    CBinList list(catalogue.Volume(), "");
    const int64_t time = static_cast<int64_t>(ParseFileTimeText("2024-03-01 10:00:00.000"));
    const auto add = [&](const char* id, const char* folder, const char* process, const char* display) {
      ASSERT_TRUE(list.AddFile(folder, id, "a.txt", time, 5, process, "S-1-22-1-1000", "alice", "host", display,
                               testing::kEveryoneReadSddl)
                      .ok());
    };
    add("{1}", "/a/", "/usr/bin/rm", "Alice");
    add("{2}", "/b/", "/usr/bin/mv", "Alice");
    add("{3}", "/a/", "/usr/bin/rm", "Alice");
    add("{4}", "/b/", "/usr/bin/rm", "Alice Smith");
    ASSERT_TRUE(list.FlushToDatabase().ok());
  }
  EXPECT_EQ(Count(catalogue.DatabasePath(), "select count(*) from ParentFolders"), 2);
  EXPECT_EQ(Count(catalogue.DatabasePath(), "select count(*) from Processes"), 2);
  // Two folders (/a/, /b/), two programs (rm, mv) and one SID give 2, 2 and 1 look-up rows.
  EXPECT_EQ(Count(catalogue.DatabasePath(), "select count(*) from Users"), 1);
  CBinList list(catalogue.Volume(), "");
  CBinItemList items;
  ASSERT_TRUE(list.GetItemsFromPath("/", items, true, nullptr).ok());
  std::map<std::string, std::string> seen;
  for (size_t i = 0; i < items.size(); ++i) {
    // Keyed by unique name, so the comparison does not depend on the order the listing returns.
    seen[items[i].UniqueName] = items[i].ParentFolder + " " + items[i].ProcessName + " " + items[i].UserDisplay;
  }
  EXPECT_EQ(seen, (std::map<std::string, std::string>{{"{1}", "/a/ /usr/bin/rm Alice Smith"},
                                                      {"{2}", "/b/ /usr/bin/mv Alice Smith"},
                                                      {"{3}", "/a/ /usr/bin/rm Alice Smith"},
                                                      {"{4}", "/b/ /usr/bin/rm Alice Smith"}}));
}

// Another connection holds the write lock longer than this object waits: the
// batch fails whole, its rows stay queued, and the same object (still open
// from an outer operation) writes them once the lock is gone.
TEST(BinListRows, FailedBatchWritesNothingAndTheNextWriteSucceeds) {
  TestCatalogue catalogue;
  CBinList list(catalogue.Volume(), "");
  // The wait for a lock is kept short so the blocked flush below fails rather than waiting out the
  // other connection.
  list.SetBusyTimeout(50);
  // Three rows are far below a batch, so they are only queued.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(AddOne(list, "{" + std::to_string(i) + "}").ok());
  ASSERT_TRUE(list.Open().ok());  // an outer operation keeps the connection open

  {
    SQLite::Database other(catalogue.DatabasePath(), SQLite::OPEN_READWRITE);
    // BEGIN IMMEDIATE takes the write lock on the other connection and holds it until the
    // rollback.
    other.exec("BEGIN IMMEDIATE;");
    const Status failed = list.FlushToDatabase();
    // The status carries the SQLite result code 5, and the message must name it in the form
    // "SQLITE_BUSY[5]".
    EXPECT_EQ(failed.code(), 5u) << failed.ToString();  // SQLITE_BUSY
    EXPECT_NE(failed.message().find("SQLITE_BUSY[5]"), std::string::npos);
    EXPECT_EQ(list.PendingCount(), 3u);
    other.exec("ROLLBACK;");
  }
  // The failed batch committed nothing, so the count is still 0.
  EXPECT_EQ(Count(catalogue.DatabasePath(), "select count(*) from BinFiles"), 0);

  ASSERT_TRUE(AddOne(list, "{3}").ok());
  // The same still-open object now writes the three old rows plus "{3}".
  EXPECT_TRUE(list.FlushToDatabase().ok());
  list.Close();
  EXPECT_EQ(Count(catalogue.DatabasePath(), "select count(*) from BinFiles"), 4);
  // All four rows share "/docs/", and only one ParentFolders row exists, so the failed attempt
  // left no stray look-up row behind.
  EXPECT_EQ(Count(catalogue.DatabasePath(), "select count(*) from ParentFolders"), 1);
}

// Writers on their own connections wait for each other instead of failing.
TEST(BinListRows, ConcurrentWritersAllSucceed) {
  TestCatalogue catalogue;
  { CBinList create(catalogue.Volume(), ""); }
  constexpr int kThreads = 4;
  constexpr int kBatches = 5;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int b = 0; b < kBatches; ++b) {
        CBinList list(catalogue.Volume(), "");
        for (int i = 0; i < 200; ++i) {
          // The thread and batch are single digits, each followed by "0", so every id is distinct.
          // For example, t=2, b=3, i=15 gives "{203015}".
          const std::string id = "{" + std::to_string(t) + "0" + std::to_string(b) + "0" +
                                 std::to_string(i) + "}";
          if (!AddOne(list, id, "/t" + std::to_string(t) + "/").ok()) ++failures;
        }
        // Two hundred rows never fill a batch, so each batch is flushed explicitly, and every
        // flush competes with the other threads' flushes and reads.
        if (!list.FlushToDatabase().ok()) ++failures;
        CBinItemList items;
        if (!list.GetItemsFromPath("/", items, true, nullptr).ok()) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Count(catalogue.DatabasePath(), "select count(*) from BinFiles"),
            kThreads * kBatches * 200);
}

// The folder listing, the newest-version look-up and the sub-folder query
// reach rows through indexes, never by reading the whole BinFiles table.
TEST(BinListSchema, FolderQueriesUseIndexes) {
  TestCatalogue catalogue;
  std::vector<CBinListItem> items;
  for (int i = 0; i < 2000; ++i) {
    // i % 50 spreads the 2000 rows over folders "/f0/" to "/f49/", 40 rows each, which is enough
    // rows for a full scan to be a real plan choice.
    items.push_back(MakeItem("{" + std::to_string(i) + "}", "/f" + std::to_string(i % 50) + "/",
                             "n" + std::to_string(i) + ".txt", "2024-03-01 10:00:00.000"));
  }
  catalogue.Add(items);
  SQLite::Database db(catalogue.DatabasePath(), SQLite::OPEN_READONLY);
  // "/f1/" ≤ x < "/f10" selects exactly the folders starting with "/f1/", because '/' sorts before
  // '0'. Likewise '/' ≤ x < '0' covers every path starting with '/'.
  const char* queries[] = {
      "SELECT UniqueName FROM AllTablesView WHERE (ParentFolder = '/f1/') ORDER BY FileName, "
      "DeleteTime DESC",
      "SELECT UniqueName FROM AllTablesView WHERE (ParentFolder >= '/f1/' AND ParentFolder < "
      "'/f10') ORDER BY ParentFolder, FileName, DeleteTime DESC",
      "SELECT UniqueName FROM AllTablesView WHERE ParentFolder = '/f1/' AND FileName = 'n1.txt' "
      "ORDER BY DeleteTime DESC LIMIT 1",
      "SELECT ParentFolder FROM ParentFolders WHERE (ParentFolder >= '/' AND ParentFolder < '0') "
      "AND EXISTS (SELECT 1 FROM BinFiles WHERE BinFiles.[ParentFolderID] = "
      "ParentFolders.[ParentFolderID]) ORDER BY ParentFolder",
  };
  for (const char* sql : queries) {
    SQLite::Statement plan(db, std::string("EXPLAIN QUERY PLAN ") + sql);
    std::string steps;
    while (plan.executeStep()) steps += plan.getColumn(3).getString() + "\n";
    // A "SCAN BinFiles" step means a read of the whole table; index look-ups appear as SEARCH
    // steps and pass.
    EXPECT_EQ(steps.find("SCAN BinFiles"), std::string::npos) << sql << "\n" << steps;
  }
}

}  // namespace
}  // namespace zov

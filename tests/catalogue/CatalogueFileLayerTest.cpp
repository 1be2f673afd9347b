// The catalogue file layer: what it gathers and reads ahead never changes
// what SQLite's default layer, another connection or a later process finds
// in the files: commits are visible at once, snapshots stay current, and a
// process killed in the middle leaves a consistent file. The table is large
// enough (some 11 MB) that the layer also starts the disk writes of the log
// and of the checkpoint on the way.
#include "BinStore/CatalogueFileLayer.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "BinStore/CatalogueDatabase.h"
#include "tests/fixtures/TempRoot.h"

namespace zov {
namespace {

using testing::TempRoot;

constexpr int kRows = 40000;

// A table with an index on random text, so that deleting rows in key order
// changes pages all over the index, as the reduction does.
void FillTable(SQLite::Database& db) {
  db.exec("CREATE TABLE Items (Id INTEGER PRIMARY KEY, Name TEXT NOT NULL, Body TEXT NOT NULL);"
          "CREATE INDEX Name_ndx ON Items (Name);");
  db.exec("BEGIN;");
  db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
          std::to_string(kRows) +
          ") INSERT INTO Items SELECT i, printf('%08x', (i * 2654435761) % 4294967296), "
          "printf('%.200c', 'x') FROM n;");
  db.exec("COMMIT;");
}

int64_t CountThroughDefaultLayer(const std::string& path, const char* sql) {
  SQLite::Database plain(path, SQLite::OPEN_READONLY);
  return plain.execAndGet(sql).getInt64();
}

std::string IntegrityThroughDefaultLayer(const std::string& path) {
  SQLite::Database plain(path, SQLite::OPEN_READWRITE);
  return plain.execAndGet("PRAGMA integrity_check;").getString();
}

// Deletes every other row in one transaction, with a page cache so small
// that SQLite writes pages to the log before the commit and rewrites them.
void DeleteEveryOtherRow(SQLite::Database& db) {
  db.exec("PRAGMA cache_size=-64;");
  db.exec("BEGIN IMMEDIATE;");
  db.exec("DELETE FROM Items WHERE Id % 2 = 0;");
}

class CatalogueFileLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.Top().empty());
    ASSERT_NE(CatalogueFileLayerName(), nullptr);
    path_ = root_.Top() + "/catalogue.dat";
  }

  std::unique_ptr<SQLite::Database> OpenThroughLayer() {
    auto db = OpenCatalogueFile(path_, 5000);
    sqlite3_vfs* vfs = nullptr;
    EXPECT_EQ(sqlite3_file_control(db->getHandle(), "main", SQLITE_FCNTL_VFS_POINTER, &vfs),
              SQLITE_OK);
    EXPECT_TRUE(vfs != nullptr && std::strcmp(vfs->zName, CatalogueFileLayerName()) == 0);
    db->exec("PRAGMA journal_mode=WAL;");
    return db;
  }

  TempRoot root_{"file-layer"};
  std::string path_;
};

TEST_F(CatalogueFileLayerTest, LargeCommitIsVisibleToOtherConnectionsAtOnceAndAfterCheckpoint) {
  auto db = OpenThroughLayer();
  FillTable(*db);
  // A reader through the default layer holds its connection open across the
  // commit: the commit must be in the log before SQLite publishes it.
  SQLite::Database reader(path_, SQLite::OPEN_READONLY);
  ASSERT_EQ(reader.execAndGet("SELECT COUNT(*) FROM Items;").getInt64(), kRows);

  db->exec("PRAGMA wal_autocheckpoint=0;");
  db->exec("PRAGMA synchronous=NORMAL;");  // the commit does not sync the log
  DeleteEveryOtherRow(*db);
  db->exec("COMMIT;");
  EXPECT_EQ(reader.execAndGet("SELECT COUNT(*) FROM Items;").getInt64(), kRows / 2);
  EXPECT_EQ(reader.execAndGet("SELECT COUNT(*) FROM Items INDEXED BY Name_ndx WHERE Name > '';")
                .getInt64(),
            kRows / 2);

  db->exec("PRAGMA wal_checkpoint(TRUNCATE);");
  EXPECT_EQ(CountThroughDefaultLayer(path_, "SELECT COUNT(*) FROM Items WHERE Id % 2 = 1;"),
            kRows / 2);
  EXPECT_EQ(IntegrityThroughDefaultLayer(path_), "ok");
}

// The last connection's close removes a log of several megabytes by name at
// once (its blocks are freed later, on another thread): a new connection
// finds no log and every row.
TEST_F(CatalogueFileLayerTest, LargeLogIsGoneWhenTheLastConnectionCloses) {
  {
    auto db = OpenThroughLayer();
    FillTable(*db);
    ASSERT_TRUE(std::filesystem::exists(path_ + "-wal"));
    ASSERT_GE(std::filesystem::file_size(path_ + "-wal"), 8u << 20);
  }
  EXPECT_FALSE(std::filesystem::exists(path_ + "-wal"));
  EXPECT_EQ(CountThroughDefaultLayer(path_, "SELECT COUNT(*) FROM Items;"), kRows);
  EXPECT_EQ(IntegrityThroughDefaultLayer(path_), "ok");
}

TEST_F(CatalogueFileLayerTest, RolledBackTransactionLeavesNoTraceAndTheNextCommitHolds) {
  auto db = OpenThroughLayer();
  FillTable(*db);
  DeleteEveryOtherRow(*db);  // spills pages to the log, then gives them up
  db->exec("ROLLBACK;");
  EXPECT_EQ(db->execAndGet("SELECT COUNT(*) FROM Items;").getInt64(), kRows);
  db->exec("DELETE FROM Items WHERE Id <= 100;");
  EXPECT_EQ(CountThroughDefaultLayer(path_, "SELECT COUNT(*) FROM Items;"), kRows - 100);
  db.reset();
  EXPECT_EQ(IntegrityThroughDefaultLayer(path_), "ok");
}

// What a connection read ahead belongs to its read transaction: a scan after
// another connection's commit, and after that connection's checkpoint
// rewrote the database file, sees the new rows.
TEST_F(CatalogueFileLayerTest, ScansSeeWhatAnotherConnectionCommittedAndCheckpointed) {
  auto db = OpenThroughLayer();
  FillTable(*db);
  const char* sum = "SELECT COUNT(*), TOTAL(length(Body)) FROM Items;";
  const auto scan = [&] {
    SQLite::Statement query(*db, sum);
    query.executeStep();
    return std::make_pair(query.getColumn(0).getInt64(), query.getColumn(1).getDouble());
  };
  ASSERT_EQ(scan().first, kRows);

  SQLite::Database writer(path_, SQLite::OPEN_READWRITE);
  writer.exec("PRAGMA wal_autocheckpoint=0;");
  writer.exec("UPDATE Items SET Body = 'y' WHERE Id % 3 = 0;");
  const int changed = kRows / 3;
  EXPECT_EQ(scan(), std::make_pair(int64_t{kRows}, 200.0 * (kRows - changed) + changed));

  writer.exec("PRAGMA wal_checkpoint(TRUNCATE);");
  writer.exec("DELETE FROM Items WHERE Id > " + std::to_string(kRows / 2) + ";");
  writer.exec("PRAGMA wal_checkpoint(TRUNCATE);");
  const int left = kRows / 2;
  const int leftChanged = left / 3;
  EXPECT_EQ(scan(), std::make_pair(int64_t{left}, 200.0 * (left - leftChanged) + leftChanged));
}

// Two one-page tables side by side, both within what one read brings in: a
// page rewritten by another connection between two reads is read again.
TEST_F(CatalogueFileLayerTest, PageReadAheadIsReadAgainAfterAnotherConnectionRewroteIt) {
  auto db = OpenThroughLayer();
  db->exec("CREATE TABLE First (Body TEXT); INSERT INTO First VALUES ('one');"
           "CREATE TABLE Second (Body TEXT); INSERT INTO Second VALUES ('a');");
  SQLite::Database writer(path_, SQLite::OPEN_READWRITE);
  writer.exec("PRAGMA wal_checkpoint(TRUNCATE);");
  for (const char* body : {"b", "c"}) {
    ASSERT_EQ(db->execAndGet("SELECT Body FROM First;").getString(), "one");
    writer.exec(std::string("UPDATE Second SET Body = '") + body + "';");
    writer.exec("PRAGMA wal_checkpoint(TRUNCATE);");
    EXPECT_EQ(db->execAndGet("SELECT Body FROM Second;").getString(), body);
  }
}

// A process killed in the middle of a large transaction loses it, and one
// killed right after a commit keeps it: SQLite's recovery finds exactly the
// committed rows.
TEST_F(CatalogueFileLayerTest, KilledProcessLeavesTheLastCommitAndNothingElse) {
  {
    auto db = OpenThroughLayer();
    FillTable(*db);
  }
  struct Case {
    const char* name;
    bool commit;
    int64_t rowsAfter;
  };
  const Case cases[] = {
      {"killed before the commit", false, kRows},
      {"killed after the commit", true, kRows / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto db = OpenThroughLayer();
      db->exec("PRAGMA wal_autocheckpoint=0;");
      db->exec("PRAGMA synchronous=NORMAL;");
      DeleteEveryOtherRow(*db);
      if (c.commit) db->exec("COMMIT;");
      kill(getpid(), SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(CountThroughDefaultLayer(path_, "SELECT COUNT(*) FROM Items;"), c.rowsAfter);
    EXPECT_EQ(IntegrityThroughDefaultLayer(path_), "ok");
    auto db = OpenThroughLayer();
    EXPECT_EQ(db->execAndGet("SELECT COUNT(*) FROM Items INDEXED BY Name_ndx WHERE Name > '';")
                  .getInt64(),
              c.rowsAfter);
  }
}

}  // namespace
}  // namespace zov

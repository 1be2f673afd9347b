// The codes a failure of the catalogue carries and the Win32 codes of every
// other failure share their numbers (SQLite 5 is "busy", Win32 5 "access
// denied"; SQLite 13 "full", Win32 13 "invalid data"): whatever reads a
// status gets the meaning of its own kind, never the other kind's.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "platform/Status.h"

namespace zov {
namespace {

TEST(StatusKindTest, EachKindAnswersWithItsOwnMeaning) {
  struct Case {
    const char* what;
    Status status;
    uint32_t answer;     // code(): what a caller is told
    int sqliteCode;      // sqliteCode()
    uint32_t logged;     // LogCode(): the number as it stands
    bool isWin32Same;    // Is(the same number)
  };
  const Case cases[] = {
      {"a busy catalogue", Status::SqliteError(SQLITE_BUSY, "SQLITE_BUSY[5]: database is locked"),
       win32::kIoDevice, SQLITE_BUSY, 5, false},
      {"a full disk under the catalogue", Status::SqliteError(SQLITE_FULL, "SQLITE_FULL[13]: disk full"),
       win32::kDiskFull, SQLITE_FULL, 13, false},
      {"an extended code of a full disk", Status::SqliteError(SQLITE_FULL | (1 << 8), "SQLITE_FULL"),
       win32::kDiskFull, SQLITE_FULL | (1 << 8), SQLITE_FULL | (1 << 8), false},
      {"the catalogue layer's own check", Status::SqliteError(1000, "not a task id"), win32::kIoDevice, 1000, 1000,
       false},
      {"access denied", Status::Error(win32::kAccessDenied, "open"), win32::kAccessDenied, 0, 5, true},
      {"invalid data", Status::Error(win32::kInvalidData, "record"), win32::kInvalidData, 0, 13, true},
      {"success", Status::Ok(), win32::kSuccess, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.status.code(), c.answer);
    EXPECT_EQ(c.status.sqliteCode(), c.sqliteCode);
    EXPECT_EQ(c.status.LogCode(), c.logged);
    EXPECT_EQ(c.status.Is(c.logged), c.isWin32Same);
    EXPECT_EQ(c.status.IsSqlite(static_cast<int>(c.logged)), c.status.kind() == StatusKind::kSqlite);
  }
}

TEST(StatusKindTest, AnSqliteFailureIsAlwaysAFailure) {
  // Whatever its number means as a Win32 code, it is never read as success
  // nor as the Win32 failure of that number.
  const Status busy = Status::SqliteError(SQLITE_BUSY, "SQLITE_BUSY[5]: database is locked");
  EXPECT_FALSE(busy.ok());
  EXPECT_FALSE(busy.Is(win32::kAccessDenied));
  EXPECT_NE(busy.code(), win32::kAccessDenied);
  EXPECT_EQ(busy.ToString(), "0x00000005 SQLITE_BUSY[5]: database is locked");
}

}  // namespace
}  // namespace zov

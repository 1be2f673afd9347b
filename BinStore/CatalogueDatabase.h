// CatalogueDatabase: the thin layer between the bin store and SQLite
// (SQLiteCpp over the UTF-8 API) that every catalogue operation shares.
//
//  - OpenCatalogueFile opens a catalogue file the safe way, through the
//    catalogue file layer (CatalogueFileLayer.h): read-write,
//    created when missing, never through a symbolic link in any component of
//    its path, defensive mode on, a busy time-out so that a connection waits
//    for another one's lock instead of failing at once, and full
//    synchronisation so that a committed row survives a power failure; a
//    log grown by a large transaction is cut back to 16 MB when reused; the
//    pattern-list function of criteria conditions (like_any) is registered.
//  - Every SQLite failure is raised by SQLiteCpp as SQLite::Exception, also
//    in the middle of a row loop, so that a listing that ends early never
//    looks complete. The operation that opened the catalogue catches it and
//    turns it into a Status with CatalogueFailure: the SQLite result code
//    and the text "<symbolic name>[<code>]: <SQLite's message>". The layer's
//    own checks use code 1000.
//  - BindCondition binds the values of a criteria condition: no outside
//    value ever enters an SQL text.
//
// A connection belongs to one thread; the functions here keep no state.
#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include <memory>
#include <string>
#include <vector>

#include "Common/BinListItem.h"
#include "BinStore/CatalogueStop.h"
#include "BinStore/SearchCondition.h"
#include "platform/Status.h"

namespace zov {

// Result code of the layer's own checks.
inline constexpr int kCatalogueLayerError = 1000;

// The busy time-out of every catalogue and settings connection: engine
// workers and RPC calls share the files and wait for each other this long.
inline constexpr int kDatabaseBusyTimeoutMs = 60000;

// Opens (and creates when missing) the SQLite file at `path`. Raises
// SQLite::Exception when it cannot be opened; a symbolic link anywhere in
// the path is refused.
std::unique_ptr<SQLite::Database> OpenCatalogueFile(const std::string& path, int busyTimeoutMs);

// Makes every statement of `db` fail with SQLITE_INTERRUPT once
// `*stop.stopping` is true: one running (checked every few thousand steps),
// one started later, and one waiting for another connection's lock (which
// otherwise waits up to `stop.busyTimeoutMs`, as before).
void InterruptWhenStopping(SQLite::Database& db, const CatalogueStop& stop);

// "SQLITE_BUSY[5]: database is locked": the symbolic name of `code`'s
// primary result, the code and `message`.
std::string CatalogueErrorText(int code, const std::string& message);

// The failed Status of a caught SQLite exception: its result code (1000 for
// the layer's own checks) and CatalogueErrorText.
Status CatalogueFailure(const SQLite::Exception& failure);

// Binds `condition.values` to their parameters ?firstIndex, ?firstIndex+1...
void BindCondition(SQLite::Statement& statement, const SqlCondition& condition);

// The text of a column, "" for NULL.
std::string ColumnText(const SQLite::Column& column);

// The item of the current row of `row`, whose columns are UniqueName,
// FileName, DeleteTime, FileSize, ParentFolder, ProcessName, UserSID,
// UserName, UserDomain, UserDisplay, SDDL, VolumeName (NULL: "" or 0).
CBinListItem ItemFromRow(SQLite::Statement& row);
// The same values read into `item`, whose texts keep their storage: a
// listing that reuses one item reads its rows without allocating.
void ReadItemFromRow(SQLite::Statement& row, CBinListItem& item);

// Deletes the BinFiles rows of `uniqueNames` in one IMMEDIATE write
// transaction (also when there are none), rolled back when any statement
// fails. Raises SQLite::Exception.
void DeleteBinFilesRows(SQLite::Database& db, const std::vector<std::string>& uniqueNames);

// A BinFiles row as a caller read it: its rowid and its unique name.
struct BinFilesRowKey {
  int64_t rowId = 0;
  std::string uniqueName;
};

// The same for rows a caller read itself (the reduction): each is deleted by
// its rowid, and only while it still has the unique name read with it. A row
// deleted meanwhile (a restore) whose rowid went to a newer row leaves that
// newer row alone.
void DeleteBinFilesRowsById(SQLite::Database& db, const std::vector<BinFilesRowKey>& rows);

// True when the catalogue has a table (or, with type "index", an index) of
// that name.
bool CatalogueHasObject(SQLite::Database& db, const char* type, const std::string& name);

}  // namespace zov

#include "BinStore/CatalogueDatabase.h"

#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

#include <cstdio>
#include <string_view>

#include "BinStore/CatalogueFileLayer.h"

namespace zov {

namespace {

// SQLite offers no call for a result code's symbolic name.
const char* PrimaryCodeName(int code) {
  switch (code & 0xff) {
    case SQLITE_OK: return "SQLITE_OK";
    case SQLITE_ERROR: return "SQLITE_ERROR";
    case SQLITE_INTERNAL: return "SQLITE_INTERNAL";
    case SQLITE_PERM: return "SQLITE_PERM";
    case SQLITE_ABORT: return "SQLITE_ABORT";
    case SQLITE_BUSY: return "SQLITE_BUSY";
    case SQLITE_LOCKED: return "SQLITE_LOCKED";
    case SQLITE_NOMEM: return "SQLITE_NOMEM";
    case SQLITE_READONLY: return "SQLITE_READONLY";
    case SQLITE_INTERRUPT: return "SQLITE_INTERRUPT";
    case SQLITE_IOERR: return "SQLITE_IOERR";
    case SQLITE_CORRUPT: return "SQLITE_CORRUPT";
    case SQLITE_NOTFOUND: return "SQLITE_NOTFOUND";
    case SQLITE_FULL: return "SQLITE_FULL";
    case SQLITE_CANTOPEN: return "SQLITE_CANTOPEN";
    case SQLITE_PROTOCOL: return "SQLITE_PROTOCOL";
    case SQLITE_EMPTY: return "SQLITE_EMPTY";
    case SQLITE_SCHEMA: return "SQLITE_SCHEMA";
    case SQLITE_TOOBIG: return "SQLITE_TOOBIG";
    case SQLITE_CONSTRAINT: return "SQLITE_CONSTRAINT";
    case SQLITE_MISMATCH: return "SQLITE_MISMATCH";
    case SQLITE_MISUSE: return "SQLITE_MISUSE";
    case SQLITE_NOLFS: return "SQLITE_NOLFS";
    case SQLITE_AUTH: return "SQLITE_AUTH";
    case SQLITE_FORMAT: return "SQLITE_FORMAT";
    case SQLITE_RANGE: return "SQLITE_RANGE";
    case SQLITE_NOTADB: return "SQLITE_NOTADB";
    case SQLITE_NOTICE: return "SQLITE_NOTICE";
    case SQLITE_WARNING: return "SQLITE_WARNING";
    case SQLITE_ROW: return "SQLITE_ROW";
    case SQLITE_DONE: return "SQLITE_DONE";
    default: return "SQLITE_UNKNOWN";
  }
}

// like_any(X, L) (kLikeAnyFunction). The list L is the same value on every
// row of a statement, so it is split once and kept with the statement
// (SQLite's auxiliary data) until the statement is done with it.
void LikeAny(sqlite3_context* context, int, sqlite3_value** arguments) {
  using PatternList = std::vector<std::string>;
  auto* patterns = static_cast<PatternList*>(sqlite3_get_auxdata(context, 1));
  if (patterns == nullptr) {
    const char* joined = reinterpret_cast<const char*>(sqlite3_value_text(arguments[1]));
    const int length = sqlite3_value_bytes(arguments[1]);
    auto split = std::make_unique<PatternList>(
        SplitLikePatterns(joined == nullptr ? std::string_view()
                                            : std::string_view(joined, static_cast<size_t>(length))));
    sqlite3_set_auxdata(context, 1, split.release(), [](void* list) {
      std::unique_ptr<PatternList> owned(static_cast<PatternList*>(list));
    });
    patterns = static_cast<PatternList*>(sqlite3_get_auxdata(context, 1));
    if (patterns == nullptr) {
      sqlite3_result_error_nomem(context);
      return;
    }
  }
  const char* text = reinterpret_cast<const char*>(sqlite3_value_text(arguments[0]));
  if (text == nullptr) {
    sqlite3_result_int(context, 0);
    return;
  }
  // sqlite3_strlike is the LIKE operator's own comparison; 0 is a match.
  for (const std::string& pattern : *patterns) {
    if (sqlite3_strlike(pattern.c_str(), text, 0) == 0) {
      sqlite3_result_int(context, 1);
      return;
    }
  }
  sqlite3_result_int(context, 0);
}

// Runs `deleteOne` once for each key (bound to ?1) in one IMMEDIATE
// transaction, rolled back when any statement fails.
void BindKey(SQLite::Statement& statement, const std::string& uniqueName) { statement.bind(1, uniqueName); }
void BindKey(SQLite::Statement& statement, const BinFilesRowKey& row) {
  statement.bind(1, row.rowId);
  // Not copied: the key outlives the statement's run (a reduction binds
  // some 100,000 of them in one transaction).
  statement.bindNoCopy(2, row.uniqueName);
}

template <typename Key>
void DeleteEach(SQLite::Database& db, const char* deleteOne, const std::vector<Key>& keys) {
  SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
  {
    SQLite::Statement remove(db, deleteOne);
    for (const Key& key : keys) {
      BindKey(remove, key);
      remove.exec();
      remove.reset();
    }
  }
  transaction.commit();
}

}  // namespace

namespace {

// Asked every few thousand virtual machine steps: nonzero interrupts.
int InterruptIfStopping(void* stop) {
  return static_cast<const CatalogueStop*>(stop)->stopping->load() ? 1 : 0;
}

// Asked while another connection holds the lock: waits 10 ms a time up to
// the busy time-out, and not at all once stopping.
int WaitUnlessStopping(void* stop, int waitedBefore) {
  const auto* watched = static_cast<const CatalogueStop*>(stop);
  constexpr int kStepMs = 10;
  if (watched->stopping->load()) return 0;
  if (static_cast<int64_t>(waitedBefore) * kStepMs >= watched->busyTimeoutMs) return 0;
  sqlite3_sleep(kStepMs);
  return watched->stopping->load() ? 0 : 1;
}

}  // namespace

void InterruptWhenStopping(SQLite::Database& db, const CatalogueStop& stop) {
  if (stop.stopping == nullptr) return;
  void* watched = const_cast<CatalogueStop*>(&stop);
  sqlite3_progress_handler(db.getHandle(), 4096, InterruptIfStopping, watched);
  sqlite3_busy_handler(db.getHandle(), WaitUnlessStopping, watched);
}

std::unique_ptr<SQLite::Database> OpenCatalogueFile(const std::string& path, int busyTimeoutMs) {
  const char* layer = CatalogueFileLayerName();
  // A connection serves one CBinList on one thread at a time: SQLite need
  // not lock it at every call (a scan reads each column through a call).
  auto db = std::make_unique<SQLite::Database>(
      path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOFOLLOW | SQLite::OPEN_NOMUTEX,
      busyTimeoutMs, layer == nullptr ? "" : layer);
  // Defensive mode: no statement can corrupt the file on purpose
  // (writable_schema, direct page writes).
  const int result = sqlite3_db_config(db->getHandle(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  if (result != SQLITE_OK) throw SQLite::Exception(db->getHandle(), result);
  const int registered = sqlite3_create_function_v2(
      db->getHandle(), kLikeAnyFunction, 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
      nullptr, LikeAny, nullptr, nullptr, nullptr);
  if (registered != SQLITE_OK) throw SQLite::Exception(db->getHandle(), registered);
  db->exec("PRAGMA synchronous=FULL;");
  // The log is kept for reuse after a checkpoint; one that a large
  // transaction grew (a reduction) is cut back to this size when it is
  // reused, so the bytes a reduction frees are not held by the log.
  db->exec("PRAGMA journal_size_limit=16777216;");
  return db;
}

std::string CatalogueErrorText(int code, const std::string& message) {
  const char* name = code == kCatalogueLayerError ? "SQLITE_LAYER" : PrimaryCodeName(code);
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "%s[%d]: ", name, code);
  return prefix + message;
}

Status CatalogueFailure(const SQLite::Exception& failure) {
  // SQLiteCpp raises its own checks (a wrong column index, ...) with -1.
  int code = failure.getErrorCode();
  if (code <= 0) code = kCatalogueLayerError;
  return Status::Error(static_cast<uint32_t>(code), CatalogueErrorText(code, failure.what()));
}

void BindCondition(SQLite::Statement& statement, const SqlCondition& condition) {
  int index = condition.firstIndex;
  for (const SqlValue& value : condition.values) {
    std::visit([&](const auto& held) { statement.bind(index, held); }, value);
    ++index;
  }
}

std::string ColumnText(const SQLite::Column& column) {
  return column.isNull() ? std::string() : column.getString();
}

void ReadItemFromRow(SQLite::Statement& row, CBinListItem& item) {
  const auto text = [&row](int index, std::string& into) {
    const SQLite::Column column = row.getColumn(index);
    // NULL has no bytes: "".
    const auto* bytes = static_cast<const char*>(column.getBlob());
    if (bytes == nullptr) {
      into.clear();
    } else {
      into.assign(bytes, static_cast<size_t>(column.getBytes()));
    }
  };
  text(0, item.UniqueName);
  text(1, item.FileName);
  text(2, item.DeleteTime);
  item.FileSize = row.getColumn(3).getInt64();
  text(4, item.ParentFolder);
  text(5, item.ProcessName);
  text(6, item.UserSID);
  text(7, item.UserName);
  text(8, item.UserDomain);
  text(9, item.UserDisplay);
  text(10, item.SDDL);
  text(11, item.VolumeName);
}

CBinListItem ItemFromRow(SQLite::Statement& row) {
  return CBinListItem(ColumnText(row.getColumn(0)), ColumnText(row.getColumn(1)),
                      ColumnText(row.getColumn(2)), row.getColumn(3).getInt64(),
                      ColumnText(row.getColumn(4)), ColumnText(row.getColumn(5)),
                      ColumnText(row.getColumn(6)), ColumnText(row.getColumn(7)),
                      ColumnText(row.getColumn(8)), ColumnText(row.getColumn(9)),
                      ColumnText(row.getColumn(10)), ColumnText(row.getColumn(11)));
}

void DeleteBinFilesRows(SQLite::Database& db, const std::vector<std::string>& uniqueNames) {
  DeleteEach(db, "DELETE FROM BinFiles WHERE (UniqueName = ?1);", uniqueNames);
}

void DeleteBinFilesRowsById(SQLite::Database& db, const std::vector<BinFilesRowKey>& rows) {
  DeleteEach(db, "DELETE FROM BinFiles WHERE rowid = ?1 AND UniqueName = ?2;", rows);
}

bool CatalogueHasObject(SQLite::Database& db, const char* type, const std::string& name) {
  SQLite::Statement query(db, "select count(*) from sqlite_master where type=?1 and name=?2");
  query.bind(1, type);
  query.bind(2, name);
  query.executeStep();
  return query.getColumn(0).getInt64() > 0;
}

}  // namespace zov

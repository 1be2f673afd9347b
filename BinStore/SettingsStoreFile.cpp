#include "BinStore/SettingsStoreFile.h"

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "BinStore/BinSettings.h"
#include "BinStore/CatalogueDatabase.h"
#include "platform/PrivateFiles.h"

namespace zov {

SettingsStoreFile GlobalSettingsStoreFile(const std::string& globalConfigPath) {
  size_t slash = globalConfigPath.rfind('/');
  return {globalConfigPath,
          slash == std::string::npos ? std::string(".") : globalConfigPath.substr(0, slash)};
}

SettingsStoreFile VolumeSettingsStoreFile(std::string_view volumeGuidName) {
  std::string path = CBinSettings::VolumeConfigPath(volumeGuidName);
  if (path.empty()) return {};
  return {path, path.substr(0, path.rfind('/'))};
}

Status CheckSettingsStore(const SettingsStoreFile& store) {
  if (store.path.empty()) return Status::Error(win32::kObjectNotFound, "not a volume name");
  if (Status folder = platform::CheckPrivateFolder(store.folder); !folder) return folder;
  return platform::CheckPrivateFile(store.path);
}

namespace {

// Puts the store in the write-ahead log mode: readers then never wait for a
// writer, and a writer only for another one. The mode is kept in the file,
// so this changes something only once. Two first opens of a new store can
// both find it in the rollback mode; SQLite then refuses the second switch
// with "database is locked" at once, without waiting, so the switch is asked
// again until the busy time-out (by then the first has made the file one
// that every connection opens in the log mode).
void UseWriteAheadLog(SQLite::Database& db) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kDatabaseBusyTimeoutMs);
  for (;;) {
    try {
      if (db.execAndGet("PRAGMA journal_mode").getString() != "wal") {
        db.execAndGet("PRAGMA journal_mode=WAL");
      }
      return;
    } catch (const SQLite::Exception& failure) {
      if ((failure.getErrorCode() & 0xff) != SQLITE_BUSY ||
          std::chrono::steady_clock::now() >= deadline) {
        throw;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

SQLite::Database OpenSettingsStore(const SettingsStoreFile& store) {
  SQLite::Database db(store.path,
                      SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOFOLLOW |
                          SQLite::OPEN_URI,
                      kDatabaseBusyTimeoutMs);
  UseWriteAheadLog(db);
  return db;
}

bool SettingsStoreHasTable(SQLite::Database& db, const char* table) {
  SQLite::Statement count(db, "select count(*) from sqlite_master where type='table' and name=?1");
  count.bind(1, table);
  return count.executeStep() && count.getColumn(0).getInt64() > 0;
}

}  // namespace zov

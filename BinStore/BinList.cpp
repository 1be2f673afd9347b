// The catalogue itself: places, schema, connection and the queued rows.
// The queries are in BinListQueries.cpp.
#include "BinStore/BinList.h"
#include "Common/BinFolderNames.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

#include <cctype>
#include <functional>
#include <iterator>
#include <optional>
#include <unordered_map>

#include "BinStore/CatalogueDatabase.h"
#include "Common/DateText.h"
#include "Utils/LogData.h"
#include "platform/FileInfo.h"
#include "platform/Places.h"
#include "platform/VolumeIdentity.h"
#include "platform/SafePath.h"

namespace zov {

namespace {

// Below this many free bytes a catalogue's file system counts as full: SQLite
// needs tens of kilobytes to open a catalogue in WAL mode.
constexpr uint64_t kFullDiskBytes = 1024 * 1024;

// The schema of a new catalogue, run in one transaction. Folder and file
// names compare exactly (BINARY): with a case-folding collation the lookup
// rows of "/Docs/" and "/docs/" would merge into one, and the kept files of
// one folder would be restored into the other.
constexpr const char* kCreateStatements[] = {
    "PRAGMA page_size=4096",
    "CREATE TABLE [BinFiles] ( [UniqueName] TEXT NOT NULL COLLATE NOCASE, [FileName] TEXT NOT NULL, [DeleteTime] DATETIME, [FileSize] INTEGER, [ParentFolderID] INTEGER CONSTRAINT [FK_ParentFolderID] REFERENCES [ParentFolders]([ParentFolderID]), [UserID] INTEGER CONSTRAINT [FK_UserID] REFERENCES [Users]([UserID]), [ProcessID] INTEGER CONSTRAINT [FK_ProcessID] REFERENCES [Processes]([ProcessID]), [FileSecurityID] INTEGER CONSTRAINT [FK_FileSecurityID] REFERENCES [FileSecurity]([FileSecurityID]));",
    "CREATE INDEX [DeleteTime_ndx] ON [BinFiles] ([DeleteTime] ASC);",
    "CREATE INDEX [UniqueName_ndx] ON [BinFiles] ([UniqueName]);",
    "CREATE INDEX [FileName_ndx] ON [BinFiles] ([FileName]);",
    "CREATE TABLE [ParentFolders] ([ParentFolderID] INTEGER PRIMARY KEY, [ParentFolder] TEXT NOT NULL);",
    "CREATE INDEX [ParentFolder_ndx] ON [ParentFolders] ([ParentFolder]);",
    "CREATE TABLE [Processes] ([ProcessID] INTEGER PRIMARY KEY, [ProcessName] TEXT NOT NULL COLLATE NOCASE);",
    "CREATE INDEX [ProcessName_ndx] ON [Processes] ([ProcessName] COLLATE NOCASE);",
    "CREATE TABLE [Users] ([UserID] INTEGER PRIMARY KEY, [UserSID] TEXT NOT NULL COLLATE NOCASE, [UserName] TEXT NOT NULL COLLATE NOCASE, [UserDomain] TEXT NOT NULL COLLATE NOCASE, [UserDisplay] TEXT NOT NULL COLLATE NOCASE);",
    "CREATE INDEX [UserSID_ndx] ON [Users] ([UserSID] COLLATE NOCASE);",
    "CREATE INDEX [UserName_ndx] ON [Users] ([UserName] COLLATE NOCASE);",
    "CREATE INDEX [UserDomain_ndx] ON [Users] ([UserDomain] COLLATE NOCASE);",
    "CREATE INDEX [UserDisplay_ndx] ON [Users] ([UserDisplay] COLLATE NOCASE);",
    "CREATE TABLE[FileSecurity]([FileSecurityID] INTEGER PRIMARY KEY, [SDDL] TEXT NOT NULL COLLATE NOCASE);",
    "CREATE INDEX[SDDL_ndx] ON[FileSecurity]([SDDL] COLLATE NOCASE);",
    "CREATE TABLE [Tasks] ([TaskID] TEXT NOT NULL COLLATE NOCASE, [TaskType] TEXT NOT NULL COLLATE NOCASE, [VolumeGUID] TEXT NOT NULL COLLATE NOCASE, [ParentFolder] TEXT COLLATE NOCASE, [ExtraString] TEXT COLLATE NOCASE); ",
    "CREATE VIEW [AllTablesView] AS SELECT UniqueName, FileName, DeleteTime, FileSize, ParentFolder, ProcessName, UserSID, UserName, UserDomain, UserDisplay, SDDL FROM BinFiles INNER JOIN ParentFolders ON BinFiles.[ParentFolderID] = ParentFolders.[ParentFolderID] INNER JOIN Processes ON BinFiles.[ProcessID] = Processes.[ProcessID] INNER JOIN Users ON BinFiles.[UserID] = Users.[UserID] INNER JOIN FileSecurity ON BinFiles.[FileSecurityID] = FileSecurity.[FileSecurityID];",
    "CREATE VIEW [ParentFolderView] AS SELECT UniqueName, FileName, DeleteTime, FileSize, ParentFolder FROM BinFiles INNER JOIN ParentFolders ON BinFiles.[ParentFolderID] = ParentFolders.[ParentFolderID];",
};

// Adds the storing volume to a catalogue made without it (and to every new
// one, right after its creation).
constexpr const char* kUpgradeStatements[] = {
    "PRAGMA page_size=4096",
    "CREATE TABLE [FileVolumes] ([FileVolumeID] INTEGER PRIMARY KEY, [VolumeName] TEXT NOT NULL COLLATE NOCASE);",
    "CREATE INDEX [VolumeName_ndx] ON [FileVolumes] ([VolumeName] COLLATE NOCASE);",
    "ALTER TABLE [BinFiles] ADD FileVolumeID INTEGER CONSTRAINT [FK_FileVolumeID] REFERENCES [FileVolumes]([FileVolumeID]);",
    "DROP VIEW [AllTablesView];",
    "DROP VIEW [ParentFolderView];",
    "CREATE VIEW [AllTablesView] AS SELECT UniqueName, FileName, DeleteTime, FileSize, ParentFolder, ProcessName, UserSID, UserName, UserDomain, UserDisplay, SDDL, VolumeName FROM BinFiles INNER JOIN ParentFolders ON BinFiles.[ParentFolderID] = ParentFolders.[ParentFolderID] INNER JOIN Processes ON BinFiles.[ProcessID] = Processes.[ProcessID] INNER JOIN Users ON BinFiles.[UserID] = Users.[UserID] INNER JOIN FileSecurity ON BinFiles.[FileSecurityID] = FileSecurity.[FileSecurityID] LEFT OUTER JOIN FileVolumes ON BinFiles.[FileVolumeID] = FileVolumes.[FileVolumeID];",
    "CREATE VIEW [ParentFolderView] AS SELECT UniqueName, FileName, DeleteTime, FileSize, ParentFolder, VolumeName FROM BinFiles INNER JOIN ParentFolders ON BinFiles.[ParentFolderID] = ParentFolders.[ParentFolderID] LEFT OUTER JOIN FileVolumes ON BinFiles.[FileVolumeID] = FileVolumes.[FileVolumeID];",
};

// Folder listings, sub-folder lists, version look-ups and grouping reach a
// folder's rows through this index instead of scanning every row. Catalogues
// made without it receive it at their next open.
constexpr const char* kFolderIndexName = "ParentFolderFile_ndx";
constexpr const char* kCreateFolderIndex =
    "CREATE INDEX IF NOT EXISTS [ParentFolderFile_ndx] ON [BinFiles] ([ParentFolderID], [FileName], [DeleteTime]);";

// The statements that write one queued row. Each look-up row is found or
// made by its text, and its id is bound into the BinFiles row.
constexpr const char* kInsertParent =
    "INSERT OR REPLACE INTO [ParentFolders] (ParentFolderID, ParentFolder) VALUES ((SELECT ParentFolderID FROM ParentFolders WHERE (ParentFolder = ?1)), ?1);";
constexpr const char* kInsertProcess =
    "INSERT OR REPLACE INTO [Processes] (ProcessID, ProcessName) VALUES ((SELECT ProcessID FROM Processes WHERE (ProcessName = ?1)), ?1);";
constexpr const char* kInsertUser =
    "INSERT OR REPLACE INTO [Users] (UserID, UserSID, UserName, UserDomain, UserDisplay) VALUES ((SELECT UserID FROM Users WHERE (UserSID = ?1)), ?1, ?2, ?3, ?4);";
constexpr const char* kInsertSecurity =
    "INSERT OR REPLACE INTO [FileSecurity] (FileSecurityID, SDDL) VALUES((SELECT FileSecurityID FROM FileSecurity WHERE(SDDL = ?1)), ?1);";
constexpr const char* kInsertVolume =
    "INSERT OR REPLACE INTO [FileVolumes] (FileVolumeID, VolumeName) VALUES ((SELECT FileVolumeID FROM FileVolumes WHERE (VolumeName = ?1)), ?1);";
constexpr const char* kInsertFile =
    "INSERT INTO [BinFiles] (UniqueName, FileName, DeleteTime, FileSize, ParentFolderID, ProcessID, UserID, FileSecurityID, FileVolumeID) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9);";

// The ids of the look-up rows one batch has written, by their exact texts:
// rows of one batch that share a folder, program, user or descriptor share
// its look-up row, which is written once. Valid only inside the batch's
// transaction (another connection may remove look-up rows between batches).
class BatchLookupRows {
 public:
  // The id of the look-up row for `key`: the one written earlier in the
  // batch, else `write` runs the row's INSERT OR REPLACE.
  int64_t IdOf(SQLite::Database& db, const std::string& key, const std::function<void()>& write) {
    auto found = ids_.find(key);
    if (found != ids_.end()) return found->second;
    write();
    const int64_t id = db.getLastInsertRowid();
    ids_.emplace(key, id);
    return id;
  }

 private:
  std::unordered_map<std::string, int64_t> ids_;
};

// True when `path` is a folder, not a symlink, reached beneath its raw view.
bool IsRealFolder(const std::string& path) {
  auto location = platform::ResolvePath(path);
  if (!location) return false;
  auto info = platform::FileInfoAt(*location);
  return info && info->kind == platform::EntryKind::kFolder;
}

// Runs `statement` once with its bound values, then makes it reusable.
void RunOnce(SQLite::Statement& statement) {
  statement.exec();
  statement.reset();
}

}  // namespace

CBinList::CBinList(std::string_view volume) : busyTimeoutMs_(kDatabaseBusyTimeoutMs) {
  Initialise(volume, std::nullopt);
}

CBinList::CBinList(std::string_view volume, std::string_view alternateFileVolume)
    : busyTimeoutMs_(kDatabaseBusyTimeoutMs) {
  Initialise(volume, alternateFileVolume);
}

void CBinList::Initialise(std::string_view volume,
                          std::optional<std::string_view> alternateSetting) {
  // V may come as its raw-view path, with one trailing "/".
  const std::string rawPrefix = platform::RawViewsFolder() + "/";
  if (volume.substr(0, rawPrefix.size()) == rawPrefix) volume.remove_prefix(rawPrefix.size());
  if (!volume.empty() && volume.back() == '/') volume.remove_suffix(1);

  // Only a covered volume is accepted: its raw view exists. A path or an
  // unknown name from a caller must never make the engine open or create a
  // database file somewhere else.
  const std::optional<std::string> canonical = platform::CanonicalVolumeGuidName(volume);
  if (!canonical || !platform::OpenRootFolder(platform::RawViewPath(*canonical))) {
    ZOV_LOG_ERROR("CBinList: not a covered volume: (%.*s)", static_cast<int>(volume.size()),
                  volume.data());
    lastErrorCode_ = SQLITE_CANTOPEN;
    lastErrorMessage_ = CatalogueErrorText(SQLITE_CANTOPEN, "not a covered volume");
    return;
  }
  volume_ = *canonical;
  databasePath_ = BinFolderPath(volume_) + "/" + std::string(kCatalogueFileName);

  UpgradeVolume(volume_);

  std::string alternateFileVolume;
  if (alternateSetting) {
    alternateFileVolume = *alternateSetting;
  } else {
    alternateFileVolume = CBinSettings().GetAlternateFileVolume(volume_);
  }
  // Copies stored on the volume itself, or on a volume that is not there,
  // could never be found from a row: such a setting counts as empty.
  if (!alternateFileVolume.empty()) {
    const std::optional<std::string> alternate = platform::CanonicalVolumeGuidName(alternateFileVolume);
    if (!alternate || *alternate == volume_ || !IsRealFolder(BinFolderPath(*alternate))) {
      ZOV_LOG_ERROR("CBinList: AlternateFileVolume (%.*s) of %s is not another covered volume "
                    "with a bin; the volume keeps its own copies",
                    static_cast<int>(alternateFileVolume.size()), alternateFileVolume.data(),
                    volume_.c_str());
    } else {
      alternateFileVolume_ = *alternate;
    }
  }
  storagePath_ = alternateFileVolume_.empty()
                     ? BinFolderPath(volume_) + "/" + std::string(kLocalStorageFolderName)
                     : BinFolderPath(alternateFileVolume_) + "/" + volume_;
}

CBinList::~CBinList() {
  if (!pending_.empty()) {
    const Status written = FlushToDatabase();
    if (!written.ok()) {
      ZOV_LOG_ERROR("CBinList: %zu queued rows of (%s) are lost", pending_.size(),
                    databasePath_.c_str());
    }
  }
  openCount_ = 1;
  Close();
}

void CBinList::UpgradeVolume(std::string_view volume) {
  const std::string binFolder = BinFolderPath(std::string(volume));
  const std::string oldFolder = binFolder + "/" + std::string(volume);
  const std::string newFolder = binFolder + "/" + std::string(kLocalStorageFolderName);
  if (IsRealFolder(oldFolder)) {
    auto from = platform::ResolvePath(oldFolder);
    auto to = platform::ResolvePath(newFolder);
    // Never replaces: an existing "Volume{local}" keeps its copies.
    const Status moved = from && to ? platform::MoveNoReplace(*from, *to)
                                    : (from ? to.status() : from.status());
    if (!moved.ok()) {
      ZOV_LOG_ERROR("UpgradeVolume - failed to rename local folder: '%s' to '%s' - 0x%08x",
                    oldFolder.c_str(), newFolder.c_str(), moved.LogCode());
    }
  }
  const Status opened = Open();
  if (!opened.ok()) {
    NoteFailure("UpgradeVolume", opened);
    return;
  }
  Close();
}

SQLite::Database& CBinList::Connection() { return *db_; }

Status CBinList::Open() {
  if (db_) {
    ++openCount_;
    return Status::Ok();
  }
  if (volume_.empty()) {
    return Status::SqliteError(SQLITE_CANTOPEN, CatalogueErrorText(SQLITE_CANTOPEN, "not a covered volume"));
  }
  // SQLite counts every allocation under one process-wide lock unless told
  // otherwise before its first use. Nothing here reads those counts, and
  // threads working on their own connections at once (the intake's) would
  // queue on that lock. Too late (SQLite already in use) changes nothing.
  static const bool kAllocationCountsOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  (void)kAllocationCountsOff;
  try {
    db_ = OpenCatalogueFile(databasePath_, busyTimeoutMs_);
    stop_.busyTimeoutMs = busyTimeoutMs_;
    InterruptWhenStopping(*db_, stop_);
    EnsureSchema();
  } catch (const SQLite::Exception& failure) {
    db_.reset();
    return NameFullDisk(CatalogueFailure(failure));
  }
  openCount_ = 1;
  return Status::Ok();
}

Status CBinList::NameFullDisk(const Status& failure) const {
  // A full disk shows as "disk I/O error" when SQLite cannot make the log's
  // index file: the log names the real cause, and the failure counts as a
  // full catalogue.
  const int primary = failure.sqliteCode() & 0xff;
  if (primary != SQLITE_IOERR && primary != SQLITE_FULL && primary != SQLITE_CANTOPEN) return failure;
  Result<platform::VolumeSpace> space = platform::QueryVolumeSpace(BinFolderPath(volume_));
  if (!space.ok() || space->freeBytes >= kFullDiskBytes) return failure;
  return Status::SqliteError(SQLITE_FULL, failure.message() + " (the disk is full: " +
                                              std::to_string(space->freeBytes) + " bytes free)");
}

void CBinList::Close() {
  if (openCount_ > 0) --openCount_;
  if (openCount_ == 0) {
    newestVersionQuery_.reset();
    sharedReadOpen_ = false;  // ended by the close
    db_.reset();
  }
}

void CBinList::ShareLookUps(bool share) {
  shareLookUps_ = share;
  if (!share && db_) EndSharedRead();
}

void CBinList::SetPageCache(int kibibytes) {
  if (db_->tryExec(("PRAGMA cache_size=-" + std::to_string(kibibytes) + ";").c_str()) != SQLITE_OK) {
    NoteFailure("SetPageCache", Status::SqliteError(db_->getErrorCode(), db_->getErrorMsg()));
  }
}

void CBinList::BeginSharedRead() {
  if (!shareLookUps_ || sharedReadOpen_) return;
  // A deferred BEGIN takes no lock; the first read takes the read lock and
  // holds it until the COMMIT.
  db_->exec("BEGIN;");
  sharedReadOpen_ = true;
}

void CBinList::EndSharedRead() {
  if (!sharedReadOpen_) return;
  sharedReadOpen_ = false;
  db_->tryExec("COMMIT;");
}

void CBinList::EnsureSchema() {
  const auto complete = [&] {
    return CatalogueHasObject(*db_, "table", "BinFiles") &&
           CatalogueHasObject(*db_, "table", "FileVolumes") &&
           CatalogueHasObject(*db_, "index", kFolderIndexName);
  };
  if (!complete()) {
    // Checked again under the write lock: two connections that open a new
    // catalogue at once must not both create it.
    SQLite::Transaction transaction(*db_, SQLite::TransactionBehavior::IMMEDIATE);
    if (!CatalogueHasObject(*db_, "table", "BinFiles")) {
      for (const char* statement : kCreateStatements) db_->exec(statement);
    }
    if (!CatalogueHasObject(*db_, "table", "FileVolumes")) {
      for (const char* statement : kUpgradeStatements) db_->exec(statement);
    }
    db_->exec(kCreateFolderIndex);
    transaction.commit();
  }
  // Readers and the writer do not block each other in WAL mode. The mode is
  // kept in the file; should the switch fail (another connection busy), the
  // catalogue still works and the next open tries again.
  SQLite::Statement mode(*db_, "PRAGMA journal_mode;");
  const bool wal = mode.executeStep() && ColumnText(mode.getColumn(0)) == "wal";
  mode.reset();
  if (!wal) db_->tryExec("PRAGMA journal_mode=WAL;");
}

void CBinList::NoteFailure(const char* operation, const Status& failure) {
  lastErrorCode_ = failure.LogCode();
  lastErrorMessage_ = failure.message();
  ZOV_LOG_ERROR("%s: (%s) %s - 0x%08x", operation, databasePath_.c_str(),
                failure.message().c_str(), failure.LogCode());
}

Status CBinList::Failed(const char* operation, const Status& failure) {
  NoteFailure(operation, failure);
  return failure;
}

Status CBinList::AddFile(std::string_view parentFolder, std::string_view uniqueName,
                         std::string_view fileName, int64_t deleteTime, int64_t fileSize,
                         std::string_view processName, std::string_view userSid,
                         std::string_view userName, std::string_view userDomain,
                         std::string_view userDisplay, std::string_view sddl) {
  std::string deleteTimeText =
      deleteTime >= 0 ? FileTimeText(static_cast<uint64_t>(deleteTime)) : std::string();
  if (deleteTimeText.empty()) {
    // Such a row sorts as the oldest and is the first to be reduced.
    ZOV_LOG_ERROR("AddFile: (%s) delete time %lld of %.*s has no date text",
                  databasePath_.c_str(), static_cast<long long>(deleteTime),
                  static_cast<int>(uniqueName.size()), uniqueName.data());
  }
  pending_.emplace_back(std::string(uniqueName), std::string(fileName), std::move(deleteTimeText),
                        fileSize, std::string(parentFolder), std::string(processName),
                        std::string(userSid), std::string(userName), std::string(userDomain),
                        std::string(userDisplay), std::string(sddl), alternateFileVolume_);
  if (pending_.size() % kFlushBatchSize == 0) return FlushToDatabase();
  return Status::Ok();
}

std::vector<CBinListItem> CBinList::TakePending() {
  if (db_) EndSharedRead();
  std::vector<CBinListItem> rows;
  rows.swap(pending_);
  return rows;
}

void CBinList::QueueRows(std::vector<CBinListItem> rows) {
  if (pending_.empty()) {
    pending_ = std::move(rows);
  } else {
    pending_.insert(pending_.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  }
}

Status CBinList::FlushToDatabase() {
  if (pending_.empty()) return Status::Ok();
  OpenScope scope(*this);
  if (!scope.status().ok()) return Failed("FlushToDatabase", scope.status());
  EndSharedRead();
  try {
    // The transaction is rolled back when anything below raises, so a
    // failed batch leaves no row behind.
    SQLite::Transaction transaction(*db_, SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement parent(*db_, kInsertParent);
    SQLite::Statement process(*db_, kInsertProcess);
    SQLite::Statement user(*db_, kInsertUser);
    SQLite::Statement security(*db_, kInsertSecurity);
    SQLite::Statement file(*db_, kInsertFile);
    BatchLookupRows folders, processes, users, descriptors;
    std::optional<int64_t> volumeId;
    if (!alternateFileVolume_.empty()) {
      SQLite::Statement volume(*db_, kInsertVolume);
      volume.bind(1, alternateFileVolume_);
      RunOnce(volume);
      volumeId = db_->getLastInsertRowid();
    }
    for (const CBinListItem& item : pending_) {
      const int64_t folderId = folders.IdOf(*db_, item.ParentFolder, [&] {
        parent.bind(1, item.ParentFolder);
        RunOnce(parent);
      });
      const int64_t processId = processes.IdOf(*db_, item.ProcessName, [&] {
        process.bind(1, item.ProcessName);
        RunOnce(process);
      });
      // A user's row carries its names too: the same SID with other names
      // (resolved differently) writes the row again, as every row once did.
      std::string userKey = item.UserSID;
      for (const std::string* part : {&item.UserName, &item.UserDomain, &item.UserDisplay}) {
        userKey += '\0';
        userKey += *part;
      }
      const int64_t userId = users.IdOf(*db_, userKey, [&] {
        user.bind(1, item.UserSID);
        user.bind(2, item.UserName);
        user.bind(3, item.UserDomain);
        user.bind(4, item.UserDisplay);
        RunOnce(user);
      });
      const int64_t securityId = descriptors.IdOf(*db_, item.SDDL, [&] {
        security.bind(1, item.SDDL);
        RunOnce(security);
      });
      file.bind(1, item.UniqueName);
      file.bind(2, item.FileName);
      file.bind(3, item.DeleteTime);
      file.bind(4, item.FileSize);
      file.bind(5, folderId);
      file.bind(6, processId);
      file.bind(7, userId);
      file.bind(8, securityId);
      if (volumeId) {
        file.bind(9, *volumeId);
      } else {
        file.bind(9);  // NULL: the volume keeps its own copies
      }
      RunOnce(file);
    }
    transaction.commit();
  } catch (const SQLite::Exception& failure) {
    return Failed("FlushToDatabase", CatalogueFailure(failure));
  }
  pending_.clear();
  return Status::Ok();
}

}  // namespace zov

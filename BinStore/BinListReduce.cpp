// Bin limits and reduction: the version and age limits, the size limit and
// the removal of empty folders of one volume's bin.
//
// Rows are read in pages of 1000 with keyset continuation on (DeleteTime,
// rowid) through DeleteTime_ndx, so every page costs the same whatever its
// position. The statement of a page is reset before any copy is removed or
// any row deleted. Every limit gives up copies the same way (RowsGivenUp):
// the copy first, then its row, deleted by rowid in transactions of up to
// 250000 rows: a failure or a crash strands at most those rows, whose copies
// are gone, and the next run removes them (a missing copy counts as freed).
// The copies a bin hosts for other volumes are read from their own
// catalogues, one connection each, and merged with the bin's own rows in the
// program, so there is no limit on how many volumes a bin can host.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <ctime>
#include <deque>
#include <future>
#include <limits>
#include <optional>

#include "BinStore/BinLimits.h"
#include "Common/BinFolderNames.h"
#include "BinStore/BinList.h"
#include "BinStore/BinListLock.h"
#include "BinStore/CatalogueDatabase.h"
#include "Common/DateText.h"
#include "BinStore/SaturatingSum.h"
#include "Utils/LogData.h"
#include "platform/FileInfo.h"
#include "platform/Places.h"
#include "platform/VolumeIdentity.h"
#include "platform/SafePath.h"

namespace zov {

namespace {

// Rows of copies given up are deleted in transactions of this many. What a
// large reduction costs is the pages its commits write: unique names and
// folders are scattered, so each deleted row changes a page of the
// UniqueName index and one of the folder index wherever it lies, and each
// commit writes its changed pages to the log and, at the checkpoint, into
// the catalogue. A page changed by many rows of one transaction is written
// once, so a few large transactions write far fewer pages than many small
// ones (a 2,000,000-row catalogue: 10,000 rows change some 15,000 pages,
// 100,000 rows some 42,000, and 5,000 more rows in a second transaction
// another 9,000). One such transaction holds the write lock (readers go on)
// for a few seconds, and the log grows to the pages it changed; the log is
// cut back after the checkpoint (OpenCatalogueFile).
constexpr size_t kRowsPerTransaction = 250000;

// Free space below this share of the volume makes the bin give up the
// shortfall, plus this margin.
constexpr double kMinimumFreeShare = 0.1;
constexpr double kReductionMargin = 1.05;

// One row of a bin's copies, as the reduction and the limits need it.
struct KeptRow {
  int64_t rowId = 0;
  int64_t parentFolderId = 0;
  std::string uniqueName;
  std::string fileName;
  std::string deleteTime;
  int64_t fileSize = 0;
  std::string parentFolder;
  std::string volumeName;  // the storing volume; "" for the catalogue's own volume
};

// The columns every page reads (ReadKeptRow).
constexpr const char* kRowColumns =
    "SELECT BinFiles.rowid, BinFiles.ParentFolderID, UniqueName, FileName, DeleteTime, FileSize, "
    "ParentFolder, VolumeName "
    "FROM BinFiles INNER JOIN ParentFolders ON BinFiles.[ParentFolderID] = ParentFolders.[ParentFolderID] "
    "LEFT JOIN FileVolumes ON BinFiles.[FileVolumeID] = FileVolumes.[FileVolumeID] ";
// The keyset of the pages read oldest first: ?1 and ?2 are the last
// DeleteTime and rowid read, ?3 the value of the page's own condition, when
// it has one. Rows with a NULL DeleteTime are never written (an
// unconvertible time is stored as ""), so the first page starts at "".
constexpr const char* kAgeKeyset = "WHERE DeleteTime >= ?1 AND (DeleteTime > ?1 OR BinFiles.rowid > ?2) AND ";
constexpr const char* kPageOrder = " ORDER BY DeleteTime, BinFiles.rowid LIMIT 1000;";

// Page conditions: the copies kept in the catalogue's own volume, the copies
// kept in the bin of volume ?3, the rows deleted before the date text ?3.
constexpr const char* kOwnCopies = "BinFiles.FileVolumeID IS NULL";
constexpr const char* kCopiesHostedBy =
    "BinFiles.FileVolumeID IN (SELECT FileVolumeID FROM FileVolumes WHERE VolumeName = ?3)";
constexpr const char* kDeletedBefore = "DeleteTime < ?3";

// One row of kRowColumns.
KeptRow ReadKeptRow(SQLite::Statement& statement) {
  KeptRow row;
  row.rowId = statement.getColumn(0).getInt64();
  row.parentFolderId = statement.getColumn(1).getInt64();
  row.uniqueName = ColumnText(statement.getColumn(2));
  row.fileName = ColumnText(statement.getColumn(3));
  row.deleteTime = ColumnText(statement.getColumn(4));
  row.fileSize = statement.getColumn(5).getInt64();
  row.parentFolder = ColumnText(statement.getColumn(6));
  row.volumeName = ColumnText(statement.getColumn(7));
  return row;
}

// Reads one condition's rows oldest first, a page at a time.
class RowPager {
 public:
  RowPager(SQLite::Database& db, const char* condition,
           std::optional<std::string> conditionValue = std::nullopt)
      : statement_(db, std::string(kRowColumns) + kAgeKeyset + condition + kPageOrder),
        conditionValue_(std::move(conditionValue)) {}

  // The next page (empty at the end). Raises SQLite::Exception. The
  // statement is reset before this returns, so the caller may write.
  std::deque<KeptRow> NextPage() {
    std::deque<KeptRow> page;
    statement_.bind(1, lastTime_);
    statement_.bind(2, lastRowId_);
    if (conditionValue_) statement_.bind(3, *conditionValue_);
    while (statement_.executeStep()) page.push_back(ReadKeptRow(statement_));
    statement_.reset();
    if (!page.empty()) {
      lastTime_ = page.back().deleteTime;
      lastRowId_ = page.back().rowId;
    }
    return page;
  }

 private:
  SQLite::Statement statement_;
  std::optional<std::string> conditionValue_;
  std::string lastTime_;
  int64_t lastRowId_ = -1;
};

// Reads the rows of one catalogue whose size is above a bound, a page at a
// time in rowid order: the size has no index, so the pages continue one
// walk of the table, whatever the rows' ages. ?1 is the last rowid read, ?2
// the bound, ?3 the value of `condition`, when it has one.
class LargeRowPager {
 public:
  LargeRowPager(SQLite::Database& db, int64_t largerThan, const char* condition,
                std::optional<std::string> conditionValue = std::nullopt)
      : statement_(db, std::string(kRowColumns) + "WHERE BinFiles.rowid > ?1 AND FileSize > ?2 AND " +
                           condition + " ORDER BY BinFiles.rowid LIMIT 1000;"),
        largerThan_(largerThan),
        conditionValue_(std::move(conditionValue)) {}

  // The next page (empty at the end). Raises SQLite::Exception. The
  // statement is reset before this returns, so the caller may write.
  std::vector<KeptRow> NextPage() {
    std::vector<KeptRow> page;
    statement_.bind(1, lastRowId_);
    statement_.bind(2, largerThan_);
    if (conditionValue_) statement_.bind(3, *conditionValue_);
    while (statement_.executeStep()) page.push_back(ReadKeptRow(statement_));
    statement_.reset();
    if (!page.empty()) lastRowId_ = page.back().rowId;
    return page;
  }

 private:
  SQLite::Statement statement_;
  int64_t largerThan_;
  std::optional<std::string> conditionValue_;
  int64_t lastRowId_ = 0;
};

bool IsMissing(const Status& status) {
  return status.Is(win32::kFileNotFound) || status.Is(win32::kPathNotFound);
}

// Removes the stored copies of the rows of one catalogue, oldest first.
// Immutable marks are cleared and links are never followed (as in
// CBinList::DeleteFileEx). A copy that is already missing, or whose folder
// is, counts as removed: its row only stands for bytes that no longer exist.
//
// The storage folder, and the folder of the last copy, stay open from one
// copy to the next, which spares walking the whole path for every copy. What
// was opened, or found missing, is forgotten at every new page of rows: the
// copies of the rows of a page existed before the page was read, so a folder
// made since the last page is found. The item whose path is made for each
// copy is reused, and the path is cut into folder and name without copies.
class CopyRemover {
 public:
  explicit CopyRemover(std::string catalogueVolume) : catalogueVolume_(std::move(catalogueVolume)) {}

  // Forgets the folders opened or found missing so far.
  void NewPage() {
    storage_.reset();
    folder_.reset();
  }

  // Removes the copy of `row`; 0 when it is gone, missing ones included.
  // `path` receives its path, for messages.
  Status Remove(const KeptRow& row, std::string& path) {
    item_.UniqueName.assign(row.uniqueName);
    item_.FileName.assign(row.fileName);
    item_.ParentFolder.assign(row.parentFolder);
    item_.VolumeName.assign(row.volumeName);
    Result<std::string> copyPath = item_.GetBinFilePath(catalogueVolume_);
    if (!copyPath) {
      path = row.uniqueName;
      return copyPath.status();
    }
    path = std::move(*copyPath);
    // The path is the storage folder, then ParentFolder ("/.../"), then the
    // stored name.
    const std::string_view whole(path);
    const size_t nameAt = whole.rfind('/') + 1;
    const size_t folderAt = nameAt - row.parentFolder.size();
    OpenedFolder& folder = OpenFolder(whole.substr(0, folderAt),
                                      whole.substr(folderAt, nameAt - folderAt));
    if (!folder.status.ok()) return IsMissing(folder.status) ? Status::Ok() : folder.status;
    folder.at.name.assign(whole.substr(nameAt));
    const Status removed = CBinList::DeleteFileAt(folder.at);
    return IsMissing(removed) ? Status::Ok() : removed;
  }

 private:
  // A folder opened (`at.folder`), or why it could not be, by its path text.
  struct OpenedFolder {
    std::string path;
    Status status;
    platform::Location at;
  };

  static OpenedFolder Opened(std::string_view path, Result<platform::UniqueFd> folder) {
    OpenedFolder opened{std::string(path), folder.status(), {}};
    if (folder) opened.at.folder = std::move(*folder);
    return opened;
  }

  // The folder `relative` ("/.../") beneath the storage folder `storage`.
  OpenedFolder& OpenFolder(std::string_view storage, std::string_view relative) {
    if (!storage_ || storage_->path != storage) {
      storage_.emplace(Opened(storage, platform::OpenFolderPath(storage)));
      folder_.reset();
    }
    if (!folder_ || folder_->path != relative) {
      if (storage_->status.ok()) {
        folder_.emplace(
            Opened(relative, platform::OpenFolderBeneath(storage_->at.folder.get(), relative)));
      } else if (!folder_) {
        folder_.emplace(OpenedFolder{std::string(relative), storage_->status, {}});
      } else {
        // The storage folder is missing: so is every folder beneath it.
        folder_->path.assign(relative);
      }
    }
    return *folder_;
  }

  std::string catalogueVolume_;
  CBinListItem item_;
  std::optional<OpenedFolder> storage_;
  std::optional<OpenedFolder> folder_;
};

// A row whose copy is gone and whose deletion is pending: its rowid and
// its folder, the first column of the folder index (ParentFolderFile_ndx).
struct GoneRow {
  int64_t parentFolderId = 0;
  BinFilesRowKey row;
};

// The page cache of a connection while it deletes the rows of copies given
// up, in KiB (SQLite's default is 2000 KiB).
constexpr int kDeletionCacheKiB = 16384;

// Deletes the rows `gone` (of copies already given up) in one write
// transaction and empties the list. By rowid: exactly the rows read, and one
// index search less per row than by unique name; a row is deleted only while
// it still has the unique name read with it, so a rowid that went to a newer
// row in between (the row was restored meanwhile) is left alone.
//
// Each deleted row takes one entry out of every index, and the pages that a
// transaction changes are what it costs: the rows arrive oldest first, so the
// table and the DeleteTime index are changed page after page, but the
// entries of the folder index and of the unique-name index are scattered.
// With a small page cache every scattered entry costs a page read, and the
// page is written to the log again each time the cache gives it up before
// the commit. Deleting in folder order walks the folder index once, page
// after page, and the table pages of the oldest rows still fit in a cache of
// kDeletionCacheKiB, which also keeps part of the unique-name index: about
// half the page reads and writes of deleting in age order. The cache is
// given back when the transaction ends.
//
// The commit does not wait for the disk (the checkpoint does): a row lost
// to a power failure only stands for a copy that is gone, which the next run
// removes as missing, as it does after a failure here (logged with
// `operation`).
void DeleteRows(CBinList& list, const char* operation, std::vector<GoneRow>& gone) {
  if (gone.empty()) return;
  std::sort(gone.begin(), gone.end(), [](const GoneRow& a, const GoneRow& b) {
    return a.parentFolderId != b.parentFolderId ? a.parentFolderId < b.parentFolderId
                                                : a.row.rowId < b.row.rowId;
  });
  std::vector<BinFilesRowKey> rows;
  rows.reserve(gone.size());
  for (GoneRow& queued : gone) rows.push_back(std::move(queued.row));
  SQLite::Database& db = list.Connection();
  int64_t cacheSize = 0;
  try {
    cacheSize = db.execAndGet("PRAGMA cache_size;").getInt64();
    db.exec("PRAGMA cache_size=-" + std::to_string(kDeletionCacheKiB) + ";");
    db.exec("PRAGMA synchronous=NORMAL;");
    DeleteBinFilesRowsById(db, rows);
  } catch (const SQLite::Exception& failure) {
    const Status failed = CatalogueFailure(failure);
    ZOV_LOG_ERROR("%s: (%s) %s - 0x%08x", operation, list.GetDatabasePath().c_str(),
                  failed.message().c_str(), failed.LogCode());
  }
  db.tryExec("PRAGMA synchronous=FULL;");
  if (cacheSize != 0) db.tryExec("PRAGMA cache_size=" + std::to_string(cacheSize) + ";");
  gone.clear();
}

// Gives up copies of one catalogue's rows, for every limit: removes each
// row's copy and deletes the rows of the copies that are gone (missing ones
// included), kRowsPerTransaction at a time and at Finish; a copy that cannot
// be removed is logged and keeps its row.
class RowsGivenUp {
 public:
  RowsGivenUp(CBinList& list, const char* operation)
      : list_(list), operation_(operation), copies_(list.GetVolumeName()) {}

  // A new page of rows was read (see CopyRemover::NewPage).
  void NewPage() { copies_.NewPage(); }

  // Removes the copy of `row`; true when it is gone and its row is queued.
  bool GiveUp(const KeptRow& row) {
    std::string path;
    const Status removed = copies_.Remove(row, path);
    if (!removed.ok()) {
      ZOV_LOG_ERROR("Reducing recycle bin - DeleteFileEx: (%s) - %s - 0x%08x",
                    list_.GetDatabasePath().c_str(), path.c_str(), removed.LogCode());
      return false;
    }
    gone_.push_back({row.parentFolderId, {row.rowId, row.uniqueName}});
    ++count_;
    if (gone_.size() == kRowsPerTransaction) DeleteRows(list_, operation_, gone_);
    return true;
  }

  // Deletes the rows still queued. Returns how many copies were given up.
  uint64_t Finish() {
    DeleteRows(list_, operation_, gone_);
    return count_;
  }

 private:
  CBinList& list_;
  const char* operation_;
  CopyRemover copies_;
  std::vector<GoneRow> gone_;
  uint64_t count_ = 0;
};

// A catalogue's totals as GetLocalFileTotals reads them, and the size of its
// largest copy.
struct FileTotals {
  bool read = false;
  uint64_t bytes = 0;
  uint64_t count = 0;
  uint64_t largest = 0;
};

// The other covered volumes that have a bin folder: the folders of the raw
// views, which the filter host makes for exactly the covered roots present.
std::vector<std::string> OtherVolumesWithBin(const std::string& volume) {
  std::vector<std::string> volumes;
  Result<platform::UniqueFd> rawViews = platform::OpenRootFolder(platform::RawViewsFolder());
  if (!rawViews) return volumes;
  Result<std::vector<platform::FolderEntry>> entries = platform::ReadFolder(rawViews->get());
  if (!entries) return volumes;
  for (const platform::FolderEntry& entry : *entries) {
    if (entry.kind != platform::EntryKind::kFolder) continue;
    const std::optional<std::string> name = platform::CanonicalVolumeGuidName(entry.name);
    if (!name || *name != entry.name || *name == volume) continue;
    Result<platform::Location> bin = platform::ResolvePath(BinFolderPath(*name));
    if (!bin) continue;
    Result<platform::FileInfo> info = platform::FileInfoAt(*bin);
    if (info && info->kind == platform::EntryKind::kFolder) volumes.push_back(*name);
  }
  std::sort(volumes.begin(), volumes.end());
  return volumes;
}

uint64_t Scaled(uint64_t value, double factor) {
  const double product = static_cast<double>(value) * factor;
  if (product >= static_cast<double>(std::numeric_limits<uint64_t>::max())) {
    return std::numeric_limits<uint64_t>::max();
  }
  return static_cast<uint64_t>(product);
}

// Removes the empty folders below the open folder `folderPath`, deepest
// first; folders at `keptDepth` (1: the folders in `folderPath`) and above
// stay. Returns true when `folderPath` itself was left empty.
bool RemoveEmptyBelow(const std::string& folderPath, int keptDepth) {
  Result<platform::UniqueFd> folder = platform::OpenFolderPath(folderPath);
  if (!folder) return false;
  Result<std::vector<platform::FolderEntry>> entries = platform::ReadFolder(folder->get());
  if (!entries) return false;
  bool empty = true;
  for (const platform::FolderEntry& entry : *entries) {
    const std::string path = folderPath + "/" + entry.name;
    if (entry.kind != platform::EntryKind::kFolder || !RemoveEmptyBelow(path, keptDepth - 1) || keptDepth > 0) {
      empty = false;
      continue;
    }
    // Not between the intake's making of a folder and its move into it; a
    // folder that gained an entry meanwhile stays: 145.
    std::unique_lock<std::shared_mutex> alone(BinFolderTreeLock());
    Result<platform::Location> location = platform::ResolvePath(path);
    if (!location || !platform::RemoveFolder(*location).ok()) empty = false;
  }
  return empty;
}

}  // namespace

void CBinList::ReduceBin(const std::atomic<bool>& running, const DiskSpaceSource& diskSpace) {
  std::lock_guard<std::mutex> lock(BinListLock());
  if (!running || volume_.empty()) return;

  const BinLimits limits = ReadBinLimits(volume_);
  // The totals of the bin's own copies are read on a connection of their
  // own while the version and age limits run (each reads the whole
  // catalogue once). They serve when those limits gave up nothing, as in
  // most runs; otherwise they are read again.
  std::future<FileTotals> earlyTotals = std::async(std::launch::async, [volume = volume_] {
    FileTotals totals;
    try {
      CBinList list(volume, "");
      totals.read = list.ReadFileTotals(std::nullopt, totals.bytes, totals.count, &totals.largest);
    } catch (const std::exception&) {
      totals.read = false;
    }
    return totals;
  });
  uint64_t givenUpByLimits = PurgeMaxFileVersions(limits.maxVersions);
  if (!running) return;
  givenUpByLimits += PurgeOlderThanDays(limits.maxDaysOld);
  if (!running) return;

  const Result<platform::VolumeSpace> space =
      diskSpace ? diskSpace(volume_) : platform::QueryVolumeSpace(platform::RawViewPath(volume_));

  uint64_t binBytes = 0;
  uint64_t binCount = 0;
  uint64_t largestCopy = 0;
  // A catalogue whose totals cannot be read is not an empty bin: the limits
  // are still applied, the size share to the bytes that could be counted.
  const FileTotals early = earlyTotals.get();
  bool ownTotalsRead = givenUpByLimits == 0 && early.read;
  if (ownTotalsRead) {
    binBytes = early.bytes;
    binCount = early.count;
    largestCopy = early.largest;
  } else {
    ownTotalsRead = ReadFileTotals(std::nullopt, binBytes, binCount, &largestCopy);
  }
  if (!ownTotalsRead) {
    ZOV_LOG_ERROR("ReduceBin: (%s) the bin's totals cannot be read (%s); limits applied to "
                  "what is counted",
                  databasePath_.c_str(), lastErrorMessage_.c_str());
  }
  std::vector<std::string> hostedVolumes;
  for (const std::string& other : OtherVolumesWithBin(volume_)) {
    CBinList hosting(other, "");
    uint64_t size = 0;
    uint64_t count = 0;
    uint64_t largest = 0;
    if (hosting.ReadFileTotals(volume_, size, count, &largest) && count > 0) {
      hostedVolumes.push_back(other);
      binBytes = SaturatingAdd(binBytes, size);
      binCount = SaturatingAdd(binCount, count);
      largestCopy = std::max(largestCopy, largest);
    }
  }

  if (binCount > 0 || !ownTotalsRead) {
    if (!space || space->totalBytes == 0) {
      // Without the figures no share can be computed; freeing on a guess
      // could give up the whole bin.
      ZOV_LOG_ERROR("ReduceBin: (%s) the space of the volume is unknown (%s); size limit skipped",
                    databasePath_.c_str(),
                    space ? "total size 0" : space.status().message().c_str());
    } else {
      const uint64_t total = space->totalBytes;
      uint64_t free = space->freeBytes;
      const uint64_t minimumFree = Scaled(total, kMinimumFreeShare);
      const uint64_t limit =
          limits.sizeLimitTotal ? Scaled(total, limits.percentTotal / 100.0)
                                : Scaled(SaturatingAdd(free, binBytes), limits.percentFree / 100.0);
      const bool shortOfSpace = free < minimumFree;
      if (largestCopy > limit) {
        // A copy that could never fit goes by itself, as the first step:
        // oldest first, the copies of every user older than it would go to
        // make room for it, and then it would go too. What it frees is
        // counted as free space and no longer as the bin's.
        const uint64_t freed = GiveUpCopiesLargerThan(limit, hostedVolumes, running);
        free = SaturatingAdd(free, freed);
        binBytes -= std::min(binBytes, freed);
        if (!running) return;
      }
      if (shortOfSpace) {
        // The disk itself is short of space: give up what is still short
        // and stop; the size limit is applied by the next run.
        if (free < minimumFree) {
          ReducingBin(Scaled(minimumFree - free, kReductionMargin), hostedVolumes, running);
        }
        return;
      }
      if (binBytes > limit) {
        ReducingBin(Scaled(binBytes - limit, kReductionMargin), hostedVolumes, running);
      }
    }
  }
  RemoveEmptyFolders();
}

uint64_t CBinList::PurgeMaxFileVersions(int32_t maxVersions) {
  if (maxVersions < 1) return 0;
  OpenScope open(*this);
  if (!open.status().ok()) {
    NoteFailure("PurgeMaxFileVersions", open.status());
    return 0;
  }
  std::vector<KeptRow> victims;
  try {
    struct Group {
      int64_t parentFolderId;
      std::string fileName;
      int64_t excess;
    };
    std::vector<Group> groups;
    {
      // Exact names in exact folders: "A.TXT" and "a.txt" are two files.
      SQLite::Statement query(
          *db_,
          "SELECT ParentFolderID, FileName, COUNT(*) FROM BinFiles GROUP BY ParentFolderID, "
          "FileName HAVING COUNT(*) > ?1;");
      query.bind(1, maxVersions);
      while (query.executeStep()) {
        groups.push_back({query.getColumn(0).getInt64(), ColumnText(query.getColumn(1)),
                          query.getColumn(2).getInt64() - maxVersions});
      }
    }
    SQLite::Statement oldest(
        *db_,
        "SELECT BinFiles.rowid, UniqueName, FileName, DeleteTime, FileSize, ParentFolder, "
        "VolumeName FROM BinFiles INNER JOIN ParentFolders ON BinFiles.[ParentFolderID] = "
        "ParentFolders.[ParentFolderID] LEFT JOIN FileVolumes ON BinFiles.[FileVolumeID] = "
        "FileVolumes.[FileVolumeID] WHERE BinFiles.[ParentFolderID] = ?1 AND BinFiles.[FileName] "
        "= ?2 ORDER BY DeleteTime ASC, BinFiles.rowid ASC LIMIT ?3;");
    for (const Group& group : groups) {
      oldest.bind(1, group.parentFolderId);
      oldest.bind(2, group.fileName);
      oldest.bind(3, group.excess);
      while (oldest.executeStep()) {
        victims.push_back({oldest.getColumn(0).getInt64(), group.parentFolderId,
                           ColumnText(oldest.getColumn(1)),
                           ColumnText(oldest.getColumn(2)), ColumnText(oldest.getColumn(3)),
                           oldest.getColumn(4).getInt64(), ColumnText(oldest.getColumn(5)),
                           ColumnText(oldest.getColumn(6))});
      }
      oldest.reset();
    }
  } catch (const SQLite::Exception& failure) {
    // Nothing is given up on a partial list.
    NoteFailure("PurgeMaxFileVersions", CatalogueFailure(failure));
    return 0;
  }
  RowsGivenUp givenUp(*this, "PurgeMaxFileVersions");
  for (const KeptRow& row : victims) givenUp.GiveUp(row);
  return givenUp.Finish();
}

uint64_t CBinList::PurgeOlderThanDays(int32_t days) {
  if (days < 1) return 0;
  // The cut-off is a UTC date text, as the stored delete times are.
  const uint64_t now = FileTimeFromUnixTime(std::time(nullptr), 0);
  // An age that reaches back before the first day a file time can hold (or
  // does not fit in one at all, from 21,350,399 days on) keeps everything:
  // no version can be older. Its product must never wrap, or the cut-off
  // would land in the recent past and give up nearly every version.
  uint64_t age = 0;
  if (__builtin_mul_overflow(static_cast<uint64_t>(days), static_cast<uint64_t>(kFileTimeTicksPerDay),
                             &age) ||
      age >= now) {
    return 0;
  }
  const std::string cutOff = FileTimeText(now - age);

  OpenScope open(*this);
  if (!open.status().ok()) {
    NoteFailure("PurgeOlderThanDays", open.status());
    return 0;
  }
  RowsGivenUp givenUp(*this, "PurgeOlderThanDays");
  try {
    RowPager pager(*db_, kDeletedBefore, cutOff);
    for (;;) {
      const std::deque<KeptRow> page = pager.NextPage();
      if (page.empty()) break;
      givenUp.NewPage();
      for (const KeptRow& row : page) givenUp.GiveUp(row);
    }
  } catch (const SQLite::Exception& failure) {
    NoteFailure("PurgeOlderThanDays", CatalogueFailure(failure));
  }
  // Also after a failure: the rows of every copy given up go.
  return givenUp.Finish();
}

bool CBinList::GetLocalFileTotals(uint64_t& totalSize, uint64_t& count) {
  return ReadFileTotals(std::nullopt, totalSize, count, nullptr);
}

bool CBinList::GetHostedFileTotals(std::string_view volume, uint64_t& totalSize, uint64_t& count) {
  return ReadFileTotals(volume, totalSize, count, nullptr);
}

bool CBinList::ReadFileTotals(std::optional<std::string_view> hostingVolume, uint64_t& totalSize,
                              uint64_t& count, uint64_t* largest) {
  totalSize = count = 0;
  if (largest != nullptr) *largest = 0;
  OpenScope open(*this);
  Status failed = open.status();
  if (failed.ok()) {
    try {
      if (hostingVolume) {
        SQLite::Statement known(*db_, "SELECT 1 FROM FileVolumes WHERE VolumeName = ?1 LIMIT 1;");
        known.bind(1, std::string(*hostingVolume));
        if (!known.executeStep()) return false;
      }
      // The catalogue's own copies are its rows without a storing volume.
      // A row gets one only together with a FileVolumes row, which is never
      // removed: while there is none, every row is the catalogue's own, and
      // the rows are summed without reading their storing volume, the last
      // column of every row.
      const bool hostsNone =
          !hostingVolume &&
          !SQLite::Statement(*db_, "SELECT 1 FROM FileVolumes LIMIT 1;").executeStep();
      // The largest size comes with the same walk of the rows.
      SQLite::Statement query(
          *db_, hostingVolume ? "SELECT COUNT(*), TOTAL(FileSize), MAX(FileSize) FROM BinFiles WHERE "
                                "FileVolumeID IN (SELECT FileVolumeID FROM FileVolumes WHERE "
                                "VolumeName = ?1);"
                : hostsNone   ? "SELECT COUNT(*), TOTAL(FileSize), MAX(FileSize) FROM BinFiles;"
                              : "SELECT COUNT(*), TOTAL(FileSize), MAX(FileSize) FROM BinFiles "
                                "WHERE FileVolumeID IS NULL;");
      if (hostingVolume) query.bind(1, std::string(*hostingVolume));
      if (query.executeStep()) {
        count = static_cast<uint64_t>(std::max<int64_t>(0, query.getColumn(0).getInt64()));
        totalSize = static_cast<uint64_t>(
            std::max<int64_t>(0, SaturatedTotal(query.getColumn(1).getDouble())));
        if (largest != nullptr) {
          *largest = static_cast<uint64_t>(std::max<int64_t>(0, query.getColumn(2).getInt64()));
        }
      }
      return true;
    } catch (const SQLite::Exception& failure) {
      failed = CatalogueFailure(failure);
    }
  }
  // Recorded, not logged: the reduction counts such a catalogue as empty.
  lastErrorCode_ = failed.LogCode();
  lastErrorMessage_ = failed.message();
  totalSize = count = 0;
  if (largest != nullptr) *largest = 0;
  return false;
}

uint64_t CBinList::GiveUpCopiesLargerThan(uint64_t limit, const std::vector<std::string>& hostedVolumes,
                                          const std::atomic<bool>& running) {
  // A size is a 64-bit signed number: none is larger than that.
  if (limit >= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return 0;
  uint64_t freed = 0;
  // This catalogue's own copies, then those each hosted volume keeps here.
  const auto giveUpIn = [&](CBinList& list, const char* condition,
                            const std::optional<std::string>& value) {
    OpenScope open(list);
    if (!open.status().ok()) {
      list.NoteFailure("GiveUpCopiesLargerThan", open.status());
      return;
    }
    RowsGivenUp givenUp(list, "GiveUpCopiesLargerThan");
    try {
      LargeRowPager pager(list.Connection(), static_cast<int64_t>(limit), condition, value);
      while (running) {
        const std::vector<KeptRow> page = pager.NextPage();
        if (page.empty()) break;
        givenUp.NewPage();
        for (const KeptRow& row : page) {
          if (!givenUp.GiveUp(row)) continue;  // logged; the copy and its row stay
          ZOV_LOG_ERROR("ReduceBin: (%s) %s%s (%s, deleted %s) of %lld bytes alone exceeds the bin's "
                        "size limit of %llu bytes; given up by itself",
                        list.GetDatabasePath().c_str(), row.parentFolder.c_str(), row.fileName.c_str(),
                        row.uniqueName.c_str(), row.deleteTime.c_str(),
                        static_cast<long long>(row.fileSize), static_cast<unsigned long long>(limit));
          freed = SaturatingAdd(freed, static_cast<uint64_t>(row.fileSize));
        }
      }
    } catch (const SQLite::Exception& failure) {
      list.NoteFailure("GiveUpCopiesLargerThan", CatalogueFailure(failure));
    }
    // Also after a failure or a stop request: the rows of every copy given
    // up go.
    givenUp.Finish();
  };
  giveUpIn(*this, kOwnCopies, std::nullopt);
  for (const std::string& hosted : hostedVolumes) {
    if (!running) break;
    CBinList hostedList(hosted, "");
    giveUpIn(hostedList, kCopiesHostedBy, volume_);
  }
  return freed;
}

uint64_t CBinList::ReducingBin(uint64_t target, const std::vector<std::string>& hostedVolumes,
                               const std::atomic<bool>& running) {
  // One stream of rows per catalogue: this one's own copies, then the copies
  // each hosted volume keeps here, each read from that volume's catalogue.
  struct Stream {
    std::unique_ptr<CBinList> hostedList;  // null for this catalogue
    CBinList* list = nullptr;
    std::unique_ptr<OpenScope> open;
    std::unique_ptr<RowPager> pager;
    std::deque<KeptRow> page;
    bool exhausted = false;
    std::unique_ptr<RowsGivenUp> givenUp;
  };
  std::vector<Stream> streams;
  const auto addStream = [&](std::unique_ptr<CBinList> hosted, const char* condition,
                             const std::optional<std::string>& value) {
    Stream stream;
    stream.list = hosted ? hosted.get() : this;
    stream.hostedList = std::move(hosted);
    stream.open = std::make_unique<OpenScope>(*stream.list);
    stream.givenUp = std::make_unique<RowsGivenUp>(*stream.list, "ReducingBin");
    if (!stream.open->status().ok()) {
      stream.list->NoteFailure("ReducingBin", stream.open->status());
      return;
    }
    try {
      stream.pager = std::make_unique<RowPager>(stream.list->Connection(), condition, value);
    } catch (const SQLite::Exception& failure) {
      stream.list->NoteFailure("ReducingBin", CatalogueFailure(failure));
      return;
    }
    streams.push_back(std::move(stream));
  };
  addStream(nullptr, kOwnCopies, std::nullopt);
  for (const std::string& hosted : hostedVolumes) {
    addStream(std::make_unique<CBinList>(hosted, ""), kCopiesHostedBy, volume_);
  }

  // The front row of a stream, reading its next page when needed; null at
  // its end or after a failure (logged), which ends that stream only.
  const auto front = [&](Stream& stream) -> const KeptRow* {
    if (stream.page.empty() && !stream.exhausted) {
      try {
        stream.page = stream.pager->NextPage();
        stream.givenUp->NewPage();
      } catch (const SQLite::Exception& failure) {
        stream.list->NoteFailure("ReducingBin", CatalogueFailure(failure));
      }
      stream.exhausted = stream.page.empty();
    }
    return stream.page.empty() ? nullptr : &stream.page.front();
  };

  uint64_t freed = 0;
  while (freed < target && running) {
    // The oldest row of all streams; ties go to the earlier stream.
    Stream* oldest = nullptr;
    for (Stream& stream : streams) {
      const KeptRow* row = front(stream);
      if (row != nullptr && (oldest == nullptr || row->deleteTime < oldest->page.front().deleteTime)) {
        oldest = &stream;
      }
    }
    if (oldest == nullptr) break;
    const KeptRow row = std::move(oldest->page.front());
    oldest->page.pop_front();

    if (!oldest->givenUp->GiveUp(row)) continue;
    freed = SaturatingAdd(freed, static_cast<uint64_t>(std::max<int64_t>(0, row.fileSize)));
  }
  // Also after a stop request: the rows of every copy given up go.
  for (Stream& stream : streams) stream.givenUp->Finish();
  return freed;
}

void CBinList::RemoveEmptyFolders() {
  if (volume_.empty()) return;
  // The storage folders in the bin folder stay: an intake pass holds one
  // open from its start and makes every kept file's folders beneath it.
  RemoveEmptyBelow(BinFolderPath(volume_), 1);
}

}  // namespace zov

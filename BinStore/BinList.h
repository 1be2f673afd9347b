// CBinList: one covered volume's catalogue, the SQLite file "SLVinList.dat"
// in the volume's bin folder, which records every kept version of a file
// that lived on the volume.
//
// Places, for a volume V ("Volume{GUID}", lower-case) and its raw view
// <raw>/V:
//   bin folder         <raw>/V/$ZOV.Recycle.Bin       (made by the engine, never here)
//   catalogue          <raw>/V/$ZOV.Recycle.Bin/SLVinList.dat
//   storage, own       <raw>/V/$ZOV.Recycle.Bin/Volume{local}
//   storage, hosted    <raw>/A/$ZOV.Recycle.Bin/V     (V's AlternateFileVolume A)
//
// Only a volume that is covered (its raw view exists) is accepted: any other
// text, e.g. "../x" from a remote caller, gives an object that creates
// nothing and fails every operation as an unopenable catalogue does.
//
// Folder and file names are compared exactly (BINARY): "/Docs/" and "/docs/"
// are two folders, "a_b" never matches "axb". Process, user, SDDL and volume
// texts compare without regard to ASCII case. User-typed search patterns
// stay case-insensitive LIKE patterns; every value is bound.
//
// Lifetime and threads: a CBinList lives for one operation (an RPC call, an
// intake pass, a maintenance step) on one thread, with its own connection.
// Other threads may hold their own CBinList on the same catalogue at the
// same time: SQLite's locks serialise them (WAL journal; a connection waits
// up to 60 s for another's lock). Each operation opens the connection and
// closes it again; operations nest (Open/Close count). Every writing
// transaction starts IMMEDIATE and is rolled back when it fails, and no
// statement stays pending across a write on the same connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Common/BinFolderNames.h"
#include "Common/BinFolderSummary.h"
#include "Common/BinItemList.h"
#include "Common/BinListItem.h"
#include "BinStore/BinSettings.h"
#include "BinStore/CatalogueStop.h"
#include "platform/Status.h"
#include "platform/Identity.h"
#include "platform/SafePath.h"
#include "platform/SecurityDescriptor.h"
#include "platform/VolumeIdentity.h"

namespace SQLite {
class Database;
class Statement;
}

namespace zov {

// The catalogue's file in a bin folder (the bins' folder names are in
// Common/BinFolderNames.h).
inline constexpr std::string_view kCatalogueFileName = "SLVinList.dat";

// Rows queued by AddFile are written in batches of this many.
inline constexpr size_t kFlushBatchSize = 1000;

class CBinList {
 public:
  // The catalogue of `volume`, given as V or as its raw-view path (one
  // trailing "/" allowed), with V's AlternateFileVolume setting read from
  // its settings store ("" when V keeps its own copies). A value naming V
  // itself, or a volume that is not covered or has no bin folder, counts as
  // "" (logged), so that no copy is ever stored where no row can find it.
  // Moves an old own-storage folder named V to "Volume{local}", then opens
  // the catalogue once, which creates or upgrades it; failures are logged
  // and met again by every later operation.
  explicit CBinList(std::string_view volume);
  // The same with the AlternateFileVolume value given by the caller.
  CBinList(std::string_view volume, std::string_view alternateFileVolume);

  // Writes what is still queued (a failure is logged) and closes.
  ~CBinList();

  CBinList(const CBinList&) = delete;
  CBinList& operator=(const CBinList&) = delete;

  // Opens the connection, or counts one more user of the open one. The
  // first open of a catalogue creates or upgrades its schema. Fails with the
  // SQLite result code (14 CANTOPEN for a volume that is not covered or a
  // missing bin folder); the connection is then closed and not counted.
  Status Open();
  // Ends one use; the last one closes the connection. Never fails.
  void Close();
  // True while the connection is open.
  bool IsOpen() const { return db_ != nullptr; }

  // The open connection, for the catalogue's own operations.
  // Precondition: IsOpen().
  SQLite::Database& Connection();

  // Queues one row. `deleteTime` is a FILETIME (UTC); `fileSize` bytes. The
  // row's VolumeName is this bin's alternate file volume. Every 1000th
  // queued row writes the queue; the result is that write's (a failure
  // keeps every queued row).
  Status AddFile(std::string_view parentFolder, std::string_view uniqueName,
                 std::string_view fileName, int64_t deleteTime, int64_t fileSize,
                 std::string_view processName, std::string_view userSid,
                 std::string_view userName, std::string_view userDomain,
                 std::string_view userDisplay, std::string_view sddl);

  // Writes every queued row in one transaction. On success the queue is
  // empty; on failure no row of the batch is written, every row stays
  // queued, and "FlushToDatabase: ..." is logged.
  Status FlushToDatabase();

  // Rows queued and not yet written.
  size_t PendingCount() const { return pending_.size(); }

  // Hands the queued rows over, for another connection of the same bin to
  // write (QueueRows there), and ends the shared read of ShareLookUps as a
  // write would. Several threads so share one writer instead of each
  // waiting for the catalogue's write lock in turn.
  std::vector<CBinListItem> TakePending();
  // Queues rows that TakePending handed over; they are written by the next
  // FlushToDatabase.
  void QueueRows(std::vector<CBinListItem> rows);

  // While on, the look-ups GetNewestVersion and HasUniqueName share one read
  // transaction, and so one snapshot of the catalogue, from the first of
  // them until the next FlushToDatabase or the connection's close: a long
  // run of look-ups (one per record of an intake pass) takes the catalogue's
  // read lock once instead of once each. Rows that other connections write
  // or remove meanwhile are seen only after that. While it is on,
  // FlushToDatabase is the only write to make through this object.
  void ShareLookUps(bool share);

  // Gives the open connection a page cache of `kibibytes` (SQLite's default
  // is 2 MiB) until it closes, so that a long run of inserts and look-ups
  // (an intake pass over a large catalogue) rereads fewer pages. Failures
  // are logged and change nothing. Precondition: IsOpen().
  void SetPageCache(int kibibytes);

  // Moves <bin>/V (where older bins kept the volume's own copies) to
  // <bin>/Volume{local} unless that exists, then opens and closes the
  // catalogue once. Failures are logged only. Called by the constructor.
  void UpgradeVolume(std::string_view volume);

  const std::string& GetDatabasePath() const { return databasePath_; }
  const std::string& GetStoragePath() const { return storagePath_; }
  const std::string& GetAlternateFileVolume() const { return alternateFileVolume_; }
  // V in its canonical spelling; "" when the volume was not accepted.
  const std::string& GetVolumeName() const { return volume_; }

  // The code and message of the last failure of any operation, the code as
  // it stands (SQLite's own for a failure of the catalogue).
  uint32_t LastErrorCode() const { return lastErrorCode_; }
  const std::string& LastErrorMessage() const { return lastErrorMessage_; }

  // How long a connection waits for another one's lock (60 s by default).
  // Takes effect at the next open.
  void SetBusyTimeout(int milliseconds) { busyTimeoutMs_ = milliseconds; }

  // Once `*stopping` is true, every statement fails at once (also one that
  // runs or waits for a lock) and restore and delete pass over the items
  // left, so that a service stop never waits for a long call. Takes effect
  // at the next open; `stopping` must outlive this object.
  void SetStopFlag(const std::atomic<bool>* stopping) { stop_.stopping = stopping; }
  bool Stopping() const { return stop_.stopping != nullptr && stop_.stopping->load(); }

  // --- Queries -----------------------------------------------------------
  // Folders are ParentFolder texts ("/docs/", "/" for the root). A caller of
  // nullptr means no filtering; a privileged caller (uid 0 or the backup
  // right) sees every item; any other caller sees the items whose stored
  // descriptor grants it read access. Items are appended to `items`, in the
  // order of the rows: by folder (recursive and search listings), then by
  // name, newest first. On failure the items appended so far stay.

  // The items of `folder` (recursive: of every folder below it too).
  Status GetItemsFromPath(std::string_view folder, CBinItemList& items, bool recursive,
                          const platform::CallerIdentity* caller);

  // The items of a search below `folder` (criteria text: see
  // CSearchCriteria). RecordLimit counts rows before the access filter.
  Status GetItemsFromSearch(std::string_view folder, std::string_view criteriaText,
                            CBinItemList& items, const platform::CallerIdentity* caller);

  // The same two listings, each item that the caller may read passed to
  // `visit` in list order instead of kept: the item is reused from row to
  // row, so a long listing is read without holding it whole. On failure the
  // items visited so far stay visited.
  using ItemVisitor = std::function<void(const CBinListItem&)>;
  Status VisitItemsFromPath(std::string_view folder, bool recursive,
                            const platform::CallerIdentity* caller, const ItemVisitor& visit);
  Status VisitItemsFromSearch(std::string_view folder, std::string_view criteriaText,
                              const platform::CallerIdentity* caller, const ItemVisitor& visit);
  // The number of rows kept in exactly `folder`, read from the folder index
  // alone: at least as many items as its listing gives (which may leave
  // rows out), for sizing the listing's buffer beforehand.
  Result<int64_t> CountFolderRows(std::string_view folder);

  // The newest version of exactly `fileName` in exactly `folder`, or nullopt
  // when there is none: the intake's "same as the previous version" test.
  // No pattern, no case folding.
  Result<std::optional<CBinListItem>> GetNewestVersion(std::string_view folder,
                                                       std::string_view fileName);

  // True when a written row has the unique name `uniqueName` (the intake's
  // test, after a crash, whether a kept file's row was already committed).
  Result<bool> HasUniqueName(std::string_view uniqueName);

  // The summary of `folder`'s tree, or of a search below it. A privileged
  // caller gets one SQL aggregate; any other caller (or none) a count of the
  // items it may list, item by item. On failure the figures counted so far
  // stay in `summary`.
  Status GetBinListProperties(std::string_view folder,
                              std::optional<std::string_view> criteriaText,
                              BinFolderSummary& summary,
                              const platform::CallerIdentity* caller);

  // The names of the child folders of `folder` on the way to every folder
  // that holds items, sorted, each once; "" stands for `folder` itself when
  // it holds items. Folders of queued folder tasks are left out; with
  // criteria only children holding a matching item remain. With a `caller`
  // that is not privileged, only children below which the caller may read
  // at least one item (matching the criteria, when given) remain, so that a
  // listing never tells of what the caller could not read; nullptr filters
  // nothing. Replaces the contents of `names`; on failure the names
  // collected so far stay.
  Status GetSubDirs(std::string_view folder, std::string_view criteriaText,
                    std::vector<std::string>& names,
                    const platform::CallerIdentity* caller = nullptr);

  // The folders of the queued folder tasks, each once. Replaces `folders`.
  Status GetAsyncParentFolderList(std::vector<std::string>& folders);

  // True when `caller` may read `item`: its SDDL grants the standard file
  // read rights. A descriptor that does not parse hides the item. Parsed
  // descriptors are cached per SDDL text for this object's life.
  bool CanRead(const platform::CallerIdentity& caller, const CBinListItem& item);

  // True when `caller` may delete `item` for good, as deleting the original
  // needed: a privileged caller, the item's owner, a caller granted DELETE by
  // its descriptor, or one who may remove entries from the folder it was
  // deleted from (that folder as it is now, reached with the caller's own
  // rights; in a sticky folder only its owner). The backup right does not
  // count: it lets a caller read, not destroy.
  bool CanDelete(const platform::CallerIdentity& caller, const CBinListItem& item);

  // --- Restore and delete ---
  // Items are identified by their UniqueName alone: every other value (folder,
  // name, delete time, storing volume, descriptor) is read back from this
  // catalogue, never taken from the list, which may come from a client. A
  // unique name that no row has is passed over. Stored copies and restore
  // targets are resolved beneath their raw views without following a link.
  // A `caller` of nullptr is the engine itself; any other caller that is not
  // privileged may act only on items it may read (CanRead), and may restore
  // only into folders it can reach and create entries in. An item the caller
  // may not read is passed over as an unknown name is (it stays kept), so
  // that the answer never tells that it exists.
  //
  // The answer of a list: 0 when every item was done; otherwise the code of
  // the first item that was not (5 for a refusal, the Win32 meaning of an
  // SQLite failure), while every other item is still done. A catalogue that
  // cannot be opened is that failure, and nothing is done.

  // Puts each item's kept copy back into the folder it came from (empty
  // `destination`), or below `destination` on this volume keeping its path
  // below `baseFolder` (see MakeRestoreFolder). A copy kept on another
  // volume is copied back and then deleted. Never replaces a file: a taken
  // name becomes "name[<local delete time>].ext", then "name_0.ext" up to
  // "name_9999.ext". Missing folders are created. The rows of the restored
  // items are removed; a failing item is logged ("Restoring file: ...") and
  // keeps its row. An item whose kept copy is missing loses its row too
  // (there is nothing left to restore) and counts as failing with 2.
  Status RestoreFiles(const CBinItemList& items, std::string_view baseFolder,
                      std::string_view destination,
                      const platform::CallerIdentity* caller = nullptr);

  // Deletes each item's kept copy; the rows of the items whose copy is gone
  // afterwards (a copy or storage folder already missing counts as gone) are
  // removed. A failing or refused item is logged ("Deleting file: ...") and
  // keeps its row.
  Status DeleteFiles(const CBinItemList& items,
                     const platform::CallerIdentity* caller = nullptr);

  // Removes every row whose kept copy is gone (a restore or a reduction
  // stopped between moving the copy and removing its row), logging how many.
  // Rows whose copy is kept in another volume's bin are checked only while
  // that bin is there. Stops early, removing what it found, once `running`
  // is false. Returns how many rows were removed.
  Result<size_t> RemoveRowsOfMissingCopies(const std::atomic<bool>& running);

  // Removes the rows of `uniqueNames` from BinFiles in one transaction (also
  // when there are none); look-up rows stay. On failure no row is removed,
  // "RemoveFromBinList: ..." is logged and the SQLite code returned.
  Status RemoveFromBinList(const std::vector<std::string>& uniqueNames);

  // Removes the file at the raw-view path `path` (a link is removed, never
  // followed). A file marked immutable or append-only loses those marks and
  // is removed. 2 when the file is missing, 3 when its folder is.
  static Status DeleteFileEx(std::string_view path);

  // DeleteFileEx for the entry `at.name` of the open folder `at.folder`.
  // 2 when the file is missing.
  static Status DeleteFileAt(const platform::Location& at);

  // Copies the stored copy `source` (a raw-view path, usually on another
  // volume) to the raw-view path `target` without replacing anything (clash
  // names as in RestoreFiles; the data appear under the name complete or not
  // at all), with the copy's owner, group, mode, extended attributes and
  // times, then deletes `source` once (a failed delete is logged; the
  // restore still counts). A `caller` that is not privileged and does not own
  // the copy gets it without set-id bits or file capabilities. 0 or a Win32
  // code.
  static Status RestoreByCopy(const std::string& source, const std::string& target,
                              std::string_view deleteTime,
                              const platform::CallerIdentity* caller = nullptr);

 private:
  // The rows of `uniqueName` (usually one). Raises SQLite::Exception.
  // Precondition: IsOpen().
  std::vector<CBinListItem> ReadItemsByUniqueName(std::string_view uniqueName);
  // The rows of each of `uniqueNames`, by unique name with ASCII letters in
  // lower case (the column compares without regard to case), in one query.
  // Raises SQLite::Exception. Precondition: IsOpen().
  std::map<std::string, std::vector<CBinListItem>> ReadItemsByUniqueNames(
      std::span<const std::string> uniqueNames);
  // True when `caller` may not list `row`: neither privileged, nor holding
  // the backup right, nor allowed by the row's descriptor.
  bool HiddenFrom(const platform::CallerIdentity* caller, const CBinListItem& row);
  // Restores one catalogue row that `caller` may list; 0 or a Win32 code.
  // Logs nothing.
  Status RestoreItem(const CBinListItem& row, std::string_view baseFolder,
                     std::string_view destination, const platform::CallerIdentity* caller);
  // 0 when `folder` is a "/"-delimited folder outside the bin folders.
  static Status CheckRestoreFolder(std::string_view folder);
  // 0 when `caller`, with its own rights, can reach `folder` of V (or the
  // nearest folder above it that exists) and create entries in it; else 5.
  Status CallerMayCreateIn(std::string_view folder, const platform::CallerIdentity& caller) const;

 public:
  // --- Folder tasks ---
  // A restore or an empty of a whole folder (or of a search's results) is
  // queued as a task: a row of Tasks plus a table named after the TaskID
  // that holds exactly the items the caller was shown. CompleteAsyncTask,
  // run by the maintenance thread, carries out every queued task once and
  // removes it. A caller that is not privileged is recorded with its task,
  // and its rights are checked again when the task runs.

  // Queues a "RestoreFolder" task of the items of `folder`'s tree that
  // `caller` may read (with `criteriaText`: the items of that search). No
  // item: 0 and no task. A failed listing returns its nonzero code; 5 when
  // the caller may not create entries where the items would go.
  Status RestoreFolder(std::string_view folder, std::string_view criteriaText,
                       std::string_view destination, const platform::CallerIdentity* caller);

  // Queues an "EmptyBinFolder" task of the items of `folder`'s tree that
  // `caller` may read; with a non-empty `extra` (the criteria text of the
  // search the client shows) only of the items that search finds. `extra`
  // is stored with the task.
  Status EmptyBinFolder(std::string_view folder, std::string_view extra,
                        const platform::CallerIdentity* caller);

  // Stores a task of `taskType` for `items` in one transaction, with
  // `caller` when it is not privileged. Fails with the SQLite code
  // ("SaveBinListAsTask: ..." logged); nothing is queued then.
  Status SaveBinListAsTask(std::string_view taskType, const CBinItemList& items,
                           std::string_view folder, std::string_view extra,
                           const platform::CallerIdentity* caller = nullptr);

  // Appends the items of task `taskId` (ParentFolder, FileName, UniqueName,
  // DeleteTime, VolumeName; nothing else) to `items`.
  Status GetItemsFromTaskTable(std::string_view taskId, CBinItemList& items);

  // Carries out every queued task of this catalogue under BinListLock, then
  // removes each one (row and table) in its own transaction. The task rows
  // are read in full before any task runs.
  Status CompleteAsyncTask();

  // Restores the items of task `taskId` as RestoreFiles would, with the base
  // folder and destination stored with the task and the rights of `caller`
  // when given; failures are logged.
  void RunRestoreFolderTask(std::string_view taskId, std::string_view baseFolder,
                            std::string_view destination,
                            const platform::CallerIdentity* caller = nullptr);

  // --- Limits and reduction ---
  // A bin holds the copies of its own volume V ("Volume{local}") and those of
  // every volume whose AlternateFileVolume is V (folder named after that
  // volume, rows in that volume's catalogue). All of them count towards V's
  // limits and are given up oldest first. A copy found already missing
  // counts as freed and its row is removed.

  // The space of a volume's file system (total and free bytes, root-reserved
  // blocks counted as free); the default reads the raw view of the volume.
  using DiskSpaceSource =
      std::function<Result<platform::VolumeSpace>(const std::string& volumeName)>;

  // Keeps V's bin within its limits, under BinListLock for the whole run:
  // the version limit, then the age limit, then gives up each copy that
  // alone is larger than the size limit (by itself, logged; the copies
  // older than it stay), then, when the file system had less than 10 %
  // free, frees what is still short plus 5 % and ends; otherwise keeps the
  // bin within its size limit. Then removes empty folders of the bin. Limits out of range count as their defaults; when the space cannot
  // be read the size steps are skipped (logged). Returns early, with the
  // rows of every copy already given up removed, once `running` is false.
  void ReduceBin(const std::atomic<bool>& running, const DiskSpaceSource& diskSpace = {});

  // Gives up the oldest versions of each file (exact name in exact folder)
  // beyond `maxVersions`; a value below 1 does nothing. Failures are logged.
  // Returns how many copies were given up.
  uint64_t PurgeMaxFileVersions(int32_t maxVersions);

  // Gives up the versions deleted more than `days` days before now (UTC);
  // a value below 1, or one reaching back before the first day a file time
  // can hold, does nothing. Failures are logged. Returns how many
  // copies were given up.
  uint64_t PurgeOlderThanDays(int32_t days);

  // Bytes and number of V's rows whose copy lies in V's own bin. False (and
  // both 0) when the catalogue cannot be read.
  bool GetLocalFileTotals(uint64_t& totalSize, uint64_t& count);

  // Bytes and number of V's rows whose copy lies in the bin of `volume`.
  // False (both 0) when this catalogue names no such volume or cannot be read.
  bool GetHostedFileTotals(std::string_view volume, uint64_t& totalSize, uint64_t& count);

  // Gives up copies held in V's bin, oldest first across V's own rows and
  // the rows of `hostedVolumes` (volumes storing copies here; each row is
  // removed from the catalogue that owns it), until `target` bytes are freed
  // or `running` is false. Rows are read in pages and removed page by page.
  // Returns the bytes freed.
  uint64_t ReducingBin(uint64_t target, const std::vector<std::string>& hostedVolumes,
                       const std::atomic<bool>& running);

  // Gives up every copy held in V's bin (V's own rows and those of
  // `hostedVolumes`) that alone is larger than `limit` bytes, each logged,
  // until `running` is false. Returns the bytes freed.
  uint64_t GiveUpCopiesLargerThan(uint64_t limit, const std::vector<std::string>& hostedVolumes,
                                  const std::atomic<bool>& running);

  // Removes every empty folder below V's bin folder, deepest first; the bin
  // folder and the storage folders in it stay. Symlinks are never followed.
  void RemoveEmptyFolders();

  // --- Volume identity changes ---
  // Volume i of `oldNames` is now called `newNames[i]`: V's AlternateFileVolume
  // setting, this catalogue's FileVolumes rows and the hosted folders of V's
  // bin follow. Each step can be repeated: a run that failed halfway is
  // finished by the next one (where a new name is also an old name, as in
  // a swap, a repeat on a bin already changed applies the change again). A
  // hosted folder whose new name exists already is merged into it entry by
  // entry, never replacing anything. Fails (after trying every step) with the
  // first failure, logged; 87 when the lists differ in length or hold a text
  // that is not a volume name.
  Status VolumeGUIDsChanged(const std::vector<std::string>& oldNames,
                            const std::vector<std::string>& newNames);

 private:
  // Open for the length of one operation; Close at its end when it opened.
  class OpenScope {
   public:
    explicit OpenScope(CBinList& list) : list_(list), status_(list.Open()) {}
    ~OpenScope() {
      if (status_.ok()) list_.Close();
    }
    OpenScope(const OpenScope&) = delete;
    OpenScope& operator=(const OpenScope&) = delete;
    const Status& status() const { return status_; }

   private:
    CBinList& list_;
    Status status_;
  };

  // Construction: `alternateFileVolume` nullopt reads the setting.
  void Initialise(std::string_view volume, std::optional<std::string_view> alternateFileVolume);
  // GetLocalFileTotals (no `hostingVolume`) and GetHostedFileTotals; also
  // the size of the largest of those copies into `largest`, when given.
  bool ReadFileTotals(std::optional<std::string_view> hostingVolume, uint64_t& totalSize,
                      uint64_t& count, uint64_t* largest);
  void EnsureSchema();
  // Begins the shared read transaction of ShareLookUps when it is on and
  // none is open; ends the open one. Precondition: IsOpen().
  void BeginSharedRead();
  void EndSharedRead();
  // Records `failure` as the last error and logs it under `operation`;
  // Failed also returns it, for the operations that end with it.
  void NoteFailure(const char* operation, const Status& failure);
  // True when the row's kept copy is certainly gone (not merely unreachable
  // now, as a copy in another volume's bin that is not there).
  bool CopyIsMissing(const CBinListItem& row) const;
  // `failure` of an open, renamed SQLITE_FULL with the cause in its message
  // when the catalogue's file system has (next to) no free space.
  Status NameFullDisk(const Status& failure) const;
  Status Failed(const char* operation, const Status& failure);
  void FilterSubfolders(std::string_view folder, std::string_view criteriaText,
                        std::vector<std::string>& names);
  // Drops every name below which `caller` may read no item (matching the
  // criteria, when given). Raises on a database failure.
  void FilterUnreadableSubfolders(std::string_view folder, std::string_view criteriaText,
                                  const platform::CallerIdentity& caller,
                                  std::vector<std::string>& names);
  // The descriptor of an SDDL text, parsed once per text for this object's
  // life; nullptr when the text does not parse.
  const platform::SecurityDescriptor* CachedDescriptor(const std::string& sddl);
  // 0 when `caller`, with its own rights, may remove entries from `folder`
  // of V holding an entry of `entryOwner`; else 5 (2 or 3 when it is gone).
  Status CallerMayRemoveFrom(std::string_view folder, const platform::CallerIdentity& caller,
                             platform::UserId entryOwner) const;

  int openCount_ = 0;
  uint32_t lastErrorCode_ = 0;
  std::string lastErrorMessage_;
  std::string databasePath_;
  std::string volume_;
  std::string storagePath_;
  std::unique_ptr<SQLite::Database> db_;
  // GetNewestVersion's statement, prepared once per connection (the intake
  // asks it for every record); always reset after use, so it holds no read
  // transaction between calls. Released before the connection.
  std::unique_ptr<SQLite::Statement> newestVersionQuery_;
  bool shareLookUps_ = false;
  bool sharedReadOpen_ = false;
  int busyTimeoutMs_;
  CatalogueStop stop_;
  std::string alternateFileVolume_;
  std::map<std::string, std::optional<platform::SecurityDescriptor>, std::less<>> descriptorCache_;
  std::vector<CBinListItem> pending_;
};

// --- Restore and delete (steps shared with the folder tasks) ---

// The folder an item of `parentFolder` is restored into. Without a
// destination: `parentFolder`. With one: the destination with a "/" in front
// and at the end, followed by the part of `parentFolder` below `baseFolder`
// ("/a/b/" from the view of "/a/" to "restored" is "/restored/b/"); a
// `parentFolder` that does not lie below `baseFolder` keeps its whole path
// below the destination.
std::string MakeRestoreFolder(std::string_view baseFolder, std::string_view parentFolder,
                              std::string_view destination);

// Moves the stored copy `source` to `target` (raw-view paths of one volume)
// without replacing anything: missing folders of the target are created; a
// taken name becomes "name[<local delete time>].ext", then "name_0.ext" up to
// "name_9999.ext". 0 or a Win32 code (17 when the two lie on different
// volumes or file systems: the copy has to be copied instead). A `caller`
// that is not privileged and does not own the copy gets it without set-id
// bits or file capabilities (cleared before the move).
Status RestoreByMove(const std::string& source, const std::string& target,
                     std::string_view deleteTime,
                     const platform::CallerIdentity* caller = nullptr);

}  // namespace zov

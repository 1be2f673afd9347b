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

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Common/BinFolderSummary.h"
#include "Common/BinItemList.h"
#include "Common/BinListItem.h"
#include "Common/BinSettings.h"
#include "Common/Status.h"
#include "platform/Identity.h"
#include "platform/SecurityDescriptor.h"

namespace SQLite {
class Database;
}

namespace zov {

// Names inside a bin folder (the bin folder's own name, kBinFolderName, is
// in Common/BinSettings.h).
inline constexpr std::string_view kCatalogueFileName = "SLVinList.dat";
inline constexpr std::string_view kLocalStorageFolderName = "Volume{local}";

// Rows queued by AddFile are written in batches of this many.
inline constexpr size_t kFlushBatchSize = 1000;

// The canonical (lower-case) name of a volume given as "Volume{GUID}" in any
// letter case; nullopt when `name` is not of the Volume{8-4-4-4-12} form.
std::optional<std::string> CanonicalVolumeName(std::string_view name);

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

  // Moves <bin>/V (where older bins kept the volume's own copies) to
  // <bin>/Volume{local} unless that exists, then opens and closes the
  // catalogue once. Failures are logged only. Called by the constructor.
  void UpgradeVolume(std::string_view volume);

  const std::string& GetDatabasePath() const { return databasePath_; }
  const std::string& GetStoragePath() const { return storagePath_; }
  const std::string& GetAlternateFileVolume() const { return alternateFileVolume_; }
  // V in its canonical spelling; "" when the volume was not accepted.
  const std::string& GetVolumeName() const { return volume_; }

  // The code and message of the last failure of any operation.
  uint32_t LastErrorCode() const { return lastErrorCode_; }
  const std::string& LastErrorMessage() const { return lastErrorMessage_; }

  // How long a connection waits for another one's lock (60 s by default).
  // Takes effect at the next open.
  void SetBusyTimeout(int milliseconds) { busyTimeoutMs_ = milliseconds; }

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

  // The newest version of exactly `fileName` in exactly `folder`, or nullopt
  // when there is none: the intake's "same as the previous version" test.
  // No pattern, no case folding.
  Result<std::optional<CBinListItem>> GetNewestVersion(std::string_view folder,
                                                       std::string_view fileName);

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
  // criteria only children holding a matching item remain. Names are not
  // filtered by the caller. Replaces the contents of `names`; on failure the
  // names collected so far stay.
  Status GetSubDirs(std::string_view folder, std::string_view criteriaText,
                    std::vector<std::string>& names);

  // The folders of the queued folder tasks, each once. Replaces `folders`.
  Status GetAsyncParentFolderList(std::vector<std::string>& folders);

  // True when `caller` may read `item`: its SDDL grants the standard file
  // read rights. A descriptor that does not parse hides the item. Parsed
  // descriptors are cached per SDDL text for this object's life.
  bool CanRead(const platform::CallerIdentity& caller, const CBinListItem& item);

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
  void EnsureSchema();
  Status Failed(const char* operation, const Status& failure);
  void FilterSubfolders(std::string_view folder, std::string_view criteriaText,
                        std::vector<std::string>& names);

  int openCount_ = 0;
  uint32_t lastErrorCode_ = 0;
  std::string lastErrorMessage_;
  std::string databasePath_;
  std::string volume_;
  std::string storagePath_;
  std::unique_ptr<SQLite::Database> db_;
  int busyTimeoutMs_;
  std::string alternateFileVolume_;
  std::map<std::string, std::optional<platform::SecurityDescriptor>, std::less<>> descriptorCache_;
  std::vector<CBinListItem> pending_;
};

}  // namespace zov

// The list tables of the settings stores: their first read creates and seeds
// them, whole-list replacements, and the combinations the intake and the
// filter host's configuration use.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <utility>

#include "BinStore/BinSettings.h"
#include "BinStore/LongPathFiles.h"
#include "BinStore/SettingsStoreFile.h"
#include "Utils/LogData.h"
#include "platform/PrivateFiles.h"
#include "platform/Text.h"

namespace zov {
namespace {

// One list table: its name and the statements that make, seed, read and
// replace it.
struct ListTable {
  const char* name;
  const char* createTable;
  const char* seed;  // nullptr: the table starts empty; never takes an entry holding a NUL
  const char* seedRefused;  // counts the seed's entries that hold a NUL
  const char* select;
  const char* clear;
  const char* insert;
  bool folderEntries;               // entries lose their edge '/' on read
  bool emptiedWithoutBinsOnAuto;    // seeded, then emptied when BinsOnAuto is false
};

constexpr ListTable kIncludedFolders{
    "IncludedFolders",
    "CREATE TABLE [IncludedFolders] ([Path] TEXT COLLATE NOCASE);",
    "INSERT INTO [IncludedFolders] ([Path]) SELECT [Path] FROM DefaultDB.IncludedFolders "
    "WHERE instr(CAST([Path] AS BLOB), x'00') = 0; ",
    "SELECT count(*) FROM DefaultDB.IncludedFolders WHERE instr(CAST([Path] AS BLOB), x'00') > 0;",
    "SELECT * from IncludedFolders ORDER BY rowid;",
    "DELETE FROM IncludedFolders;",
    "INSERT INTO [IncludedFolders] ([Path]) VALUES (?1);",
    true,
    true};
constexpr ListTable kExcludedFolders{
    "ExcludedFolders",
    "CREATE TABLE [ExcludedFolders] ([Path] TEXT COLLATE NOCASE);",
    "INSERT INTO [ExcludedFolders] ([Path]) SELECT [Path] FROM DefaultDB.ExcludedFolders "
    "WHERE instr(CAST([Path] AS BLOB), x'00') = 0; ",
    "SELECT count(*) FROM DefaultDB.ExcludedFolders WHERE instr(CAST([Path] AS BLOB), x'00') > 0;",
    "select * from ExcludedFolders ORDER BY rowid;",
    "DELETE FROM ExcludedFolders;",
    "INSERT INTO [ExcludedFolders] ([Path]) VALUES (?1);",
    true,
    false};
constexpr ListTable kIncludedVersionFileTypes{
    "IncludedVersionFileTypes",
    "CREATE TABLE [IncludedVersionFileTypes] ([FileType] TEXT COLLATE NOCASE); ",
    "INSERT INTO [IncludedVersionFileTypes] ([FileType]) SELECT [FileType] FROM "
    "DefaultDB.IncludedVersionFileTypes WHERE instr(CAST([FileType] AS BLOB), x'00') = 0; ",
    "SELECT count(*) FROM DefaultDB.IncludedVersionFileTypes WHERE instr(CAST([FileType] AS BLOB), x'00') > 0;",
    "SELECT * from IncludedVersionFileTypes ORDER BY rowid;",
    "DELETE FROM IncludedVersionFileTypes;",
    "INSERT INTO [IncludedVersionFileTypes] ([FileType]) VALUES (?1);",
    false,
    false};
constexpr ListTable kVolumeExcludedFileTypes{
    "ExcludedFileTypes",
    "CREATE TABLE [ExcludedFileTypes] ([FileType] TEXT COLLATE NOCASE);",
    nullptr,
    nullptr,
    "SELECT * from ExcludedFileTypes ORDER BY rowid;",
    "DELETE FROM ExcludedFileTypes;",
    "INSERT INTO [ExcludedFileTypes] ([FileType]) VALUES (?1);",
    false,
    false};
constexpr ListTable kGlobalExcludedFileTypes{
    "ExcludedFileTypes",
    "CREATE TABLE [ExcludedFileTypes] ([FileType] TEXT COLLATE NOCASE);",
    "INSERT INTO [ExcludedFileTypes] ([FileType]) SELECT [FileType] FROM DefaultDB.ExcludedFileTypes "
    "WHERE instr(CAST([FileType] AS BLOB), x'00') = 0; ",
    "SELECT count(*) FROM DefaultDB.ExcludedFileTypes WHERE instr(CAST([FileType] AS BLOB), x'00') > 0;",
    "SELECT * FROM ExcludedFileTypes ORDER BY rowid",
    "DELETE FROM ExcludedFileTypes;",
    "INSERT INTO [ExcludedFileTypes] ([FileType]) VALUES (?1);",
    false,
    false};

using ListStore = SettingsStoreFile;

ListStore VolumeListStore(std::string_view volumeGuidPath) {
  return VolumeSettingsStoreFile(GetVolumeGuidName(volumeGuidPath));
}

// "file:" URI of the seed, read-only; the characters a URI path gives a
// meaning to are percent-encoded.
std::string SeedUri(const std::string& path) {
  std::string uri = "file:";
  for (char c : path) {
    switch (c) {
      case '%': uri += "%25"; break;
      case '?': uri += "%3f"; break;
      case '#': uri += "%23"; break;
      default: uri += c;
    }
  }
  return uri + "?mode=ro";
}

// Creates the missing table, seeded, in one IMMEDIATE transaction: a seed
// that cannot be read leaves no table at all (so the next read seeds again),
// and two first reads at once seed it once.
void CreateListTable(SQLite::Database& db, const ListTable& table, const std::string& hostFolder,
                     const std::function<bool()>& binsOnAuto) {
  if (table.seed != nullptr) {
    const std::string seed = hostFolder + "/" + kDefaultsFileName;
    // Attaching a missing file would create an empty one.
    if (!FileExists(seed)) {
      throw SQLite::Exception("the seed " + seed + " is missing", SQLITE_CANTOPEN);
    }
    SQLite::Statement attach(db, "ATTACH ?1 AS DefaultDB");
    attach.bind(1, SeedUri(seed));
    attach.exec();
  }
  const bool empty = table.emptiedWithoutBinsOnAuto && !binsOnAuto();
  SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
  if (!SettingsStoreHasTable(db, table.name)) {
    db.exec(table.createTable);
    if (table.seed != nullptr) {
      // A NUL would cut the entry, and every entry after it, out of the
      // filter host's list: such an entry of the seed is refused.
      const int refused = db.execAndGet(table.seedRefused).getInt();
      if (refused > 0) {
        ZOV_LOG_ERROR("Error: %d entr%s of the list %s in %s hold%s a NUL character; left out", refused,
                      refused == 1 ? "y" : "ies", table.name, kDefaultsFileName, refused == 1 ? "s" : "");
      }
      db.exec(table.seed);
    }
    if (empty) db.exec(table.clear);
  }
  transaction.commit();
}

Status FailureOf(const std::exception& failure) {
  if (const auto* sqlite = dynamic_cast<const SQLite::Exception*>(&failure)) {
    int code = sqlite->getErrorCode();
    return code > 0 ? Status::SqliteError(code, failure.what()) : Status::Error(win32::kInvalidData, failure.what());
  }
  return Status::Error(win32::kNotEnoughMemory, failure.what());
}

// "Users" from "/Users/": one leading, then one trailing '/' removed.
std::string WithoutEdgeSlashes(std::string entry) {
  if (!entry.empty() && entry.front() == '/') entry.erase(0, 1);
  if (!entry.empty() && entry.back() == '/') entry.pop_back();
  return entry;
}

// Appends the rows of a list (creating and seeding its table when missing);
// `transform` turns each stored entry into the one appended.
Status ReadList(const ListStore& store, const ListTable& table, const std::string& hostFolder,
                const std::function<bool()>& binsOnAuto,
                const std::function<std::string(std::string)>& transform,
                std::vector<std::string>& list) {
  if (Status checked = CheckSettingsStore(store); !checked) return checked;
  try {
    SQLite::Database db = OpenSettingsStore(store);
    if (!SettingsStoreHasTable(db, table.name)) CreateListTable(db, table, hostFolder, binsOnAuto);
    SQLite::Statement select(db, table.select);
    while (select.executeStep()) list.push_back(transform(select.getColumn(0).getString()));
    return Status::Ok();
  } catch (const std::exception& failure) {
    Status result = FailureOf(failure);
    ZOV_LOG_ERROR("Error reading the list %s of %s: %s", table.name, store.path.c_str(),
                  result.ToString().c_str());
    return result;
  }
}

Status WriteList(const ListStore& store, const ListTable& table,
                 const std::vector<std::string>& list) {
  // An entry holding a NUL would be cut at it in the filter host's list, and
  // every later entry with it: the list is refused whole.
  const bool holdsNul = std::any_of(list.begin(), list.end(),
                                    [](const std::string& entry) { return entry.find('\0') != std::string::npos; });
  Status result = holdsNul ? Status::Error(win32::kInvalidParameter, "an entry holds a NUL character")
                           : CheckSettingsStore(store);
  if (result) {
    try {
      SQLite::Database db = OpenSettingsStore(store);
      SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
      // A table is made (and seeded) only by its first read.
      if (!SettingsStoreHasTable(db, table.name)) {
        result = Status::Error(win32::kNotFound, "the list was never read");
      } else {
        db.exec(table.clear);
        SQLite::Statement insert(db, table.insert);
        for (const std::string& entry : list) {
          insert.bind(1, entry);
          insert.exec();
          insert.reset();
        }
        transaction.commit();
      }
    } catch (const std::exception& failure) {
      // The transaction's destructor has rolled back what was changed.
      result = FailureOf(failure);
    }
  }
  if (!result) {
    ZOV_LOG_ERROR("Error writing the list %s to %s: %s", table.name,
                  store.path.empty() ? "(no store)" : store.path.c_str(), result.ToString().c_str());
  }
  return result;
}

}  // namespace

Status CBinSettings::GetIncludedFolders(const CVolumes::CVolume& volume,
                                        std::vector<std::string>& list, bool qualify) {
  if (qualify && volume.DosDeviceName.empty()) {
    return Status::Error(win32::kInvalidParameter, "the volume has no root path");
  }
  const std::string root = volume.DosDeviceName;
  return ReadList(
      VolumeListStore(volume.VolumePath), kIncludedFolders, HostFolder,
      [this] { return GetBinsOnAuto(); },
      [&](std::string entry) {
        entry = WithoutEdgeSlashes(std::move(entry));
        return qualify ? platform::EscapeSeparators(root + "/" + entry, ";") : entry;
      },
      list);
}

Status CBinSettings::GetExcludedFolders(const CVolumes::CVolume& volume,
                                        std::vector<std::string>& list, bool qualify) {
  if (qualify && volume.DosDeviceName.empty()) {
    return Status::Error(win32::kInvalidParameter, "the volume has no root path");
  }
  const std::string root = volume.DosDeviceName;
  return ReadList(
      VolumeListStore(volume.VolumePath), kExcludedFolders, HostFolder, [] { return true; },
      [&](std::string entry) {
        entry = WithoutEdgeSlashes(std::move(entry));
        return qualify ? platform::EscapeSeparators(root + "/" + entry, ";") : entry;
      },
      list);
}

Status CBinSettings::GetIncludedVersionFileTypes(const CVolumes::CVolume& volume,
                                                 std::vector<std::string>& list, bool qualify) {
  if (qualify && volume.DosDeviceName.empty()) {
    return Status::Error(win32::kInvalidParameter, "the volume has no root path");
  }
  const std::string root = volume.DosDeviceName;
  return ReadList(
      VolumeListStore(volume.VolumePath), kIncludedVersionFileTypes, HostFolder, [] { return true; },
      [&](std::string entry) {
        return qualify ? platform::EscapeSeparators(root + "/" + entry, ";") : entry;
      },
      list);
}

Status CBinSettings::GetVolumeExcludedFileTypes(std::string_view volumeGuidPath,
                                                std::vector<std::string>& list) {
  list.clear();
  return ReadList(
      VolumeListStore(volumeGuidPath), kVolumeExcludedFileTypes, HostFolder, [] { return true; },
      [](std::string entry) { return entry; }, list);
}

Status CBinSettings::GetGlobalExcludedFileTypes(std::vector<std::string>& list) {
  list.clear();
  return ReadList(
      GlobalSettingsStoreFile(GlobalConfigPath), kGlobalExcludedFileTypes, HostFolder, [] { return true; },
      [](std::string entry) { return entry; }, list);
}

Status CBinSettings::SetIncludedFolders(std::string_view volumeGuidPath,
                                        const std::vector<std::string>& list) {
  return WriteList(VolumeListStore(volumeGuidPath), kIncludedFolders, list);
}

Status CBinSettings::SetExcludedFolders(std::string_view volumeGuidPath,
                                        const std::vector<std::string>& list) {
  return WriteList(VolumeListStore(volumeGuidPath), kExcludedFolders, list);
}

Status CBinSettings::SetIncludedVersionFileTypes(std::string_view volumeGuidPath,
                                                 const std::vector<std::string>& list) {
  return WriteList(VolumeListStore(volumeGuidPath), kIncludedVersionFileTypes, list);
}

Status CBinSettings::SetVolumeExcludedFileTypes(std::string_view volumeGuidPath,
                                                const std::vector<std::string>& list) {
  return WriteList(VolumeListStore(volumeGuidPath), kVolumeExcludedFileTypes, list);
}

Status CBinSettings::SetGlobalExcludedFileTypes(const std::vector<std::string>& list) {
  return WriteList(GlobalSettingsStoreFile(GlobalConfigPath), kGlobalExcludedFileTypes, list);
}

void CBinSettings::GetExcludedFileTypes(std::string_view volumeGuidPath,
                                        std::vector<std::string>& list) {
  // A list that cannot be read is logged and gives the entries read before
  // the failure: the intake goes on with what there is.
  (void)GetGlobalExcludedFileTypes(list);
  std::vector<std::string> own;
  (void)GetVolumeExcludedFileTypes(volumeGuidPath, own);
  std::vector<std::u32string> folded;
  for (const std::string& entry : list) folded.push_back(platform::UpperCaseCodePoints(entry));
  for (std::string& entry : own) {
    std::u32string key = platform::UpperCaseCodePoints(entry);
    bool present = false;
    for (const std::u32string& earlier : folded) present = present || earlier == key;
    if (present) continue;
    folded.push_back(std::move(key));
    list.push_back(std::move(entry));
  }
}

namespace {

using QualifiedRead = Status (CBinSettings::*)(const CVolumes::CVolume&, std::vector<std::string>&,
                                              bool);

// Every enabled present volume's qualified list, in volumes.conf order.
void GatherAll(CBinSettings& settings, QualifiedRead read, bool makeBinFolders,
               std::vector<std::string>& list) {
  list.clear();
  CVolumes volumes;
  volumes.Enumerate();
  for (const auto& volume : volumes.Volumes) {
    // A volume whose bin folders were planted by someone else is left out
    // of every list, so that it is neither kept nor half covered.
    Status folders = makeBinFolders ? settings.CreateBinFolders(volume->VolumePath)
                                    : settings.CheckBinFolders(volume->VolumePath);
    if (folders.Is(win32::kAccessDenied)) continue;
    // A volume without a root path would give patterns without their root
    // ("/*"), which would cover every volume.
    if (volume->DosDeviceName.empty()) {
      ZOV_LOG_ERROR("Error: the volume %s has no root path; its lists are left out",
                    volume->VolumePath.c_str());
      continue;
    }
    if (!settings.IsBinEnabled(volume->VolumePath)) continue;
    std::vector<std::string> entries;
    // A list that cannot be read is logged; the entries read before the
    // failure are still given to the filter host.
    (void)(settings.*read)(*volume, entries, true);
    for (std::string& entry : entries) list.push_back(std::move(entry));
  }
}

}  // namespace

void CBinSettings::GetAllExcludedFolders(std::vector<std::string>& list) {
  GatherAll(*this, &CBinSettings::GetExcludedFolders, true, list);
}

void CBinSettings::GetAllIncludedFolders(std::vector<std::string>& list) {
  GatherAll(*this, &CBinSettings::GetIncludedFolders, false, list);
}

void CBinSettings::GetAllIncludedVersionFileTypes(std::vector<std::string>& list) {
  GatherAll(*this, &CBinSettings::GetIncludedVersionFileTypes, false, list);
}

}  // namespace zov

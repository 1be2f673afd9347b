/*
 * Reads and writes the engine's name/value settings in two kinds of SQLite store, the machine-wide
 * one and one per volume, each described by a StoreFile that pairs the store file with its table
 * kind. Every read goes through ReadValue, which answers from the first row of a name and
 * otherwise stores the given default inside an IMMEDIATE transaction; every write goes through
 * WriteValue, which checks the store, writes in one transaction and logs a failure. The
 * CBinSettings accessors only choose the store, the key and the default, turning a GUID path into
 * a GUID name with GuidNameOfPath, and the typed ones parse the text with LeadingInteger or
 * compare it ignoring case. Each call opens and closes its own connection, so nothing is shared
 * between calls except the two paths a CBinSettings holds.
 */
#include "BinStore/BinSettings.h"

#include "BinStore/SettingsStoreFile.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <cctype>
#include <climits>
#include <exception>

#include "Utils/LogData.h"
#include "platform/Places.h"
#include "platform/PrivateFiles.h"
#include "platform/Text.h"
#include "platform/VolumeIdentity.h"

namespace zov {
namespace {

// One of the two kinds of store: its table and the text that creates it.
struct StoreKind {
  // Spliced into SQL text by concatenation, so it must stay one of the fixed names below and never
  // come from a setting.
  const char* table;
  const char* createTable;
};
constexpr StoreKind kGlobalStore{"globalConfig",
                                 "create table globalConfig (Name TEXT, Value TEXT);"};
constexpr StoreKind kVolumeStore{"Config", "CREATE TABLE Config (Name TEXT, Value TEXT);"};

// A store file, the folder it must lie in, and its kind.
struct StoreFile : SettingsStoreFile {
  // Points at kGlobalStore or kVolumeStore, which are static, so a StoreFile can be returned and
  // copied without dangling.
  const StoreKind* kind;
};

StoreFile GlobalStore(const std::string& globalConfigPath) {
  return {GlobalSettingsStoreFile(globalConfigPath), &kGlobalStore};
}

StoreFile VolumeStore(std::string_view volumeGuidName) {
  return {VolumeSettingsStoreFile(volumeGuidName), &kVolumeStore};
}

// "Volume{...}" from a GUID path "<raw views>/Volume{...}/".
std::string_view GuidNameOfPath(std::string_view volumeGuidPath) {
  while (!volumeGuidPath.empty() && volumeGuidPath.back() == '/') volumeGuidPath.remove_suffix(1);
  // For "<raw views>/Volume{x}/" the trailing '/' is dropped first, so rfind finds the '/' before
  // "Volume{x}"; text without any '/' is returned whole, and empty text stays empty.
  size_t slash = volumeGuidPath.rfind('/');
  return slash == std::string_view::npos ? volumeGuidPath : volumeGuidPath.substr(slash + 1);
}

bool HasTable(SQLite::Database& db, const StoreKind& kind) {
  return SettingsStoreHasTable(db, kind.table);
}

// The value of the first row (by insertion order) of `name`, if any.
std::optional<std::string> FirstValue(SQLite::Database& db, const StoreKind& kind,
                                      const std::string& name) {
  // A name can have several rows; rowid order makes the earliest inserted one the answer.
  SQLite::Statement select(
      db, std::string("SELECT Value FROM ") + kind.table + " WHERE (Name = ?1) ORDER BY rowid LIMIT 1");
  select.bind(1, name);
  if (!select.executeStep()) return std::nullopt;
  return select.getColumn(0).getString();  // NULL reads as ""
}

// Inside a write transaction: creates the table when missing, then updates
// every row of `name`, or inserts one when there is none.
void StoreValue(SQLite::Database& db, const StoreKind& kind, const std::string& name,
                const std::string& value) {
  const std::string table = kind.table;
  bool exists = false;
  // A missing table is created here, leaving exists false so the INSERT branch is taken.
  if (!HasTable(db, kind)) {
    db.exec(kind.createTable);
  } else {
    SQLite::Statement test(db, "SELECT Value from " + table + " WHERE (Name = ?1);");
    test.bind(1, name);
    exists = test.executeStep();
  }
  // Both statements use ?1 for the value and ?2 for the name, so the same two binds below serve
  // either one.
  SQLite::Statement write(db, exists ? "UPDATE " + table + " SET Value=?1 WHERE Name=?2;"
                                     : "INSERT INTO " + table + " (Name, Value) VALUES (?2, ?1);");
  write.bind(1, value);
  write.bind(2, name);
  write.exec();
}

std::string ReadValue(const StoreFile& store, const std::string& name,
                      const std::optional<std::string>& defaultValue) {
  // A store that fails its checks is never opened: the default is answered and nothing is written.
  if (!CheckSettingsStore(store)) return defaultValue.value_or(std::string());
  try {
    SQLite::Database db = OpenSettingsStore(store);
    if (HasTable(db, *store.kind)) {
      if (std::optional<std::string> value = FirstValue(db, *store.kind, name)) return *value;
    }
    // Without a default nothing is stored, so an absent name keeps reading as "".
    if (!defaultValue) return std::string();
    // Absent: store the default in one transaction, unless another writer
    // stored a value since the read above; that value is then the answer.
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    // Read again now that the IMMEDIATE transaction holds the write lock, so a value stored by
    // another writer in between is not overwritten by the default.
    if (HasTable(db, *store.kind)) {
      if (std::optional<std::string> value = FirstValue(db, *store.kind, name)) return *value;
    }
    StoreValue(db, *store.kind, name, *defaultValue);
    transaction.commit();
    return *defaultValue;
  } catch (const std::exception&) {
    // No store, no bin folder, a lock held past the time-out, a damaged
    // file: the setting reads as its default and nothing is stored.
    return defaultValue.value_or(std::string());
  }
}

// Writes to a checked store in one IMMEDIATE transaction, so concurrent
// writers queue up on SQLite's lock instead of overwriting each other.
Status WriteCheckedStore(const StoreFile& store, const std::string& name,
                         const std::string& value) {
  try {
    SQLite::Database db = OpenSettingsStore(store);
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    StoreValue(db, *store.kind, name, value);
    transaction.commit();
    return Status::Ok();
  } catch (const SQLite::Exception& failure) {
    // The transaction's destructor has rolled back whatever was changed.
    int code = failure.getErrorCode();
    // A code that is not positive is not a SQLite result code, so it is reported as invalid data.
    return Status::Error(code > 0 ? static_cast<uint32_t>(code) : win32::kInvalidData,
                         failure.what());
  } catch (const std::exception& failure) {
    // Any other exception, such as an allocation failure, is reported as lack of memory.
    return Status::Error(win32::kNotEnoughMemory, failure.what());
  }
}

Status WriteValue(const StoreFile& store, const std::string& name, const std::string& value) {
  Status result = CheckSettingsStore(store);
  // The write is attempted only when the store passed its checks; either failure is logged below.
  if (result) result = WriteCheckedStore(store, name, value);
  if (!result) {
    ZOV_LOG_ERROR("Error writing setting %s to %s: %s", name.c_str(),
                  store.path.empty() ? "(no store)" : store.path.c_str(),
                  result.ToString().c_str());
  }
  return result;
}

// The digits of a settings number, as a value clamped to [low, high].
int64_t LeadingInteger(std::string_view text, int64_t low, int64_t high) {
  size_t position = 0;
  while (position < text.size() && std::isspace(static_cast<unsigned char>(text[position]))) {
    ++position;
  }
  bool negative = false;
  // At most one sign is taken; "+-5" stops at '-' and reads as 0.
  if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
    negative = text[position] == '-';
    ++position;
  }
  // Built with the sign of the result, so that the lowest value (whose
  // magnitude has no positive form) is reached without overflow.
  int64_t value = 0;
  for (; position < text.size() && text[position] >= '0' && text[position] <= '9'; ++position) {
    int digit = text[position] - '0';
    // With high = INT32_MAX, value 214748364 and digit 8: (2147483647 - 8) / 10 is 214748363, so
    // the next step would overflow and high is returned; digit 7 passes and gives exactly
    // 2147483647.
    if (!negative && value > (high - digit) / 10) return high;
    // With low = INT32_MIN, value -214748364 and digit 8: (low + 8) / 10 is -214748364, not
    // greater than value, so -2147483648 is reached; digit 9 gives -214748363 and clamps to low.
    if (negative && value < (low + digit) / 10) return low;
    value = negative ? value * 10 - digit : value * 10 + digit;
  }
  // Reading stops at the first non-digit: "12abc" gives 12, while "abc" and "-" give 0.
  return value;
}

std::string DecimalText(int32_t number) { return std::to_string(number); }

}  // namespace

int32_t SettingToInt32(std::string_view text) {
  // The value is already clamped to the int32_t range, so the cast cannot change it.
  return static_cast<int32_t>(LeadingInteger(text, INT32_MIN, INT32_MAX));
}

int64_t SettingToInt64(std::string_view text) {
  return LeadingInteger(text, INT64_MIN, INT64_MAX);
}

bool SettingEquals(std::string_view text, std::string_view expected) {
  return platform::EqualIgnoringAsciiCase(text, expected);
}

CBinSettings::CBinSettings()
    : GlobalConfigPath(platform::GlobalSettingsFile()), HostFolder(platform::ProgramFolder()) {}

std::string CBinSettings::VolumeConfigPath(std::string_view volumeGuidName) {
  // Only the exact canonical form becomes a path, so other text such as one holding "/" or ".."
  // never reaches the file system.
  if (!platform::IsCanonicalVolumeGuidName(volumeGuidName)) return std::string();
  return BinFolderPath(volumeGuidName) + "/" + kVolumeSettingsFileName;
}

std::string CBinSettings::GetVolumeValue(std::string_view volumeGuidPath, const std::string& name,
                                         const std::optional<std::string>& defaultValue) {
  return GetVolumeValueByGuidName(GuidNameOfPath(volumeGuidPath), name, defaultValue);
}

std::string CBinSettings::GetVolumeValueByGuidName(std::string_view volumeGuidName,
                                                   const std::string& name,
                                                   const std::optional<std::string>& defaultValue) {
  return ReadValue(VolumeStore(volumeGuidName), name, defaultValue);
}

Status CBinSettings::SetVolumeValue(std::string_view volumeGuidName, const std::string& name,
                                    const std::string& value) {
  return WriteValue(VolumeStore(volumeGuidName), name, value);
}

std::string CBinSettings::GetGlobalValue(const std::string& name,
                                         const std::optional<std::string>& defaultValue) {
  return ReadValue(GlobalStore(GlobalConfigPath), name, defaultValue);
}

Status CBinSettings::SetGlobalValue(const std::string& name, const std::string& value) {
  return WriteValue(GlobalStore(GlobalConfigPath), name, value);
}

int64_t CBinSettings::GetMaxVersionedFileSize() {
  // The default is text parsed like any stored value, so a stored non-number reads as 0.
  return SettingToInt64(GetGlobalValue(kMaxVersionedFileSize, "104857600"));
}

int64_t CBinSettings::GetMaxDeletedFileSize() {
  return SettingToInt64(GetGlobalValue(kMaxDeletedFileSize, "107374182400"));
}

// Any value other than "true" in some letter case reads as false.
bool CBinSettings::GetBinsOnAuto() {
  return SettingEquals(GetGlobalValue(kBinsOnAuto, "true"), "true");
}

bool CBinSettings::IsBinEnabled(std::string_view volume) {
  // Reading BinsOnAuto may itself store its default in the machine-wide store before the volume is
  // read.
  std::string defaultValue = GetBinsOnAuto() ? "true" : "false";
  return SettingEquals(GetVolumeValue(volume, kBinEnabled, defaultValue), "true");
}

Status CBinSettings::SetBinEnabled(std::string_view volume, bool enabled) {
  return SetVolumeValue(GuidNameOfPath(volume), kBinEnabled, enabled ? "true" : "false");
}

int32_t CBinSettings::GetPercentTotal(std::string_view volume) {
  // The machine-wide value is read first and becomes the volume's default; a volume without its
  // own value gets that value written into its store on this first read, so later machine-wide
  // changes no longer reach it.
  std::string machineWide = GetGlobalValue(kBinSizeLimit_PercentTotal, "10");
  return SettingToInt32(GetVolumeValue(volume, kBinSizeLimit_PercentTotal, machineWide));
}

Status CBinSettings::SetPercentTotal(std::string_view volume, int32_t percent) {
  // The number is stored as plain decimal text, which SettingToInt32 reads back unchanged.
  return SetVolumeValue(GuidNameOfPath(volume), kBinSizeLimit_PercentTotal, DecimalText(percent));
}

int32_t CBinSettings::GetPercentFree(std::string_view volume) {
  std::string machineWide = GetGlobalValue(kBinSizeLimit_PercentFree, "80");
  return SettingToInt32(GetVolumeValue(volume, kBinSizeLimit_PercentFree, machineWide));
}

Status CBinSettings::SetPercentFree(std::string_view volume, int32_t percent) {
  return SetVolumeValue(GuidNameOfPath(volume), kBinSizeLimit_PercentFree, DecimalText(percent));
}

bool CBinSettings::IsSizeLimitTotal(std::string_view volume) {
  // Any value other than "Total" in some letter case means the limit is measured against free
  // space.
  return SettingEquals(GetVolumeValue(volume, kBinSizeLimit_Type, "Total"), "Total");
}

Status CBinSettings::SetSizeLimitTotal(std::string_view volume, bool total) {
  return SetVolumeValue(GuidNameOfPath(volume), kBinSizeLimit_Type, total ? "Total" : "Free");
}

Status CBinSettings::SetMaxVersions(std::string_view volume, int32_t versions) {
  return SetVolumeValue(GuidNameOfPath(volume), kBinSizeLimit_MaxVersions, DecimalText(versions));
}

int32_t CBinSettings::GetMaxDaysOld(std::string_view volume) {
  return SettingToInt32(GetVolumeValue(volume, kBinSizeLimit_MaxDaysOld, "365"));
}

Status CBinSettings::SetMaxDaysOld(std::string_view volume, int32_t days) {
  return SetVolumeValue(GuidNameOfPath(volume), kBinSizeLimit_MaxDaysOld, DecimalText(days));
}

std::string CBinSettings::GetAlternateFileVolume(std::string_view volumeGuidName) {
  // No default is passed, so an absent value answers "" and is not stored.
  return GetVolumeValueByGuidName(volumeGuidName, kAlternateFileVolume);
}

}  // namespace zov

// CBinSettings: the engine's settings, name/value pairs in small SQLite
// stores: the machine-wide "SLVGlobal.cfg" (table "globalConfig") and one
// "SLV.cfg" per volume in the volume's "$ZOV.Recycle.Bin" (table "Config").
//
// Every read names its default, and a read of an absent name stores that
// default, so a store fills up with the defaults of everything read from it.
// A value that cannot be read (no store, no bin folder, a damaged or locked
// database) reads as its default; a write that fails returns its failure and
// logs one error line. Values are text: numbers in decimal, booleans "true"
// or "false".
//
// A CBinSettings holds only two paths: build one where it is needed. Every
// operation opens its own connection (60 s busy time-out) and closes it
// before it returns, so any thread may use its own CBinSettings at any time;
// SQLite's locks order concurrent writers, each of which is one IMMEDIATE
// transaction, so no update is lost.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Status.h"
#include "Common/BinFolderNames.h"
#include "Common/Volumes.h"

namespace zov {

// Keys of the machine-wide store, and their defaults.
inline constexpr char kBinsOnAuto[] = "BinsOnAuto";
inline constexpr char kMaxVersionedFileSize[] = "MaxVersionedFileSize";
inline constexpr char kMaxDeletedFileSize[] = "MaxDeletedFileSize";
inline constexpr char kProcessFiltersInterval_Sec[] = "ProcessFiltersInterval_Sec";
inline constexpr char kProcessFiltersInterval_SecDefault[] = "30";
inline constexpr char kProcessDrivesInterval_Sec[] = "ProcessDrivesInterval_Sec";
inline constexpr char kProcessDrivesInterval_SecDefault[] = "5";
inline constexpr char kProcessVolumeWaitInterval_Milli[] = "ProcessVolumeWaitInterval_Milli";
inline constexpr char kProcessVolumeWaitInterval_MilliDefault[] = "100";
inline constexpr char kProcessVolumeWorkInterval_Milli[] = "ProcessVolumeWorkInterval_Milli";
inline constexpr char kProcessVolumeWorkInterval_MilliDefault[] = "2000";
inline constexpr char kBinCompleteAsyncInterval_Sec[] = "BinCompleteAsyncInterval_Sec";
inline constexpr char kBinCompleteAsyncInterval_SecDefault[] = "5";
inline constexpr char kBinMaintenanceInterval_Sec[] = "BinMaintenanceInterval_Sec";
inline constexpr char kBinMaintenanceInterval_SecDefault[] = "60";
inline constexpr char kDisableWinRecycleBinInterval_Sec[] = "DisableWinRecycleBinInterval_Sec";
inline constexpr char kDisableWinRecycleBinInterval_SecDefault[] = "30";

// Keys of a volume store (BinSizeLimit_PercentTotal and _PercentFree are in
// both stores: the machine-wide value is the volume's default).
inline constexpr char kBinEnabled[] = "BinEnabled";
inline constexpr char kBinSizeLimit_Type[] = "BinSizeLimit_Type";
inline constexpr char kBinSizeLimit_PercentTotal[] = "BinSizeLimit_PercentTotal";
inline constexpr char kBinSizeLimit_PercentFree[] = "BinSizeLimit_PercentFree";
inline constexpr char kBinSizeLimit_MaxVersions[] = "BinSizeLimit_MaxVersions";
inline constexpr char kBinSizeLimit_MaxVersionsDefault[] = "100";
inline constexpr char kBinSizeLimit_MaxDaysOld[] = "BinSizeLimit_MaxDaysOld";
inline constexpr char kAlternateFileVolume[] = "AlternateFileVolume";
inline constexpr char kVolumeGUID[] = "VolumeGUID";

// The bin folder of a volume, and the store files' names.
inline constexpr char kVolumeSettingsFileName[] = "SLV.cfg";

// ---- Settings lists and bin folders (BinSettingsLists.cpp, BinFolders.cpp)
// The seed of new settings lists, in HostFolder.
inline constexpr char kDefaultsFileName[] = "Defaults.cfg";

// A settings text as a number: leading white space, an optional sign, then
// the digits up to the first other character; 0 without digits. Values out of
// range are clamped to the type's limits.
int32_t SettingToInt32(std::string_view text);
int64_t SettingToInt64(std::string_view text);

// True when `text` equals `expected` ignoring ASCII letter case.
bool SettingEquals(std::string_view text, std::string_view expected);

class CBinSettings {
 public:
  // Computes GlobalConfigPath and HostFolder; touches no file.
  CBinSettings();

  // The machine-wide store, and the folder of the program hosting the
  // engine (where "Defaults.cfg" lies), without a trailing '/'.
  std::string GlobalConfigPath;
  std::string HostFolder;

  // The store of a volume given by its GUID name ("Volume{...}", exactly the
  // canonical lower-case form), or "" for any other text: such a name is
  // never turned into a path.
  static std::string VolumeConfigPath(std::string_view volumeGuidName);

  // Reads `name` from the volume's store. `volumeGuidPath` is the volume's
  // GUID path (its raw view "<raw views>/Volume{...}/"), `volumeGuidName`
  // its GUID name. The default (empty when absent) is returned when the name
  // is absent (and then stored, when a default is given) or unreadable.
  std::string GetVolumeValue(std::string_view volumeGuidPath, const std::string& name,
                             const std::optional<std::string>& defaultValue = std::nullopt);
  std::string GetVolumeValueByGuidName(std::string_view volumeGuidName, const std::string& name,
                                       const std::optional<std::string>& defaultValue = std::nullopt);
  // Stores `value` under `name` (every row of that name). A failure is
  // returned and logged; nothing is stored then.
  Status SetVolumeValue(std::string_view volumeGuidName, const std::string& name,
                        const std::string& value);

  // The same for the machine-wide store.
  std::string GetGlobalValue(const std::string& name,
                             const std::optional<std::string>& defaultValue = std::nullopt);
  Status SetGlobalValue(const std::string& name, const std::string& value);

  // Typed accessors; `volume` is the GUID path unless named otherwise.
  int64_t GetMaxVersionedFileSize();            // default 104857600
  int64_t GetMaxDeletedFileSize();              // default 107374182400
  bool GetBinsOnAuto();                         // default "true"
  bool IsBinEnabled(std::string_view volume);   // default: GetBinsOnAuto()
  Status SetBinEnabled(std::string_view volume, bool enabled);
  int32_t GetPercentTotal(std::string_view volume);  // default: machine-wide, "10"
  Status SetPercentTotal(std::string_view volume, int32_t percent);
  int32_t GetPercentFree(std::string_view volume);   // default: machine-wide, "80"
  Status SetPercentFree(std::string_view volume, int32_t percent);
  bool IsSizeLimitTotal(std::string_view volume);    // default "Total"
  Status SetSizeLimitTotal(std::string_view volume, bool total);  // "Total" / "Free"
  Status SetMaxVersions(std::string_view volume, int32_t versions);
  int32_t GetMaxDaysOld(std::string_view volume);    // default "365"
  Status SetMaxDaysOld(std::string_view volume, int32_t days);
  // "" when absent; nothing is stored.
  std::string GetAlternateFileVolume(std::string_view volumeGuidName);

  // ---- Settings lists and bin folders (BinSettingsLists.cpp, BinFolders.cpp)
  //
  // Lists of a volume's store (IncludedFolders, ExcludedFolders,
  // IncludedVersionFileTypes, the volume's own ExcludedFileTypes) and of the
  // machine-wide store (ExcludedFileTypes). A list's table is made by its
  // first read, seeded from "Defaults.cfg" in HostFolder (the volume's own
  // ExcludedFileTypes starts empty; IncludedFolders is emptied again when
  // BinsOnAuto is false). A seed that cannot be read leaves no table, so the
  // next read seeds again. Lists may hold an entry twice and keep their
  // order. A volume's lists are read and written only through a bin folder
  // that passes the store checks (nothing is created without one).
  //
  // Reads append; they return the failure that ended them, the entries read
  // before it staying in the list. Folder entries lose one leading and then
  // one trailing "/". With `qualify`, each entry becomes "<root>/<entry>"
  // (the volume's DosDeviceName), escaped for a ';'-separated pattern list
  // (platform/Text.h), ready for the filter host.
  Status GetIncludedFolders(const CVolumes::CVolume& volume, std::vector<std::string>& list,
                            bool qualify);
  Status GetExcludedFolders(const CVolumes::CVolume& volume, std::vector<std::string>& list,
                            bool qualify);
  Status GetIncludedVersionFileTypes(const CVolumes::CVolume& volume,
                                     std::vector<std::string>& list, bool qualify);
  // Empty `list`, then fill it with the volume's own (by GUID path) or the
  // machine-wide excluded file types, unchanged.
  Status GetVolumeExcludedFileTypes(std::string_view volumeGuidPath, std::vector<std::string>& list);
  Status GetGlobalExcludedFileTypes(std::vector<std::string>& list);

  // Replace a whole list in one transaction, entries stored exactly as
  // given. A list whose table was never read (and so does not exist) is not
  // stored: 1168. A list with an entry holding a NUL character is refused:
  // 87. Failures are returned and logged; nothing is stored then. (The seed
  // leaves out, logged, any entry of "Defaults.cfg" that holds a NUL.)
  Status SetIncludedFolders(std::string_view volumeGuidPath, const std::vector<std::string>& list);
  Status SetExcludedFolders(std::string_view volumeGuidPath, const std::vector<std::string>& list);
  Status SetIncludedVersionFileTypes(std::string_view volumeGuidPath,
                                     const std::vector<std::string>& list);
  Status SetVolumeExcludedFileTypes(std::string_view volumeGuidPath,
                                    const std::vector<std::string>& list);
  Status SetGlobalExcludedFileTypes(const std::vector<std::string>& list);

  // For the intake: the machine-wide excluded types, then each of the
  // volume's own that no earlier entry equals ignoring case.
  void GetExcludedFileTypes(std::string_view volumeGuidPath, std::vector<std::string>& list);

  // For the filter host: empty `list`, then gather the qualified list of
  // every present volume whose bin is enabled, in volumes.conf order.
  // GetAllExcludedFolders first makes sure of every volume's bin folders.
  void GetAllExcludedFolders(std::vector<std::string>& list);
  void GetAllIncludedFolders(std::vector<std::string>& list);
  void GetAllIncludedVersionFileTypes(std::vector<std::string>& list);

  // Makes sure of "$ZOV.Recycle.Bin" and "$ZOV.Recycle.Temp" in the root of
  // the volume (by GUID path, worked on through its raw view): a missing one
  // is created, and both end up folders of the service's own user and group
  // (root), mode 0700, without access control lists. An existing name that
  // is a symbolic link, not a folder, or another user's folder is never
  // written through: it is left as it is, logged, and answered 5. 3 when
  // the volume's raw view cannot be opened; 123 for a path naming no volume.
  Status CreateBinFolders(std::string_view volumeGuidPath);
  // The checks of CreateBinFolders, creating and changing nothing: 5 when
  // either name exists and is not root's own real folder (a missing one
  // passes).
  Status CheckBinFolders(std::string_view volumeGuidPath);

  // ---- Settings exchange (SettingsExchange.cpp)
  //
  // The settings XML of one volume (Common/SettingsXML.h): its values, its
  // lists unqualified, the machine-wide excluded types, its alternate
  // storage volume, and every present volume as a candidate for that (the
  // volume itself included). Reading stores the defaults of every value and
  // seeds every missing list table.
  Result<std::string> GetSettingsXml(const CVolumes::CVolume& volume);

  // Stores a settings XML text for the volume (by GUID path), the machine-
  // wide excluded types included. The whole text is checked before anything
  // is stored; nothing is stored when it answers:
  //  - 13: the text is not well formed, lacks one of BinEnabled,
  //    BinSizeLimit_Type and the four numbers (or has one empty), has a type
  //    other than "Total" or "Free", a negative number, a percentage above
  //    100, or 0 versions, 0 days or 0 percent of the total;
  //  - 87: BinLocationVolume is neither "" nor the GUID name (any letter
  //    case) of another present volume; a name is stored in canonical form;
  //  - 3: the volume has no bin folder (5: a bin folder that is refused).
  // 29 when a write failed: the writes before it stay stored, none after
  // it is made.
  Status ApplySettingsXml(std::string_view volumeGuidPath, std::string_view text);
};

}  // namespace zov

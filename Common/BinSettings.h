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

#include "Common/Status.h"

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
inline constexpr char kBinFolderName[] = "$ZOV.Recycle.Bin";
inline constexpr char kVolumeSettingsFileName[] = "SLV.cfg";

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
};

}  // namespace zov

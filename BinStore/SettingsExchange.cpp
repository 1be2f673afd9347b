// One volume's settings built as the settings XML from the stores, and a
// received settings XML checked whole and stored back.
#include "BinStore/SettingsExchange.h"
#include "Common/BinFolderNames.h"

#include <vector>

#include "BinStore/BinLimits.h"
#include "BinStore/BinSettings.h"
#include "BinStore/LongPathFiles.h"
#include "Common/SettingsXML.h"
#include "Utils/LogData.h"
#include "platform/Places.h"
#include "platform/PrivateFiles.h"
#include "platform/VolumeIdentity.h"

namespace zov {
namespace {

// The values a text carries must not make the next reduction empty the bin:
// every scalar present, a known type, and every limit within the range the
// reduction applies (BinStore/BinLimits.h).
Status CheckValues(const CSettingsXML& xml) {
  if ((xml.GivenValues & CSettingsXML::kGivenAllScalars) != CSettingsXML::kGivenAllScalars) {
    return Status::Error(win32::kInvalidData, "the settings text lacks a value");
  }
  if (!SettingEquals(xml.BinSizeLimit_Type, "Total") && !SettingEquals(xml.BinSizeLimit_Type, "Free")) {
    return Status::Error(win32::kInvalidData, "unknown size limit type " + xml.BinSizeLimit_Type);
  }
  const struct {
    const char* name;
    int32_t value;
    LimitRange range;
  } numbers[] = {
      {kBinSizeLimit_PercentTotal, xml.BinSizeLimit_PercentTotal, kPercentRange},
      {kBinSizeLimit_PercentFree, xml.BinSizeLimit_PercentFree, kPercentRange},
      {kBinSizeLimit_MaxVersions, xml.BinSizeLimit_MaxVersions, kMaxVersionsRange},
      {kBinSizeLimit_MaxDaysOld, xml.BinSizeLimit_MaxDaysOld, kMaxDaysOldRange},
  };
  for (const auto& number : numbers) {
    if (!number.range.Holds(number.value)) {
      return Status::Error(win32::kInvalidData,
                           std::string(number.name) + " out of range: " + std::to_string(number.value));
    }
  }
  return Status::Ok();
}

// The storage volume to store: "" (the volume's own bin), or the canonical
// name of another present volume. Any other text would become a path
// component under root.
Result<std::string> CheckLocation(std::string_view location, const std::string& ownGuidName) {
  if (location.empty()) return std::string();
  std::optional<std::string> canonical = platform::CanonicalVolumeGuidName(location);
  if (!canonical || *canonical == ownGuidName) {
    return Status::Error(win32::kInvalidParameter, "not another volume: " + std::string(location));
  }
  CVolumes volumes;
  volumes.Enumerate();
  for (const auto& volume : volumes.Volumes) {
    if (volume->GetGuidName() == *canonical) return *canonical;
  }
  return Status::Error(win32::kInvalidParameter, "no such volume: " + *canonical);
}

}  // namespace

Result<std::string> CBinSettings::GetSettingsXml(const CVolumes::CVolume& volume) {
  const std::string& path = volume.VolumePath;
  CSettingsXML xml;
  xml.BinEnabled = IsBinEnabled(path);
  // The limits as the reduction applies them: a stored value out of range
  // shows as the default that replaces it.
  const BinLimits limits = ReadBinLimits(volume.GetGuidName());
  xml.BinSizeLimit_PercentTotal = limits.percentTotal;
  xml.BinSizeLimit_PercentFree = limits.percentFree;
  xml.BinSizeLimit_Type = limits.sizeLimitTotal ? "Total" : "Free";
  xml.BinSizeLimit_MaxVersions = limits.maxVersions;
  xml.BinSizeLimit_MaxDaysOld = limits.maxDaysOld;
  // A list that cannot be read is logged and shown with the entries read
  // before the failure.
  (void)GetIncludedFolders(volume, xml.IncludedFolders, false);
  (void)GetExcludedFolders(volume, xml.ExcludedFolders, false);
  (void)GetVolumeExcludedFileTypes(path, xml.ExcludedFileTypesLocal);
  (void)GetGlobalExcludedFileTypes(xml.ExcludedFileTypesGlobal);
  (void)GetIncludedVersionFileTypes(volume, xml.IncludedVersionFileTypes, false);
  xml.BinLocationVolume = GetAlternateFileVolume(volume.GetGuidName());

  // Every present covered root is offered as a bin location, this volume
  // too: covered roots are the only kind of volume there is here, so none is
  // left out for its drive type.
  CVolumes volumes;
  volumes.Enumerate();
  for (const auto& candidate : volumes.Volumes) {
    const std::string guidName = candidate->GetGuidName();
    const std::string displayName = candidate->GetDisplayName("");
    xml.VolumeGUIDs.push_back(guidName);
    xml.VolumeDisplayNames.push_back(displayName);
    if (SettingEquals(guidName, xml.BinLocationVolume)) xml.BinLocationVolume_DisplayName = displayName;
  }
  return xml.ToXml();
}

Status CBinSettings::ApplySettingsXml(std::string_view volumeGuidPath, std::string_view text) {
  const std::string guidName = GetVolumeGuidName(volumeGuidPath);
  if (!platform::IsCanonicalVolumeGuidName(guidName)) {
    return Status::Error(win32::kInvalidParameter, "not a volume: " + std::string(volumeGuidPath));
  }
  CSettingsXML xml;
  Status result = xml.LoadFromXml(text);
  if (!result) result = Status::Error(win32::kInvalidData, "the settings text is not well formed");
  if (result) result = CheckValues(xml);
  Result<std::string> location = result ? CheckLocation(xml.BinLocationVolume, guidName) : result;
  if (result && !location) result = location.status();
  if (result) {
    // Without its bin folder a volume has no store to write to.
    result = platform::CheckPrivateFolder(BinFolderPath(guidName));
  }
  if (!result) {
    ZOV_LOG_ERROR("Error: settings for %s refused: %s", guidName.c_str(), result.ToString().c_str());
    return result;
  }

  // Every list table exists once it has been read, and only then can it be
  // replaced.
  CVolumes::CVolume volume;
  volume.VolumePath = std::string(volumeGuidPath);
  // Only the reading matters here, not what is read: a read that fails is
  // logged, and the write of that list below then fails in turn.
  std::vector<std::string> scratch;
  (void)GetIncludedFolders(volume, scratch, false);
  (void)GetExcludedFolders(volume, scratch, false);
  (void)GetIncludedVersionFileTypes(volume, scratch, false);
  (void)GetVolumeExcludedFileTypes(volumeGuidPath, scratch);
  (void)GetGlobalExcludedFileTypes(scratch);

  // In this order; the first failure ends the apply (it has logged itself).
  Status written = SetBinEnabled(volumeGuidPath, xml.BinEnabled);
  if (written) written = SetVolumeValue(guidName, kAlternateFileVolume, *location);
  if (written) written = SetSizeLimitTotal(volumeGuidPath, SettingEquals(xml.BinSizeLimit_Type, "Total"));
  if (written) written = SetMaxVersions(volumeGuidPath, xml.BinSizeLimit_MaxVersions);
  if (written) written = SetMaxDaysOld(volumeGuidPath, xml.BinSizeLimit_MaxDaysOld);
  if (written) written = SetPercentTotal(volumeGuidPath, xml.BinSizeLimit_PercentTotal);
  if (written) written = SetPercentFree(volumeGuidPath, xml.BinSizeLimit_PercentFree);
  if (written) written = SetIncludedFolders(volumeGuidPath, xml.IncludedFolders);
  if (written) written = SetExcludedFolders(volumeGuidPath, xml.ExcludedFolders);
  if (written) written = SetVolumeExcludedFileTypes(volumeGuidPath, xml.ExcludedFileTypesLocal);
  if (written) written = SetGlobalExcludedFileTypes(xml.ExcludedFileTypesGlobal);
  if (written) written = SetIncludedVersionFileTypes(volumeGuidPath, xml.IncludedVersionFileTypes);
  if (!written) return Status::Error(win32::kWriteFault, "a setting was not stored: " + written.ToString());
  return Status::Ok();
}

Result<std::string> GetVolumeSettingsXml(const CVolumes::CVolume& volume) {
  CBinSettings settings;
  return settings.GetSettingsXml(volume);
}

Status SetVolumeSettingsXml(const CVolumes::CVolume& volume, std::string_view text) {
  CBinSettings settings;
  return settings.ApplySettingsXml(volume.VolumePath, text);
}

}  // namespace zov

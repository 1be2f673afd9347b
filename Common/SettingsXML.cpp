/*
 * Converts one volume's bin settings between the plain members of CSettingsXML and their XML text.
 * ToXml writes the members in one fixed element order through CXMLWriter and checks the writer's
 * status only at the end. LoadFromXml resets every member and then lets the base reader parse.
 * OnText matches each element's path against the path constants and stores, appends or converts
 * its text. AwaitingDisplayName is the only state kept between OnText calls; it pairs each
 * VolumeDisplayName with the VolumeGUID just before it.
 */
#include "Common/SettingsXML.h"

#include <cctype>
#include <climits>

#include "Common/XMLWriter.h"
#include "platform/Text.h"

namespace zov {
namespace {

// Full element paths that OnText compares ignoring letter case; each must match the element names
// ToXml writes, or written settings would not be read back.
constexpr char kBinEnabledPath[] = "/Salvora/Settings/BinEnabled";
constexpr char kBinLocationVolumePath[] = "/Salvora/Settings/BinLocationVolume";
constexpr char kBinLocationDisplayNamePath[] = "/Salvora/Settings/BinLocationVolume_DisplayName";
constexpr char kVolumeGuidPath[] = "/Salvora/Settings/BinLocationVolumes/VolumeGUID";
constexpr char kVolumeDisplayNamePath[] = "/Salvora/Settings/BinLocationVolumes/VolumeDisplayName";
constexpr char kTypePath[] = "/Salvora/Settings/BinSizeLimit_Type";
constexpr char kPercentTotalPath[] = "/Salvora/Settings/BinSizeLimit_PercentTotal";
constexpr char kPercentFreePath[] = "/Salvora/Settings/BinSizeLimit_PercentFree";
constexpr char kMaxVersionsPath[] = "/Salvora/Settings/BinSizeLimit_MaxVersions";
constexpr char kMaxDaysOldPath[] = "/Salvora/Settings/BinSizeLimit_MaxDaysOld";
constexpr char kIncludedFoldersPath[] = "/Salvora/Settings/IncludedFolders/Path";
constexpr char kExcludedFoldersPath[] = "/Salvora/Settings/ExcludedFolders/Path";
constexpr char kExcludedGlobalPath[] = "/Salvora/Settings/ExcludedFileTypesGlobal/FileType";
constexpr char kExcludedLocalPath[] = "/Salvora/Settings/ExcludedFileTypesLocal/FileType";
constexpr char kVersionTypesPath[] = "/Salvora/Settings/IncludedVersionFileTypes/FileType";

// True for empty text too, so an empty element and one holding only white space both count as
// giving no value.
bool IsBlank(std::string_view text) {
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The signed decimal number at the start of `text` (after white space),
// clamped to 32 bits; nullopt when there is no digit ("12abc" is 12).
std::optional<int32_t> LeadingNumber(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  if (at >= text.size() || text[at] < '0' || text[at] > '9') return std::nullopt;
  int64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
    // The cap of INT32_MAX + 1 keeps the sum from overflowing on long digit runs and still lets a
    // negative text reach INT32_MIN: "-2147483648" gives 2147483648, negated to -2147483648, while
    // "99999999999" stops at 2147483648 and is clamped to 2147483647 below.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

// The container element is written even when the list is empty, so an empty list comes out as an
// empty container.
void WriteList(CXMLWriter& writer, std::string_view container, std::string_view element,
               const std::vector<std::string>& entries) {
  writer.StartElement(container);
  for (const std::string& entry : entries) writer.WriteElement(element, entry);
  writer.EndElement();
}

}  // namespace

Result<std::string> CSettingsXML::ToXml() const {
  CXMLWriter writer;
  writer.StartElement("Salvora");
  writer.StartElement("Settings");
  writer.WriteElement("BinEnabled", BinEnabled ? "true" : "false");
  writer.WriteElement("BinLocationVolume", BinLocationVolume);
  writer.WriteElement("BinLocationVolume_DisplayName", BinLocationVolume_DisplayName);
  writer.StartElement("BinLocationVolumes");
  // Display names are written by position; a GUID with no display name at its index gets the GUID
  // itself as its name, so the lists read back stay paired.
  for (size_t i = 0; i < VolumeGUIDs.size(); ++i) {
    writer.WriteElement("VolumeGUID", VolumeGUIDs[i]);
    writer.WriteElement("VolumeDisplayName",
                        i < VolumeDisplayNames.size() ? VolumeDisplayNames[i] : VolumeGUIDs[i]);
  }
  writer.EndElement();
  writer.WriteElement("BinSizeLimit_Type", BinSizeLimit_Type);
  writer.WriteElement("BinSizeLimit_PercentTotal", std::to_string(BinSizeLimit_PercentTotal));
  writer.WriteElement("BinSizeLimit_PercentFree", std::to_string(BinSizeLimit_PercentFree));
  writer.WriteElement("BinSizeLimit_MaxVersions", std::to_string(BinSizeLimit_MaxVersions));
  writer.WriteElement("BinSizeLimit_MaxDaysOld", std::to_string(BinSizeLimit_MaxDaysOld));
  WriteList(writer, "IncludedFolders", "Path", IncludedFolders);
  WriteList(writer, "ExcludedFolders", "Path", ExcludedFolders);
  WriteList(writer, "ExcludedFileTypesGlobal", "FileType", ExcludedFileTypesGlobal);
  WriteList(writer, "ExcludedFileTypesLocal", "FileType", ExcludedFileTypesLocal);
  WriteList(writer, "IncludedVersionFileTypes", "FileType", IncludedVersionFileTypes);
  writer.EndElement();
  writer.EndElement();
  // The writer's status is checked once, after all elements; a failed status is returned instead
  // of a partial text.
  if (!writer.status()) return writer.status();
  return writer.GetXml();
}

Status CSettingsXML::LoadFromXml(std::optional<std::string_view> text) {
  // Every member is reset before parsing, so values from an earlier load never mix with this text;
  // BinSizeLimit_Type stays "Total" when the text lacks that element.
  BinEnabled = false;
  HasBinLocationVolumes = false;
  BinLocationVolume.clear();
  BinLocationVolume_DisplayName.clear();
  VolumeGUIDs.clear();
  VolumeDisplayNames.clear();
  BinSizeLimit_Type = "Total";
  BinSizeLimit_PercentTotal = 0;
  BinSizeLimit_PercentFree = 0;
  BinSizeLimit_MaxVersions = 0;
  BinSizeLimit_MaxDaysOld = 0;
  IncludedFolders.clear();
  ExcludedFolders.clear();
  ExcludedFileTypesGlobal.clear();
  ExcludedFileTypesLocal.clear();
  IncludedVersionFileTypes.clear();
  GivenValues = 0;
  AwaitingDisplayName = false;
  return Parse(text);
}

void CSettingsXML::OnText(const std::string& value) {
  const std::string path = GetCurrentPath();
  const auto is = [&path](const char* expected) {
    return platform::EqualIgnoringAsciiCase(path, expected);
  };
  // A value without a leading number sets the member to 0 and leaves its bit out of GivenValues;
  // "15%" stores 15 and sets the bit.
  const auto number = [&value, this](int32_t& member, uint32_t given) {
    if (std::optional<int32_t> read = LeadingNumber(value)) {
      member = *read;
      GivenValues |= given;
    } else {
      member = 0;
    }
  };

  if (is(kBinEnabledPath)) {
    // Only "true", in any letter case, enables the bin; any other non-blank text, such as "yes",
    // disables it yet still marks the value as given.
    BinEnabled = platform::EqualIgnoringAsciiCase(value, "true");
    if (!IsBlank(value)) GivenValues |= kGivenBinEnabled;
  } else if (is(kBinLocationVolumePath)) {
    BinLocationVolume = value;
  } else if (is(kBinLocationDisplayNamePath)) {
    BinLocationVolume_DisplayName = value;
  } else if (is(kVolumeGuidPath)) {
    // Shown by its GUID name until its display name follows.
    VolumeGUIDs.push_back(value);
    VolumeDisplayNames.push_back(value);
    HasBinLocationVolumes = true;
    // Stays true until a display name or another element's non-blank text arrives; blank text,
    // such as white space between elements, does not end the wait.
    AwaitingDisplayName = true;
  } else if (is(kVolumeDisplayNamePath)) {
    // A display name with no VolumeGUID awaiting it is dropped, so VolumeDisplayNames never grows
    // past VolumeGUIDs.
    if (AwaitingDisplayName) VolumeDisplayNames.back() = value;
    AwaitingDisplayName = false;
  } else if (is(kTypePath)) {
    BinSizeLimit_Type = value;
    if (!IsBlank(value)) GivenValues |= kGivenBinSizeLimit_Type;
  } else if (is(kPercentTotalPath)) {
    number(BinSizeLimit_PercentTotal, kGivenPercentTotal);
  } else if (is(kPercentFreePath)) {
    number(BinSizeLimit_PercentFree, kGivenPercentFree);
  } else if (is(kMaxVersionsPath)) {
    number(BinSizeLimit_MaxVersions, kGivenMaxVersions);
  } else if (is(kMaxDaysOldPath)) {
    number(BinSizeLimit_MaxDaysOld, kGivenMaxDaysOld);
  } else if (is(kIncludedFoldersPath)) {
    IncludedFolders.push_back(value);
  } else if (is(kExcludedFoldersPath)) {
    ExcludedFolders.push_back(value);
  } else if (is(kExcludedGlobalPath)) {
    ExcludedFileTypesGlobal.push_back(value);
  } else if (is(kExcludedLocalPath)) {
    ExcludedFileTypesLocal.push_back(value);
  } else if (is(kVersionTypesPath)) {
    IncludedVersionFileTypes.push_back(value);
  }
  // A VolumeDisplayName names the VolumeGUID just before it, and nothing
  // after another element's value.
  if (!is(kVolumeGuidPath) && !IsBlank(value)) AwaitingDisplayName = false;
}

}  // namespace zov

// CSettingsXML: the settings of one volume's bin as plain members, and the
// settings XML text they travel in between the engine and a client:
//
//   <Salvora><Settings>
//     <BinEnabled>true</BinEnabled>
//     <BinLocationVolume>..</BinLocationVolume>
//     <BinLocationVolume_DisplayName>..</BinLocationVolume_DisplayName>
//     <BinLocationVolumes><VolumeGUID>..</VolumeGUID><VolumeDisplayName>..</VolumeDisplayName>...</BinLocationVolumes>
//     <BinSizeLimit_Type>Total</BinSizeLimit_Type>
//     <BinSizeLimit_PercentTotal>10</BinSizeLimit_PercentTotal> (and _PercentFree, _MaxVersions, _MaxDaysOld)
//     <IncludedFolders><Path>..</Path>...</IncludedFolders> (and ExcludedFolders)
//     <ExcludedFileTypesGlobal><FileType>..</FileType>...</ExcludedFileTypesGlobal>
//       (and ExcludedFileTypesLocal, IncludedVersionFileTypes)
//   </Settings></Salvora>
//
// No declaration and no attributes; every container is written, also when
// empty; numbers are signed decimal. Reading matches full element paths
// ignoring letter case, in any order; elements elsewhere are ignored.
//
// The engine fills it from its stores and stores it back; a client shows and
// edits it. One object belongs to one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Status.h"
#include "Common/XMLReader.h"

namespace zov {

// The values each limit of a settings text may take. The engine refuses a
// text with a limit outside its range; a client offers exactly these, so it
// can show and send back every value the engine holds.
struct LimitRange {
  int32_t lowest;
  int32_t highest;
  constexpr bool Holds(int32_t value) const { return value >= lowest && value <= highest; }
};
inline constexpr LimitRange kMaxVersionsRange{1, INT32_MAX};
inline constexpr LimitRange kMaxDaysOldRange{1, INT32_MAX};
inline constexpr LimitRange kPercentRange{1, 100};  // both shares, total and free

class CSettingsXML : public CXMLReader {
 public:
  // The scalar elements that gave a value in the last LoadFromXml
  // (bits of GivenValues). An empty element gives none.
  static constexpr uint32_t kGivenBinEnabled = 0x1;
  static constexpr uint32_t kGivenBinSizeLimit_Type = 0x2;
  static constexpr uint32_t kGivenPercentTotal = 0x4;
  static constexpr uint32_t kGivenPercentFree = 0x8;
  static constexpr uint32_t kGivenMaxVersions = 0x10;
  static constexpr uint32_t kGivenMaxDaysOld = 0x20;
  static constexpr uint32_t kGivenAllScalars = 0x3F;

  // Empty settings: empty texts and lists, flags and numbers 0.
  CSettingsXML() = default;

  // The settings XML text of the members; fails with the writer's status
  // when the text could not be written.
  Result<std::string> ToXml() const;

  // Resets every member (flags 0, BinSizeLimit_Type "Total", numbers 0, the
  // rest empty), then reads `text` into them and returns the reader's
  // result: a text that is not well formed fails (13), the members read
  // before the fault keeping their values. VolumeGUIDs and
  // VolumeDisplayNames always come out of equal length: a VolumeGUID whose
  // VolumeDisplayName does not follow it is shown by its GUID name, and a
  // VolumeDisplayName without its VolumeGUID is dropped.
  Status LoadFromXml(std::optional<std::string_view> text);

  bool BinEnabled = false;
  bool HasBinLocationVolumes = false;  // the text held a VolumeGUID
  std::string BinLocationVolume;       // GUID name; "" for the volume's own bin
  std::string BinLocationVolume_DisplayName;
  std::vector<std::string> VolumeGUIDs;         // volumes that can hold the bin
  std::vector<std::string> VolumeDisplayNames;  // one per VolumeGUIDs entry
  std::string BinSizeLimit_Type;                // "Total" or "Free"
  int32_t BinSizeLimit_PercentTotal = 0;
  int32_t BinSizeLimit_PercentFree = 0;
  int32_t BinSizeLimit_MaxVersions = 0;
  int32_t BinSizeLimit_MaxDaysOld = 0;
  std::vector<std::string> IncludedFolders;
  std::vector<std::string> ExcludedFolders;
  std::vector<std::string> ExcludedFileTypesGlobal;
  std::vector<std::string> ExcludedFileTypesLocal;
  std::vector<std::string> IncludedVersionFileTypes;
  // kGiven... bits of the scalars the last LoadFromXml read a value for.
  uint32_t GivenValues = 0;

 protected:
  void OnText(const std::string& value) override;

 private:
  // True between a VolumeGUID and the VolumeDisplayName that names it.
  bool AwaitingDisplayName = false;
};

}  // namespace zov

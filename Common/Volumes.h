// CVolumes: a snapshot of the machine's volumes, and CVolumes::CVolume, one
// volume's record. A volume is a covered root (listed in volumes.conf);
// its GUID path is its raw view "<raw views>/Volume{...}/", where the engine
// does all its bin work. Every component that works volume by volume takes a
// snapshot when it needs one and drops it afterwards; nothing refreshes it.
//
// The same record travels to the client in the bins XML, where it is filled
// from the text instead of from the system.
//
// A snapshot belongs to the thread that made it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Status.h"

namespace zov {

class CVolumes {
 public:
  // The drive type of a fixed disk, the only kind a covered root is.
  static constexpr uint32_t kDriveFixed = 3;

  class CVolume {
   public:
    // An empty record: empty texts and list, numbers 0 (the bins XML reader
    // fills it).
    CVolume() = default;
    // An empty record, then Load(volumeName).
    explicit CVolume(std::string_view volumeName);

    // Fills the record for a GUID path ("<raw views>/Volume{g}/") or a GUID
    // name ("Volume{g}", any letter case). A name of any other shape is
    // refused with 123, and a well-formed name of a volume that is not
    // present with 4312; both leave the record empty, so a name from outside
    // never becomes a path unless it names a present volume. Otherwise the
    // fields are read from the system; a part that cannot be read stays
    // empty (SpaceValid false when the space could not be read) and the
    // answer is still success.
    Status Load(std::string_view volumeName);

    // " [bracket] " when `bracket` is not empty, then "label " when there is
    // a label, then "(first mount path)" or "(Volume{g})" without one.
    std::string GetDisplayName(std::string_view bracket) const;

    // The GUID name "Volume{g}" of VolumePath (its last component).
    std::string GetGuidName() const;

    std::string VolumePath;                 // "<raw views>/Volume{g}/"
    std::string DosDeviceName;              // the covered root, no trailing "/"
    std::vector<std::string> DriveLetters;  // the covered root with a trailing "/"
    uint32_t DriveType = 0;                 // kDriveFixed for a present root
    int32_t IsFloppy = 0;                   // always 0 here
    std::string VolumeLabel;
    std::string FileSystemName;
    uint32_t SerialNumber = 0;
    uint32_t FileSystemFlags = 0;
    uint64_t FreeBytesToCaller = 0;
    uint64_t TotalBytes = 0;
    uint64_t FreeBytes = 0;
    // True when the three space values were read. A record whose space is
    // unknown must never be taken for an empty volume. Not written to XML.
    bool SpaceValid = false;
  };

  CVolumes() = default;
  virtual ~CVolumes() = default;

  CVolumes(const CVolumes&) = delete;
  CVolumes& operator=(const CVolumes&) = delete;

  // Replaces the list with one filled record per present covered root, in
  // the order of volumes.conf. Rejected lines of volumes.conf are logged;
  // a root that cannot be identified, or that shows the same file-system
  // folder as an earlier root (a second bind of it), is logged and left out.
  void Enumerate();

  // Empties the list.
  void RemoveAll() { Volumes.clear(); }

  std::vector<std::unique_ptr<CVolume>> Volumes;
};

}  // namespace zov

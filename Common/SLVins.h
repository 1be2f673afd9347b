// SLVins: the bins of one machine, as a list of volume records and as the
// bins XML that tells a client which volumes hold a bin:
//
//   <Salvora><Bins><Bin><VolumePath>...</VolumePath>...</Bin>...</Bins></Salvora>
//
// with the children VolumePath, DosDeviceName, DriveLetter, DriveType,
// IsFloppy, VolumeLabel, FileSystemName, SerialNumber, FileSystemFlags,
// FreeBytesToCaller, FreeBytes, TotalBytes, in that order. No declaration,
// no attributes; Bins is written also when it lists no Bin.
//
// The engine builds it from the machine's volumes and writes the text; a
// client starts empty and reads a server's text into it.
//
// One object belongs to the thread that made it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Status.h"
#include "Common/Volumes.h"
#include "Common/XMLReader.h"

namespace zov {

class SLVins : public CVolumes, public CXMLReader {
 public:
  enum class Contents {
    kEmpty,         // a client, before it reads a server's text
    kLocalVolumes,  // the engine: the machine's present volumes
  };

  explicit SLVins(Contents contents);

  // The bins XML of the listed fixed, non-floppy volumes whose bin folder
  // exists (a real folder, no symbolic link, checked on the raw view).
  // Only the first mount path travels, as DriveLetter. Fails with the
  // writer's status when the text could not be written.
  Result<std::string> ToXml();

  // Reads a bins XML text and appends a record per Bin element, in text
  // order. A text that is not well formed fails (13); the records of the
  // Bin elements completed before the fault stay in the list.
  Status ReadXml(std::optional<std::string_view> text);

  // The first record whose GUID name (the last component of VolumePath) has
  // the canonical form of `guidName` (platform::CanonicalVolumeGuidName, as
  // the catalogue has it); null when none does. A GUID path or a name with a
  // trailing "/" matches nothing.
  CVolume* FindVolume(std::string_view guidName) const;

  // True when the current element path equals `path` ignoring case.
  bool IsCurrentPath(std::string_view path) const;

 protected:
  void OnStartElement(const std::string& prefix, const std::string& localName,
                      const std::vector<CXMLAttribute>& attributes, bool isEmpty) override;
  void OnEndElement(const std::string& prefix, const std::string& localName) override;
  void OnText(const std::string& value) override;
  void OnError(const std::string& message, uint32_t code) override;

 private:
  // The record being read; none outside a Bin element.
  std::unique_ptr<CVolume> CurrentVolume;
};

}  // namespace zov

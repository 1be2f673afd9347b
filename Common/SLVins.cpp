/*
 * SLVins holds a CVolumes list and receives CXMLReader callbacks. ToXml writes the bins XML from
 * the qualifying entries of Volumes. ReadXml runs the reader, whose OnStartElement, OnText and
 * OnEndElement callbacks build CurrentVolume while inside /Salvora/Bins/Bin and append it to
 * Volumes when that element ends. Numeric fields are written as signed decimals and read back with
 * a clamping parser, so every 32- or 64-bit value comes back with the same bits.
 */
#include "Common/SLVins.h"

#include <cinttypes>
#include <climits>
#include <cstdio>

#include "Common/BinFolderNames.h"
#include "Common/XMLWriter.h"
#include "Utils/LogData.h"
#include "platform/SafePath.h"
#include "platform/Text.h"
#include "platform/VolumeIdentity.h"

namespace zov {
namespace {

using platform::EqualIgnoringAsciiCase;
using platform::StartsWithIgnoringAsciiCase;

// Element paths are compared with these ignoring ASCII case.
constexpr std::string_view kBinPath = "/Salvora/Bins/Bin";
constexpr std::string_view kBinsPath = "/Salvora/Bins";

// A decimal number as the text begins with it: blanks, an optional sign,
// digits up to the first other character; 0 without digits. Clamped to the
// 64-bit range.
int64_t LeadingDecimal(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  uint64_t magnitude = 0;
  // A negative number may reach one more than INT64_MAX, so "-9223372036854775808" is
  // representable.
  const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    const uint64_t digit = static_cast<uint64_t>(text[at] - '0');
    // Once another digit would pass the limit, magnitude sticks at the limit:
    // "99999999999999999999" reads as INT64_MAX.
    magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
  }
  if (!negative) return static_cast<int64_t>(magnitude);
  // Negating INT64_MAX + 1 would overflow, so that magnitude maps straight to INT64_MIN.
  return magnitude == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
}

// A 32-bit field written "%d": "-294967296" and "4000000000" give the same
// bits.
uint32_t Decimal32(std::string_view text) { return static_cast<uint32_t>(LeadingDecimal(text)); }
// Negative text keeps its two's-complement bits: "-1" becomes 0xFFFFFFFFFFFFFFFF, the inverse of
// Signed64.
uint64_t Decimal64(std::string_view text) { return static_cast<uint64_t>(LeadingDecimal(text)); }

// Values of 2^31 and above are written negative; 4000000000 is written "-294967296", which
// Decimal32 maps back.
std::string Signed32(uint32_t value) { return std::to_string(static_cast<int32_t>(value)); }
std::string Signed64(uint64_t value) { return std::to_string(static_cast<int64_t>(value)); }

// True when the volume's bin folder is a real folder on its raw view (the
// folder is opened beneath the raw view, following no link).
bool HasBinFolder(const CVolumes::CVolume& volume) {
  // Only the status of the open is used; the folder path is the volume path with the bin folder
  // name appended.
  return platform::OpenFolderPath(volume.VolumePath + std::string(kBinFolderName)).ok();
}

}  // namespace

SLVins::SLVins(Contents contents) {
  // kEmpty leaves Volumes empty for a later ReadXml.
  if (contents == Contents::kLocalVolumes) Enumerate();
}

Result<std::string> SLVins::ToXml() {
  CXMLWriter writer;
  writer.StartElement("Salvora");
  writer.StartElement("Bins");
  for (const std::unique_ptr<CVolume>& volume : Volumes) {
    // Because of this filter, IsFloppy is always written as "0".
    if (volume->IsFloppy != 0 || volume->DriveType != kDriveFixed) continue;
    if (!HasBinFolder(*volume)) continue;
    writer.StartElement("Bin");
    writer.WriteElement("VolumePath", volume->VolumePath);
    writer.WriteElement("DosDeviceName", volume->DosDeviceName);
    writer.WriteElement("DriveLetter",
                        volume->DriveLetters.empty() ? std::string() : volume->DriveLetters.front());
    writer.WriteElement("DriveType", Signed32(volume->DriveType));
    writer.WriteElement("IsFloppy", std::to_string(volume->IsFloppy));
    writer.WriteElement("VolumeLabel", volume->VolumeLabel);
    writer.WriteElement("FileSystemName", volume->FileSystemName);
    writer.WriteElement("SerialNumber", Signed32(volume->SerialNumber));
    writer.WriteElement("FileSystemFlags", Signed32(volume->FileSystemFlags));
    writer.WriteElement("FreeBytesToCaller", Signed64(volume->FreeBytesToCaller));
    writer.WriteElement("FreeBytes", Signed64(volume->FreeBytes));
    writer.WriteElement("TotalBytes", Signed64(volume->TotalBytes));
    writer.EndElement();
  }
  writer.EndElement();
  writer.EndElement();
  std::string xml = writer.GetXml();
  // A failed writer status is returned instead of the text.
  if (!writer.status().ok()) return writer.status();
  return xml;
}

Status SLVins::ReadXml(std::optional<std::string_view> text) {
  Status result = Parse(text);
  // Drops a record left unfinished when the text ended or failed inside a Bin.
  CurrentVolume.reset();
  return result;
}

CVolumes::CVolume* SLVins::FindVolume(std::string_view guidName) const {
  // A name without a canonical form matches nothing.
  const std::optional<std::string> wanted = platform::CanonicalVolumeGuidName(guidName);
  if (!wanted) return nullptr;
  for (const std::unique_ptr<CVolume>& volume : Volumes) {
    // A volume whose GUID name has no canonical form yields nullopt, which never equals the
    // engaged `wanted`.
    if (platform::CanonicalVolumeGuidName(volume->GetGuidName()) == wanted) return volume.get();
  }
  return nullptr;
}

bool SLVins::IsCurrentPath(std::string_view path) const {
  return EqualIgnoringAsciiCase(GetCurrentPath(), path);
}

void SLVins::OnStartElement(const std::string&, const std::string&,
                            const std::vector<CXMLAttribute>&, bool) {
  // Each Bin start under /Salvora/Bins begins a fresh record, replacing any unfinished one; Bin
  // elements elsewhere are ignored.
  if (IsCurrentPath(kBinPath)) CurrentVolume = std::make_unique<CVolume>();
}

void SLVins::OnEndElement(const std::string&, const std::string& localName) {
  // The record is appended only when the current path is /Salvora/Bins as the Bin end arrives;
  // otherwise it stays pending until the next Bin start or ReadXml resets it.
  if (CurrentVolume && IsCurrentPath(kBinsPath) && EqualIgnoringAsciiCase(localName, "Bin")) {
    Volumes.push_back(std::move(CurrentVolume));
  }
}

void SLVins::OnText(const std::string& value) {
  if (!CurrentVolume) return;
  const std::string path = GetCurrentPath();
  const std::string_view kPrefix = "/Salvora/Bins/Bin/";
  // The Bin element's own text is skipped; "/Salvora/Bins/Bin/VolumePath" gives the field
  // "VolumePath", and deeper paths give fields that match no name.
  if (path.size() <= kPrefix.size() || !StartsWithIgnoringAsciiCase(path, kPrefix)) {
    return;
  }
  const std::string_view field = std::string_view(path).substr(kPrefix.size());
  CVolume& volume = *CurrentVolume;
  if (EqualIgnoringAsciiCase(field, "VolumePath")) {
    // Text fields append, so text delivered in several pieces, or a repeated element, is joined
    // into one value.
    volume.VolumePath += value;
  } else if (EqualIgnoringAsciiCase(field, "DosDeviceName")) {
    volume.DosDeviceName += value;
  } else if (EqualIgnoringAsciiCase(field, "DriveLetter")) {
    // Each non-empty DriveLetter adds an entry, though ToXml writes only the first.
    if (!value.empty()) volume.DriveLetters.push_back(value);
  } else if (EqualIgnoringAsciiCase(field, "DriveType")) {
    // Numeric fields keep the last value read, converted by the clamping parser.
    volume.DriveType = Decimal32(value);
  } else if (EqualIgnoringAsciiCase(field, "IsFloppy")) {
    volume.IsFloppy = static_cast<int32_t>(Decimal32(value));
  } else if (EqualIgnoringAsciiCase(field, "VolumeLabel")) {
    volume.VolumeLabel += value;
  } else if (EqualIgnoringAsciiCase(field, "FileSystemName")) {
    volume.FileSystemName += value;
  } else if (EqualIgnoringAsciiCase(field, "SerialNumber")) {
    volume.SerialNumber = Decimal32(value);
  } else if (EqualIgnoringAsciiCase(field, "FileSystemFlags")) {
    volume.FileSystemFlags = Decimal32(value);
  } else if (EqualIgnoringAsciiCase(field, "FreeBytesToCaller")) {
    volume.FreeBytesToCaller = Decimal64(value);
  } else if (EqualIgnoringAsciiCase(field, "FreeBytes")) {
    volume.FreeBytes = Decimal64(value);
  } else if (EqualIgnoringAsciiCase(field, "TotalBytes")) {
    volume.TotalBytes = Decimal64(value);
  }
}

void SLVins::OnError(const std::string& message, uint32_t code) {
  // A Bin element cut off by the fault is not a record.
  CurrentVolume.reset();
  ZOV_LOG_ERROR("Error reading the bins XML (%u): %s", code, message.c_str());
}

}  // namespace zov

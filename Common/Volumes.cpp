#include "Common/Volumes.h"

#include <set>

#include "Utils/LogData.h"
#include "Utils/ReportedConditions.h"
#include "platform/CoveredRoots.h"
#include "platform/FileInfo.h"
#include "platform/MountInfo.h"
#include "platform/Places.h"
#include "platform/VolumeIdentity.h"

namespace zov {
namespace {

bool IsFolder(const std::string& path) {
  auto info = platform::FileInfoOfPath(path);
  return info && info->kind == platform::EntryKind::kFolder;
}

// Fills `volume` for the present covered root `coveredRoot`. Space and
// file-system data are read on the raw view when the filter host has made
// it, so the query never passes through the filter; before that, on the
// root itself.
void FillRecord(CVolumes::CVolume& volume, const std::string& coveredRoot,
                const platform::VolumeIdentity& identity) {
  const std::string rawView = platform::RawViewPath(identity.guidName);
  volume = CVolumes::CVolume();
  volume.VolumePath = rawView + "/";
  volume.DosDeviceName = coveredRoot;
  volume.DriveLetters = {coveredRoot + "/"};
  volume.DriveType = CVolumes::kDriveFixed;
  volume.IsFloppy = 0;

  const std::string queried = IsFolder(rawView) ? rawView : coveredRoot;
  Result<platform::FileSystemInformation> information =
      platform::QueryFileSystemInformation(queried, &identity);
  if (information) {
    volume.VolumeLabel = information->label;
    volume.FileSystemName = information->fileSystemName;
    volume.SerialNumber = information->serialNumber;
    volume.FileSystemFlags = information->fileSystemFlags;
  } else {
    ZOV_LOG_ERROR("Cannot read the file system of %s: %s", coveredRoot.c_str(),
                  information.status().ToString().c_str());
  }
  Result<platform::VolumeSpace> space = platform::QueryVolumeSpace(queried);
  if (space) {
    volume.FreeBytesToCaller = space->freeBytesToCaller;
    volume.TotalBytes = space->totalBytes;
    volume.FreeBytes = space->freeBytes;
    volume.SpaceValid = true;
  } else {
    ZOV_LOG_ERROR("Cannot read the space of %s: %s", coveredRoot.c_str(),
                  space.status().ToString().c_str());
  }
}

// The present covered roots with their identities, in file order.
struct PresentVolume {
  std::string root;
  platform::VolumeIdentity identity;
};

// A refused line or root is logged when first found and when it is gone
// (mended or removed), not at every enumeration: every worker and many calls
// enumerate.
void ReportRefusedLines(const std::vector<std::string>& rejected) {
  const std::string file = platform::VolumesConfigFile();
  for (const std::string& line : rejected) {
    LogConditionBegins(Condition::kVolumesConfLine, "", line, "Ignoring a line of " + file + ": " + line);
  }
  const std::set<std::string> holding(rejected.begin(), rejected.end());
  for (const std::string& line : EngineConditions().EndAllExcept(Condition::kVolumesConfLine, "", holding)) {
    ZOV_LOG_ERROR("No longer ignoring a line of %s (mended or removed): %s", file.c_str(), line.c_str());
  }
}

std::vector<PresentVolume> PresentVolumes() {
  platform::CoveredRootsList list = platform::ReadCoveredRoots();
  ReportRefusedLines(list.rejected);
  std::vector<PresentVolume> present;
  Result<std::vector<platform::MountEntry>> mounts = platform::ReadMountInfo();
  if (!mounts) {
    ZOV_LOG_ERROR("Cannot list the volumes: %s", mounts.status().ToString().c_str());
    return present;
  }
  std::set<std::string> guidNames;
  std::set<std::string> leftOut;
  for (const std::string& root : list.roots) {
    if (!platform::IsCoveredRootPresent(root)) {
      leftOut.insert(root);  // a refusal noted earlier is not ended by the absence
      continue;
    }
    Result<platform::VolumeIdentity> identity = platform::IdentifyVolume(root, *mounts);
    if (!identity) {
      leftOut.insert(root);
      LogConditionBegins(Condition::kVolumeLeftOut, "", root,
                         "Cannot identify the volume " + root + ": " + identity.status().ToString());
      continue;
    }
    // Two binds of one folder would share one GUID name, one raw view and
    // one bin: only the first is a volume.
    if (!guidNames.insert(identity->guidName).second) {
      leftOut.insert(root);
      LogConditionBegins(Condition::kVolumeLeftOut, "", root,
                         "Ignoring the root " + root + ": it shows the same folder as another root (" +
                             identity->guidName + ")");
      continue;
    }
    present.push_back({root, std::move(*identity)});
  }
  for (const std::string& root : EngineConditions().EndAllExcept(Condition::kVolumeLeftOut, "", leftOut)) {
    ZOV_LOG_ERROR("The root %s is no longer left out of the volumes", root.c_str());
  }
  return present;
}

}  // namespace

CVolumes::CVolume::CVolume(std::string_view volumeName) { (void)Load(volumeName); }

Status CVolumes::CVolume::Load(std::string_view volumeName) {
  *this = CVolume();
  // A GUID path is the raw view folder, a GUID name and an optional "/".
  std::string_view name = volumeName;
  const std::string rawViews = platform::RawViewsFolder() + "/";
  if (name.substr(0, rawViews.size()) == rawViews) {
    name.remove_prefix(rawViews.size());
    if (!name.empty() && name.back() == '/') name.remove_suffix(1);
  }
  std::optional<std::string> guidName = platform::CanonicalVolumeGuidName(name);
  if (!guidName) {
    return Status::Error(win32::kInvalidName,
                         "Not a volume name: \"" + std::string(volumeName) + "\"");
  }
  for (const PresentVolume& volume : PresentVolumes()) {
    if (volume.identity.guidName == *guidName) {
      FillRecord(*this, volume.root, volume.identity);
      return Status::Ok();
    }
  }
  return Status::Error(win32::kObjectNotFound, "No such volume: " + *guidName);
}

std::string CVolumes::CVolume::GetDisplayName(std::string_view bracket) const {
  std::string display;
  if (!bracket.empty()) display += " [" + std::string(bracket) + "] ";
  if (!VolumeLabel.empty()) display += VolumeLabel + " ";
  display += "(" + (DriveLetters.empty() ? GetGuidName() : DriveLetters.front()) + ")";
  return display;
}

std::string CVolumes::CVolume::GetGuidName() const {
  std::string_view path = VolumePath;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

void CVolumes::Enumerate() {
  RemoveAll();
  for (const PresentVolume& volume : PresentVolumes()) {
    auto record = std::make_unique<CVolume>();
    FillRecord(*record, volume.root, volume.identity);
    Volumes.push_back(std::move(record));
  }
}

}  // namespace zov

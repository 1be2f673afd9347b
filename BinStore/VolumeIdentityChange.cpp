#include "BinStore/VolumeIdentityChange.h"

#include "BinStore/BinSettings.h"
#include "Utils/LogData.h"
#include "platform/FileInfo.h"
#include "platform/SafePath.h"

namespace zov {

namespace {

constexpr const char* kRenamingSuffix = ".renaming";

bool IsFolder(const std::string& path) {
  Result<platform::Location> location = platform::ResolvePath(path);
  if (!location) return false;
  Result<platform::FileInfo> info = platform::FileInfoAt(*location);
  return info && info->kind == platform::EntryKind::kFolder;
}

bool Exists(const std::string& path) {
  Result<platform::Location> location = platform::ResolvePath(path);
  return location && platform::FileInfoAt(*location).ok();
}

Status Move(const std::string& from, const std::string& to) {
  Result<platform::Location> source = platform::ResolvePath(from);
  if (!source) return source.status();
  Result<platform::Location> target = platform::ResolvePath(to);
  if (!target) return target.status();
  return platform::MoveNoReplace(*source, *target);
}

void KeepFirst(Status& first, const Status& next) {
  if (first.ok() && !next.ok()) first = next;
}

// Moves the folder `from` to `to`; when `to` is a folder already, moves
// every entry of `from` into it the same way and removes `from` once empty.
// Nothing is ever replaced.
Status MergeFolder(const std::string& from, const std::string& to) {
  if (!Exists(to)) {
    const Status moved = Move(from, to);
    if (!moved.Is(win32::kAlreadyExists)) return moved;
  }
  if (!IsFolder(to)) {
    return Status::Error(win32::kAlreadyExists, "not a folder: " + to);
  }
  Result<platform::UniqueFd> folder = platform::OpenFolderPath(from);
  if (!folder) return folder.status();
  Result<std::vector<platform::FolderEntry>> entries = platform::ReadFolder(folder->get());
  if (!entries) return entries.status();
  Status result;
  for (const platform::FolderEntry& entry : *entries) {
    const std::string source = from + "/" + entry.name;
    const std::string target = to + "/" + entry.name;
    if (entry.kind == platform::EntryKind::kFolder) {
      KeepFirst(result, MergeFolder(source, target));
    } else {
      KeepFirst(result, Move(source, target));
    }
  }
  if (!result.ok()) return result;
  Result<platform::Location> emptied = platform::ResolvePath(from);
  return emptied ? platform::RemoveFolder(*emptied) : emptied.status();
}

// Moves `from` into `to` when `from` exists; logs a failure.
Status FollowFolder(const std::string& from, const std::string& to) {
  if (!IsFolder(from)) return Status::Ok();
  const Status moved = MergeFolder(from, to);
  if (!moved.ok()) {
    ZOV_LOG_ERROR("VolumeGUIDsChanged - failed to rename local folder: '%s' to '%s' - 0x%08x",
                  from.c_str(), to.c_str(), moved.LogCode());
  }
  return moved;
}

}  // namespace

Status FollowAlternateFileVolume(const std::string& volume,
                                 const std::vector<std::string>& oldNames,
                                 const std::vector<std::string>& newNames) {
  CBinSettings settings;
  const std::string alternate = settings.GetAlternateFileVolume(volume);
  if (alternate.empty()) return Status::Ok();
  // Only the first match is applied, so a swap does not turn back.
  for (size_t i = 0; i < oldNames.size() && i < newNames.size(); ++i) {
    if (SettingEquals(alternate, oldNames[i])) {
      return settings.SetVolumeValue(volume, kAlternateFileVolume, newNames[i]);
    }
  }
  return Status::Ok();
}

Status RenameVolumeFolders(const std::string& binFolder, const std::vector<std::string>& oldNames,
                           const std::vector<std::string>& newNames) {
  Status result;
  // First every old folder to its temporary name, then every temporary
  // folder to its new name: no folder is renamed twice in one run, and the
  // temporary folders left by an earlier run that stopped are finished.
  for (size_t i = 0; i < oldNames.size() && i < newNames.size(); ++i) {
    KeepFirst(result, FollowFolder(binFolder + "/" + oldNames[i],
                                   binFolder + "/" + newNames[i] + kRenamingSuffix));
  }
  for (size_t i = 0; i < newNames.size(); ++i) {
    KeepFirst(result, FollowFolder(binFolder + "/" + newNames[i] + kRenamingSuffix,
                                   binFolder + "/" + newNames[i]));
  }
  return result;
}

}  // namespace zov

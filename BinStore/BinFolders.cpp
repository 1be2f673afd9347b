// The two bin folders in a volume's root, made sure of through the volume's
// raw view: "$ZOV.Recycle.Bin" (stores, catalogue, kept files) and
// "$ZOV.Recycle.Temp" (what the filter host keeps before the intake moves it).
//
// Both belong to root alone. The root of a volume may be writable by users,
// so a user could make either name first, as a folder of their own or as a
// symbolic link; the service, running as root, would then write settings,
// catalogues and kept files wherever the user chose. An existing name is
// therefore used only when it is a real folder owned by root, and is then
// brought back to mode 0700 without access control lists. A folder a user
// made is left for an administrator: taking it over would keep whatever the
// user planted in it.
#include "BinStore/BinSettings.h"
#include "BinStore/LongPathFiles.h"
#include "Utils/LogData.h"
#include "Utils/ReportedConditions.h"
#include "platform/Places.h"
#include "platform/SafePath.h"
#include "platform/PosixSecurity.h"
#include "platform/SecurityDescriptor.h"
#include "platform/VolumeIdentity.h"

namespace zov {
namespace {

// Full access for the local system and the administrators (both root here),
// inherited by everything below. The temporary bin gets the same list: a
// list that lets everyone read, write and delete there would expose the
// kept copies of private files and their records to every user until the
// intake moves them; the filter host keeps files as root, so it needs no
// such entry.
constexpr char kBinFolderSddl[] = "O:SYG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

constexpr platform::UserId kRootUid = 0;
constexpr platform::GroupId kRootGid = 0;

// The owner, group, mode and lists both bin folders end up with: root:root,
// 0700, no access control list.
platform::FolderAccess BinFolderAccess() {
  platform::FolderAccess access = platform::FolderAccessFromSddl(kBinFolderSddl);
  access.owner = kRootUid;
  access.group = kRootGid;
  return access;
}

enum class Pass { kMakeSure, kCheckOnly };

// A bin folder that cannot be used stays so until an administrator mends it,
// and every pass of every worker looks at it: it is logged when first found
// and when it is usable again.
Status RefuseFolder(const std::string& path, Status refusal, const std::string& text) {
  LogConditionBegins(Condition::kBinFolderRefused, "", path, "Error: " + text);
  return refusal;
}

void FolderUsable(const std::string& path) {
  LogConditionEnds(Condition::kBinFolderRefused, "", path,
                   "The bin folder " + path + " is the service's own again and is used");
}

// Checks what the name `name` in the volume root `rootFd` holds; with
// kMakeSure, first creates the folder when missing and afterwards sets its
// owner, mode and lists. A missing folder passes kCheckOnly.
Status FolderPass(int rootFd, const std::string& rawView, const char* name, Pass pass) {
  const std::string path = rawView + "/" + name;
  Result<platform::Location> at = platform::ResolveBeneath(rootFd, name);
  if (!at) return at.status();
  if (pass == Pass::kMakeSure) {
    Status made = platform::MakeFolder(*at, 0700);
    if (!made && !made.Is(win32::kAlreadyExists)) {
      return RefuseFolder(path, made, "creating the bin folder " + path + " failed: " + made.ToString());
    }
  }
  // Opened without following a link, and checked through the descriptor,
  // so nothing can be swapped in between the check and the changes.
  Result<platform::UniqueFd> folder = platform::OpenSubFolder(at->folder.get(), name);
  if (!folder && folder.status().Is(win32::kFileNotFound) && pass == Pass::kCheckOnly) {
    FolderUsable(path);
    return Status::Ok();
  }
  if (!folder) {
    return RefuseFolder(path, Status::Error(win32::kAccessDenied, path + " is not a folder"),
                        "the bin folder " + path + " is not a folder (a link or a file); it is not used: " +
                            folder.status().ToString());
  }
  Result<platform::PosixPermissions> permissions = platform::ReadPosixPermissions(folder->get());
  if (!permissions) return permissions.status();
  if (permissions->owner != kRootUid) {
    return RefuseFolder(path, Status::Error(win32::kAccessDenied, path + " does not belong to root"),
                        "the bin folder " + path + " belongs to user " + std::to_string(permissions->owner) +
                            ", not root; it is not used");
  }
  if (pass == Pass::kCheckOnly) {
    FolderUsable(path);
    return Status::Ok();
  }
  Status applied = platform::ApplyFolderAccess(folder->get(), BinFolderAccess());
  if (!applied) {
    return RefuseFolder(path, applied, "setting the access of the bin folder " + path + " failed: " + applied.ToString());
  }
  FolderUsable(path);
  return applied;
}

Status BinFoldersPass(std::string_view volumeGuidPath, Pass pass) {
  const std::string guidName = GetVolumeGuidName(volumeGuidPath);
  if (!platform::IsCanonicalVolumeGuidName(guidName)) {
    return Status::Error(win32::kInvalidName, "not a volume: " + std::string(volumeGuidPath));
  }
  const std::string rawView = platform::RawViewPath(guidName);
  Result<platform::UniqueFd> root = platform::OpenRootFolder(rawView);
  if (!root) {
    // Without its raw view the filter host does not cover the volume: the
    // engine's report of unprotected volumes says so, and why.
    if (!root.status().Is(win32::kFileNotFound) && !root.status().Is(win32::kPathNotFound)) {
      LogConditionBegins(Condition::kVolumeUnreachable, "", rawView,
                         "Error opening the volume " + rawView + ": " + root.status().ToString());
    }
    return root.status();
  }
  LogConditionEnds(Condition::kVolumeUnreachable, "", rawView, "The volume " + rawView + " can be opened again");
  // Both are passed, each failure logged; the first one is answered.
  Status bin = FolderPass(root->get(), rawView, kBinFolderName, pass);
  Status temp = FolderPass(root->get(), rawView, kTempBinFolderName, pass);
  return bin ? temp : bin;
}

}  // namespace

Status CBinSettings::CreateBinFolders(std::string_view volumeGuidPath) {
  return BinFoldersPass(volumeGuidPath, Pass::kMakeSure);
}

Status CBinSettings::CheckBinFolders(std::string_view volumeGuidPath) {
  return BinFoldersPass(volumeGuidPath, Pass::kCheckOnly);
}

}  // namespace zov

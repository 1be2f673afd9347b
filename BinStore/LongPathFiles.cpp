/*
 * Thin wrappers over the platform path layer: each function trims its input, calls one platform
 * routine and turns the result into the status, flag or text the header promises. CreateFolderTree
 * and DirectoryExists share the trailing-slash trim. Failures of CreateFolderTree pass through
 * Failed, so the thread's last error always matches the returned status.
 */
#include "BinStore/LongPathFiles.h"

#include "platform/Errors.h"
#include "platform/FileInfo.h"
#include "platform/Places.h"
#include "platform/ProcessPrivileges.h"
#include "platform/SafePath.h"
#include "platform/PosixSecurity.h"
#include "platform/SecurityDescriptor.h"

namespace zov {
namespace {

std::string_view WithoutTrailingSlash(std::string_view path) {
  // The size check keeps a bare "/" intact, so the root is never trimmed to an empty path.
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

Status Failed(Status status) {
  platform::SetLastError(status.code());
  return status;
}

}  // namespace

Status CreateFolderTree(std::string_view path, std::optional<std::string_view> sddl) {
  path = WithoutTrailingSlash(path);
  // An existing folder returns before the access text is read, so its access lists are never
  // changed.
  if (DirectoryExists(path)) return Status::Ok();

  Result<platform::UniqueFd> created =
      sddl ? platform::CreateFolderTreePath(
                 path,
                 [access = platform::FolderAccessFromSddl(*sddl)](int newFolderFd) {
                   return platform::ApplyFolderAccess(newFolderFd, access);
                 })
           : platform::CreateFolderTreePath(path);
  if (!created) return Failed(created.status());
  return Status::Ok();
}

bool DirectoryExists(std::string_view path) {
  return platform::OpenFolderPath(WithoutTrailingSlash(path)).ok();
}

bool FileExists(std::string_view path) {
  Result<platform::Location> at = platform::ResolvePath(path);
  if (at) return platform::FileInfoAt(*at).ok();
  // A path with no last component (a volume's root, "/") names a folder.
  return at.status().code() == win32::kInvalidName && platform::OpenFolderPath(path).ok();
}

std::string GetVolumeGuidName(std::string_view volumeGuidPath) {
  const std::string rawPrefix = platform::RawViewsFolder() + "/";
  std::string_view name = volumeGuidPath;
  // Example: "<raw>/Volume{G}/" loses the prefix and then its one trailing slash, leaving
  // "Volume{G}" for the name check.
  if (name.substr(0, rawPrefix.size()) == rawPrefix) name.remove_prefix(rawPrefix.size());
  if (!name.empty() && name.back() == '/') name.remove_suffix(1);
  return platform::IsVolumeGuidName(name) ? std::string(name) : std::string();
}

uint32_t EnablePrivilege(std::string_view privilegeName) {
  return platform::EnableProcessPrivilege(privilegeName);
}

bool IsWindows7OrLater() { return true; }

}  // namespace zov

/*
 * Decides whether a path gets the versions page by checking covered roots, then the server of the
 * network mount holding it, then remembered paths in local and share forms. The list-taking
 * overload holds the logic, and the one-argument overload gathers this machine's lists.
 */
#include "shell/PagePlaces.h"

#include "Common/PathParts.h"
#include "client/ClientProfile.h"
#include "client/QtText.h"
#include "platform/CoveredRoots.h"

namespace zov::shell {

namespace {

// At least one character is kept, so "/" and "///" both become "/".
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

bool IsAtOrBelow(const std::string& path, const std::string& root) {
  const std::string top = WithoutTrailingSlash(root);
  const std::string below = WithoutTrailingSlash(path);
  if (top.empty()) return false;
  if (top == "/") return !below.empty() && below.front() == '/';
  // With root "/data", "/data/x" matches because the byte after the prefix is '/', while "/data2"
  // fails on '2'.
  return below == top || (below.size() > top.size() && below.compare(0, top.size(), top) == 0 &&
                          below[top.size()] == '/');
}

bool IsOnCoveredOrRememberedVolume(const std::string& path,
                                   const std::vector<std::string>& coveredRoots,
                                   const QStringList& rememberedPaths,
                                   const QStringList& rememberedServers,
                                   const std::vector<platform::MountEntry>& mounts) {
  if (path.empty() || path.front() != '/') return false;
  for (const std::string& root : coveredRoots) {
    if (IsAtOrBelow(path, root)) return true;
  }
  // A path on a network mount is also known by its share's own form.
  CPathParts parts(path);
  std::string sharePath;
  // sharePath stays empty unless the path resolved onto a mount with a server.
  if (parts.ResolveMappedDrive(mounts) && !parts.GetServer().empty()) {
    sharePath = parts.GetFullPath();
    if (rememberedServers.contains(client::ToQString(parts.GetServer()), Qt::CaseInsensitive)) {
      return true;
    }
  }
  for (const QString& remembered : rememberedPaths) {
    const std::string entry = client::FromQString(remembered);
    if (IsAtOrBelow(path, entry)) return true;
    // Both sides drop their first character, so a "//server/share" entry compares as
    // "/server/share".
    if (!sharePath.empty() && entry.rfind("//", 0) == 0 &&
        IsAtOrBelow(sharePath.substr(1), entry.substr(1))) {
      return true;
    }
  }
  return false;
}

bool IsOnCoveredOrRememberedVolume(const std::string& path) {
  Result<std::vector<platform::MountEntry>> mounts = platform::ReadMountInfo();
  client::ClientProfile profile;
  // A mount table that cannot be read counts as empty, leaving only covered roots and remembered
  // local paths to decide.
  return IsOnCoveredOrRememberedVolume(
      path, platform::ReadCoveredRoots().roots, profile.entries(client::RememberedList::kPaths),
      profile.entries(client::RememberedList::kServers),
      mounts.ok() ? *mounts : std::vector<platform::MountEntry>{});
}

}  // namespace zov::shell

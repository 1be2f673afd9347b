#include "support/SharePath.h"

#include <fstream>
#include <optional>
#include <vector>

#include "platform/CoveredRoots.h"
#include "platform/Errors.h"
#include "platform/Places.h"
#include "platform/Text.h"
#include "platform/VolumeIdentity.h"

namespace zov {
namespace {

constexpr std::string_view kSambaConfigFile = "/etc/samba/smb.conf";

std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// A Samba parameter name: case and blanks do not matter ("Path", "path ").
std::string ParameterName(std::string_view text) {
  std::string name;
  for (char c : text) {
    if (c == ' ' || c == '\t') continue;
    name += platform::AsciiLower(c);
  }
  return name;
}

// The local path of share `share` in the Samba configuration, when a share
// section of that name (ignoring case, as Samba does) gives an absolute path
// without substitutions ("%U" and the like depend on the session).
std::optional<std::string> SambaSharePath(std::string_view share) {
  std::ifstream config(platform::UnderRoot(kSambaConfigFile));
  if (!config || share.empty()) return std::nullopt;
  bool inShare = false;
  std::optional<std::string> path;
  std::string line;
  while (std::getline(config, line)) {
    const std::string_view text = Trimmed(line);
    if (text.empty() || text.front() == '#' || text.front() == ';') continue;
    if (text.front() == '[') {
      if (inShare) break;  // a later section of the same name does not count
      const size_t close = text.find(']');
      inShare = close != std::string_view::npos &&
                platform::EqualIgnoringAsciiCase(text.substr(1, close - 1), share) &&
                !platform::EqualIgnoringAsciiCase(share, "global");
      continue;
    }
    const size_t equals = text.find('=');
    if (!inShare || equals == std::string_view::npos) continue;
    const std::string name = ParameterName(text.substr(0, equals));
    if (name == "path" || name == "directory") path = std::string(Trimmed(text.substr(equals + 1)));
  }
  if (!path || path->empty() || path->front() != '/' || path->find('%') != std::string::npos) {
    return std::nullopt;
  }
  return path;
}

// The absolute path with "//", "." and ".." folded, without a trailing "/"
// ("/" alone for the top); nullopt for a relative path or one with a NUL.
std::optional<std::string> LexicallyNormal(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::vector<std::string_view> components;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view component = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (!components.empty()) components.pop_back();
      continue;
    }
    components.push_back(component);
  }
  std::string normal;
  for (const std::string_view component : components) normal.append("/").append(component);
  return normal.empty() ? std::string("/") : normal;
}

}  // namespace

std::string GetShareLocalPath(std::string_view path) {
  if (!path.starts_with("//")) return std::string(path);
  std::string_view rest = path.substr(2);
  const size_t serverEnd = rest.find('/');
  rest = serverEnd == std::string_view::npos ? std::string_view() : rest.substr(serverEnd + 1);
  const size_t shareEnd = rest.find('/');
  const std::string_view share = rest.substr(0, shareEnd);
  rest = shareEnd == std::string_view::npos ? std::string_view() : rest.substr(shareEnd + 1);

  std::optional<std::string> local = SambaSharePath(share);
  if (!local) {
    platform::SetLastError(kNetNameNotFound);
    return std::string();
  }
  if (local->back() != '/') *local += '/';
  return local->append(rest);
}

uint32_t ResolveSharePath(std::string_view path, std::string& volumeName,
                          std::string& pathOnVolume) {
  std::string localPath(path);
  if (path.starts_with("//")) {
    localPath = GetShareLocalPath(path);
    if (localPath.empty()) return platform::GetLastError();
  }
  const std::optional<std::string> normal = LexicallyNormal(localPath);
  if (!normal) return win32::kInvalidName;

  // Roots never nest, so at most one holds the path.
  for (const std::string& root : platform::ReadCoveredRoots().roots) {
    const bool isRoot = *normal == root;
    if (!isRoot && !(normal->starts_with(root) && (*normal)[root.size()] == '/')) continue;
    Result<platform::VolumeIdentity> identity = platform::IdentifyVolume(root);
    if (!identity) return identity.status().code();
    volumeName = identity->guidName;
    pathOnVolume = isRoot ? std::string("/") : normal->substr(root.size());
    return win32::kSuccess;
  }
  return win32::kPathNotFound;
}

}  // namespace zov

#include "platform/CoveredRoots.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/Errors.h"
#include "platform/Places.h"
#include "platform/PrivateFiles.h"
#include "platform/Text.h"

namespace zov::platform {
namespace {

// The type of the file at `path` (0 when there is none), as the kernel knows
// it, without asking the file system to refresh what it cached: a covered
// root under the filter host's mount is then never asked of the host (a
// folder's type cannot change), so the engine that reads the list before it
// configures the host never waits for a request the host holds.
// `followLink`: the type of what a symbolic link leads to.
mode_t CachedType(const std::string& path, bool followLink) {
  struct statx status {};
  const int flags = AT_STATX_DONT_SYNC | (followLink ? 0 : AT_SYMLINK_NOFOLLOW);
  if (statx(AT_FDCWD, path.c_str(), flags, STATX_TYPE, &status) != 0) return 0;
  return status.stx_mode & S_IFMT;
}

bool IsAtOrBelow(std::string_view path, std::string_view folder) {
  return path.substr(0, folder.size()) == folder &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

// Why `root` cannot be a covered root on its own, or "" when it can.
std::string ProblemOfRoot(const std::string& root) {
  if (root.empty() || root.front() != '/') return "not an absolute path";
  if (root == "/") return "the whole system cannot be covered";
  // The system reads a path up to its first NUL: every check below and the
  // filter host would see another root than the line names.
  if (root.find('\0') != std::string::npos) return "holds a NUL character";
  if (root.find_first_of("*?<>\"") != std::string::npos) return "holds a wildcard character";
  if (root.back() == '/' || root.find("//") != std::string::npos ||
      root.find("/./") != std::string::npos || root.find("/../") != std::string::npos ||
      root.ends_with("/.") || root.ends_with("/..")) {
    return "not a canonical path";
  }
  for (std::string_view system : {"/proc", "/sys", "/dev", "/run"}) {
    if (IsAtOrBelow(root, system)) return "a system folder cannot be covered";
  }
  const mode_t type = CachedType(root, false);
  if (type == 0) return "";  // absent for now: enumerated when present
  char resolved[PATH_MAX];
  if (realpath(root.c_str(), resolved) == nullptr || root != resolved) {
    return "not a canonical path (a symbolic link on the way)";
  }
  if (!S_ISDIR(type)) return "not a folder";
  return "";
}

}  // namespace

CoveredRootsList ParseCoveredRoots(std::string_view text) {
  CoveredRootsList list;
  size_t at = 0;
  int lineNumber = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(at, end - at));
    at = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;

    // Paths compare exactly: file systems tell letter case apart, so
    // "/X/Docs" and "/X/docs" are two folders.
    std::string problem = ProblemOfRoot(line);
    for (size_t i = 0; problem.empty() && i < list.roots.size(); ++i) {
      if (line == list.roots[i]) {
        problem = "repeats the root \"" + list.roots[i] + "\"";
      } else if (IsAtOrBelow(line, list.roots[i]) || IsAtOrBelow(list.roots[i], line)) {
        problem = "nests with the root \"" + list.roots[i] + "\"";
      }
    }
    if (!problem.empty()) {
      list.rejected.push_back("line " + std::to_string(lineNumber) + ": \"" + line + "\": " +
                              problem);
      continue;
    }
    list.roots.push_back(line);
  }
  return list;
}

CoveredRootsList ReadCoveredRoots() {
  std::ifstream file(VolumesConfigFile());
  if (!file) return {};
  std::ostringstream text;
  text << file.rdbuf();
  return ParseCoveredRoots(text.str());
}

bool IsCoveredRootPresent(const std::string& root) { return S_ISDIR(CachedType(root, true)); }

Status RegisterCoveredRoot(const std::string& root) {
  if (root.find('\n') != std::string::npos || root.find('\0') != std::string::npos) {
    return Status::Error(win32::kInvalidParameter, "A covered root cannot hold a line break");
  }
  Status folder = CreatePrivateFolder(ConfigFolder(), 0755);
  if (!folder.ok()) return folder;
  Result<LockedLineFile> file = LockedLineFile::Open(VolumesConfigFile(), 0644);
  if (!file) return file.status();
  const CoveredRootsList before = ParseCoveredRoots(file->text());
  for (const std::string& listed : before.roots) {
    if (listed == root) {
      return Status::Error(win32::kAlreadyExists, "\"" + root + "\" is already covered");
    }
  }
  const CoveredRootsList after = ParseCoveredRoots(file->TextWithLine(root));
  if (after.roots.size() != before.roots.size() + 1 || after.roots.back() != root) {
    std::string reason = after.rejected.empty() ? "rejected" : after.rejected.back();
    return Status::Error(win32::kInvalidParameter, "Cannot cover \"" + root + "\": " + reason);
  }
  return file->AppendLine(root);
}

}  // namespace zov::platform

// Long-path file helpers: creating a folder tree (optionally with an access
// list for each new folder), existence tests, the GUID name of a volume's
// raw-view path, and enabling a process privilege.
//
// Paths are absolute and may be of any length or depth. Inside a volume's
// raw view they are resolved beneath the volume with no symlink followed
// (see platform/SafePath.h); existence tests are exact name lookups, never
// patterns ("*" and "?" are ordinary name characters).
//
// Stateless; any thread. Failures also set the thread's last error
// (platform/Errors.h) for callers that report it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Status.h"

namespace zov {

// Creates the folder `path` (one trailing "/" ignored) and every missing
// folder above it, in order. An existing folder is left as it is. With
// `sddl`, each new folder gets the owner, mode and access lists that text
// describes (a text that cannot be read gives a private folder, never a wider
// one); without it, a new folder gets the owner, group and mode of the
// nearest existing folder above it when the process acts for others (root),
// else the system defaults. Folders created before a failure remain.
// 267 when a component exists and is not a folder, 1921 for a symlink on the
// way inside a volume, 123 for a malformed path.
Status CreateFolderTree(std::string_view path,
                        std::optional<std::string_view> sddl = std::nullopt);

// True when `path` (one trailing "/" ignored) is a folder.
bool DirectoryExists(std::string_view path);

// True when an object of exactly that name exists (file, folder or link).
bool FileExists(std::string_view path);

// "Volume{G}" of a volume's raw-view path ("<raw>/Volume{G}/" or the bare
// name, one trailing "/" optional); empty when the text names no volume.
std::string GetVolumeGuidName(std::string_view volumeGuidPath);

// Enables the privilege `privilegeName` ("SeBackupPrivilege", ...) for the
// own process: 0 also when the process does not hold it; 1313 for an unknown
// name.
uint32_t EnablePrivilege(std::string_view privilegeName);

// Always true: every system this runs on has what the callers ask of it.
bool IsWindows7OrLater();

}  // namespace zov

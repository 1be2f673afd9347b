// HostVolumeReport: what the filter host made of each covered root of
// volumes.conf: covered, or not and why (its file system is not one it
// covers, the folder is missing, the mount failed, it was unmounted). The
// host replaces the file platform::FilterHostVolumesFile() in one step when
// it starts and whenever that changes; the engine reads it to tell
// administrators, in its log and its status, why a root is not protected.
//
// The text is one line a root: "covered" or "refused", a tab, the reason
// (empty when covered), a tab, the root (the rest of the line: roots hold no
// newline). Reasons are one line without tabs. A covered root's line is
// followed by one line for each folder below it where nothing is kept (on
// another file system or btrfs subvolume): "not-kept", two tabs, the folder
// (control characters as blanks). Readers that know no "not-kept" line pass
// it over.
//
// Thread-safe: each call reads or replaces the file anew.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Status.h"

namespace zov {

struct HostVolumeState {
  std::string root;
  bool covered = false;
  // Why not covered, a phrase of its own ("the filter host refused it:
  // ..."); "" when covered.
  std::string reason;
  // Covered roots: the folders below the root, met so far, whose files are
  // on another file system or btrfs subvolume, where nothing is kept.
  std::vector<std::string> foldersNotKept;
};

std::string FormatHostVolumeReport(const std::vector<HostVolumeState>& states);

// The states of a report text; lines that are not of the form above are
// left out. Control characters in a reason become blanks, so a reason never
// spans lines wherever it is shown.
std::vector<HostVolumeState> ParseHostVolumeReport(std::string_view text);

// Replaces the host's report (the host, as root).
Status WriteHostVolumeReport(const std::vector<HostVolumeState>& states);

// The host's report as last written; 2 when no host has written one.
Result<std::vector<HostVolumeState>> ReadHostVolumeReport();

}  // namespace zov

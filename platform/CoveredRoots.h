// CoveredRoots: the list of covered roots, one absolute folder a line in
// platform::VolumesConfigFile(). The filter host and the engine both read it
// here, so they agree on which roots are volumes and in which order.
//
// Every root prefixes the patterns of its volume and becomes a place where
// root-owned processes work, so a line is accepted only when it is a plain,
// canonical absolute path of a folder: not "/", not in /proc, /sys, /dev or
// /run, without the pattern wildcards * ? < > " and without a NUL, and neither
// nesting in, holding nor repeating another root (compared exactly: "/X/Docs"
// and "/X/docs" are two folders). Blank lines are ignored; other
// lines are rejected with a reason for the caller to log.
//
// Thread-safe: each call reads or appends to the file anew.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Status.h"

namespace zov::platform {

struct CoveredRootsList {
  std::vector<std::string> roots;     // accepted, in file order
  std::vector<std::string> rejected;  // "line N: \"text\": reason"
};

// Checks the lines of a volumes.conf text. A root that does not exist (yet)
// is accepted when its text is canonical; one that exists must be a folder
// reached without symbolic links.
CoveredRootsList ParseCoveredRoots(std::string_view text);

// Reads platform::VolumesConfigFile(); a missing file is an empty list.
CoveredRootsList ReadCoveredRoots();

// True when the covered root exists as a folder now. A root whose disk is
// not mounted is absent from the enumeration, as an unplugged disk would be.
// Neither this nor the checks of the list send a request to the filter host
// over the root: they work from what the kernel knows of the root.
bool IsCoveredRootPresent(const std::string& root);

// Appends `root` to platform::VolumesConfigFile() (creating its folder and
// the file when missing). Fails with 87 when the root would be rejected, and
// with 183 when it is already listed.
Status RegisterCoveredRoot(const std::string& root);

}  // namespace zov::platform

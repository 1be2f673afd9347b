// Where the versions page is offered: only for a local file or folder (a
// network mount included) that lies on a covered root of this machine,
// below a path the client remembers, or on a network mount of a server the
// client remembers. Everywhere else the service has nothing to show, and
// the Properties dialog is left as it was.
//
// Reads local files only (the covered-roots list, the client's profile, the
// mount table): deciding never waits for a service.
#pragma once

#include <QStringList>
#include <string>
#include <vector>

#include "platform/MountInfo.h"

namespace zov::shell {

// True when `path` (absolute) is `root` or lies below it, compared by whole
// names ("/data2" is not below "/data").
bool IsAtOrBelow(const std::string& path, const std::string& root);

// The decision over given lists: covered roots of this machine, the
// client's remembered paths (local folders or "//server/share/..." texts)
// and servers (host names, any letter case), and the mount table.
bool IsOnCoveredOrRememberedVolume(const std::string& path,
                                   const std::vector<std::string>& coveredRoots,
                                   const QStringList& rememberedPaths,
                                   const QStringList& rememberedServers,
                                   const std::vector<platform::MountEntry>& mounts);

// The decision for this machine and user.
bool IsOnCoveredOrRememberedVolume(const std::string& path);

}  // namespace zov::shell

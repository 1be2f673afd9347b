// Share paths: maps a path the client sends (a local path on the engine's
// machine, or a share path "//server/share/rest") to the volume that holds
// it, as a Volume{GUID} name and the path on that volume.
//
// Volumes are the covered roots (volumes.conf). A path belongs to the root
// that is a component prefix of it ("/srv/data2" is not under "/srv/data").
// Paths are normalised lexically only ("//", ".", ".."); no link is followed,
// since the text comes from another machine: a client that wants a linked
// path mapped resolves it before sending.
//
// Shares are the engine machine's Samba share definitions ("path =" of each
// share section in /etc/samba/smb.conf, under ZOV_ROOT). The server part of a
// share path is not used: the client sends the path to the server it names.
//
// Stateless; any thread (each call reads the files anew).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zov {

// Win32 code of an unknown share.
inline constexpr uint32_t kNetNameNotFound = 2310;

// Maps `path` to its volume. Returns 0 and sets `volumeName` ("Volume{...}")
// and `pathOnVolume` (beginning with "/"; "/" for the root itself). Fails
// with 123 for a path that is not absolute, 3 for a path in no covered root,
// 2310 for an unknown share, or the failure to identify the root's volume;
// the out arguments are then unchanged.
uint32_t ResolveSharePath(std::string_view path, std::string& volumeName,
                          std::string& pathOnVolume);

// A path that does not begin with "//" is returned unchanged. A share path
// "//server/share/rest" gives the share's local path, a "/" when it does not
// end in one, then rest. An unknown share gives an empty text and sets the
// thread's last error (platform::GetLastError) to 2310.
std::string GetShareLocalPath(std::string_view path);

}  // namespace zov

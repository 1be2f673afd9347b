// FileItemPath: the local path of a file manager's item, as the bytes that
// name it on the disk.
//
// The file manager decodes names as text: a name that is not UTF-8 reaches a
// plugin's item with U+FFFD in place of each byte it could not decode, so
// the item's local path text names nothing. The item's URL keeps the bytes
// when the item was made from them (percent-encoded); otherwise the name is
// found again in its folder (client/LocalPaths.h).
//
// GUI thread (an item belongs to the file manager's thread).
#pragma once

#include <KFileItem>
#include <string>

namespace zov::shell {

// The bytes of the item's local path (network mounts included). "" for an
// item without one (a remote URL), or when two names in its folder are
// spelled alike and the item's cannot be told. A path that names nothing
// comes back as its own bytes.
std::string LocalPathOfItem(const KFileItem& item);

}  // namespace zov::shell

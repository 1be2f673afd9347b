// FoldersAboveRoot: the folders above a covered root, from "/" down to the
// root's parent. Their permissions count for every file of the volume (a
// class that cannot search one of them reaches nothing below it), so a kept
// file's descriptor is judged by them as they are at the moment of the
// delete.
//
// Each folder is opened once, before the root is covered, and held; at each
// use its attributes are read (one fstat) and its permissions read again
// only when its change time, owner, group or mode moved since they were read
// (a chmod, chown or ACL change always moves the change time). A change
// made within the clock tick of the last read could leave the change time
// as it was: permissions read that close to their folder's last change are
// read again at the next use.
//
// Thread-safe.
#pragma once

#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/PosixSecurity.h"
#include "platform/Status.h"
#include "platform/UniqueFd.h"

namespace zov::platform::filter {

class FoldersAboveRoot {
 public:
  // Opens and reads the folders above `rootPath` (absolute, no trailing '/').
  // On failure none is held: only the volume's own folders then count.
  Status Open(const std::string& rootPath);

  // The permissions of the folders, outermost first, as they are now.
  Status Current(std::vector<PosixPermissions>& out);

 private:
  struct Folder {
    UniqueFd fd;
    timespec changed{};
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint32_t mode = 0;
    bool settled = false;  // read well after the folder's last change
    PosixPermissions permissions;
  };
  static Status Read(Folder& folder);
  // True when the folder's permissions as read still hold (one fstat).
  static bool Unchanged(const Folder& folder);

  std::shared_mutex lock_;
  std::vector<Folder> folders_;  // guarded by lock_
};

}  // namespace zov::platform::filter

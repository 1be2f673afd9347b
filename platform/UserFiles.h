// UserFiles: reading a user's own files with that user's rights.
//
// Thread-safe: the identity switch is the calling thread's only.
#pragma once

#include <cstddef>
#include <string>

#include "platform/Status.h"
#include "platform/Accounts.h"

namespace zov::platform {

// Reads the regular file `path` with the rights of `user` (uid, gid and
// groups; this thread's file-system identity is the user's for the
// duration): what the user could not read is not read. Links are followed as
// they would be for the user. 2 when missing, 5 when refused or not a
// regular file (a FIFO or a device is never waited on), 13 when it is longer
// than `limit` bytes, and 5 when the process may not act as the user.
Result<std::string> ReadFileAsUser(const UserLogin& user, const std::string& path,
                                   size_t limit);

}  // namespace zov::platform

// CallerOpen: opening a file for reading with a caller's rights, where the
// service has reached the file itself.
//
// The bins are root-only, so an open as the caller by path would be refused
// at the bin's folders. The service resolves the file beneath its root
// without following links and holds it as a path descriptor; the caller's
// rights are then checked on the file's own inode only (its mode and access
// list), by reopening that descriptor under the caller's file-system
// identity. A caller with the backup right reads past the file's rights, as
// a backup-semantics open would.
//
// Any thread; the impersonation lasts for the reopen only.
#pragma once

#include "platform/Status.h"
#include "platform/Identity.h"
#include "platform/SafePath.h"

namespace zov::platform {

// Opens the regular file at `at` for sequential reading as `caller`.
// 1921 for a symlink, 2 when missing, 5 when it is not a regular file or the
// caller may not read it.
Result<UniqueFd> OpenForReadingAs(const Location& at, const CallerIdentity& caller);

}  // namespace zov::platform

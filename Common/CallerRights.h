// Caller rights: the two tests the engine makes on a caller's identity before
// it allows a privileged view or action.
//
// Stateless; any thread.
#pragma once

#include "platform/Identity.h"

namespace zov {

// True when the caller is an administrator: its effective uid is 0.
inline bool IsAdministrator(const platform::CallerIdentity& caller) { return caller.privileged(); }

// True when the caller holds the backup right: CAP_DAC_READ_SEARCH in its
// effective set (a local peer; a remote caller never holds it).
inline bool HasBackupPrivilege(const platform::CallerIdentity& caller) { return caller.backup(); }

}  // namespace zov

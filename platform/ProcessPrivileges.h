// ProcessPrivileges: the Windows privileges the engine enables at start, as
// Linux capabilities of the own process:
//   "SeBackupPrivilege"  = CAP_DAC_READ_SEARCH;
//   "SeRestorePrivilege" = CAP_DAC_OVERRIDE + CAP_FOWNER + CAP_CHOWN.
// A process running as root already has them in its effective set, so there
// is nothing to switch on: enabling only checks the name and reads the set.
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

namespace zov::platform {

// 0 when `privilegeName` is known and the process's capabilities could be
// read, whether or not it holds them; 1313 (no such privilege) for an unknown
// name; the mapped errno when the capabilities cannot be read.
uint32_t EnableProcessPrivilege(std::string_view privilegeName);

}  // namespace zov::platform

#include "platform/ProcessPrivileges.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Status.h"
#include "platform/Errors.h"

namespace zov::platform {
namespace {

// The capability bits (of the low 32) behind a privilege name; 0 unknown.
uint32_t CapabilitiesOf(std::string_view privilegeName) {
  if (privilegeName == "SeBackupPrivilege") return 1u << CAP_DAC_READ_SEARCH;
  if (privilegeName == "SeRestorePrivilege") {
    return (1u << CAP_DAC_OVERRIDE) | (1u << CAP_FOWNER) | (1u << CAP_CHOWN);
  }
  return 0;
}

// The low 32 bits of the own effective set; -1 with errno on failure.
int64_t EffectiveCapabilities() {
  struct __user_cap_header_struct header {};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return -1;
  return data[0].effective;
}

}  // namespace

uint32_t EnableProcessPrivilege(std::string_view privilegeName) {
  if (CapabilitiesOf(privilegeName) == 0) return win32::kNoSuchPrivilege;
  if (EffectiveCapabilities() < 0) return Win32FromErrno(errno);
  return win32::kSuccess;
}

}  // namespace zov::platform

// Ids: the layer's id types are the system's own.
#include "platform/Ids.h"

#include <sys/types.h>

#include <type_traits>

namespace zov::platform {

static_assert(std::is_same_v<UserId, uid_t>);
static_assert(std::is_same_v<GroupId, gid_t>);
static_assert(std::is_same_v<ProcessId, pid_t>);
static_assert(std::is_same_v<FileMode, mode_t>);

}  // namespace zov::platform

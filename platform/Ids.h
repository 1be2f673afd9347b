// Ids: the numbers by which the system names users, groups and processes,
// and the permission bits of files, in the layer's own types so that code
// above the layer needs no system header to hold them. They are the
// system's own types under other names (checked in Ids.cpp).
#pragma once

#include <cstdint>

namespace zov::platform {

using UserId = uint32_t;
using GroupId = uint32_t;
using ProcessId = int32_t;
// Permission bits of a file or folder (07777), as in 0644.
using FileMode = uint32_t;

}  // namespace zov::platform

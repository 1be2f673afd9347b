// Steps the procedures of the three interfaces share: finding the volume a
// client names.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Status.h"
#include "Common/Volumes.h"

namespace zov::rpcsupport {

// The present covered volume `name` names ("Volume{GUID}", any letter
// case), or 4312 for any other text.
Result<CVolumes::CVolume> FindCoveredVolume(std::string_view name);

// The GUID name of the present covered volume `name` names; raises
// RpcFault(4312) for any other text.
std::string VolumeOrRaise(std::string_view name);

}  // namespace zov::rpcsupport

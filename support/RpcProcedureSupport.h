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

// The status a client is answered with when a volume's catalogue cannot be
// opened or read (`failure` as the bin reported it): the Win32 meaning of
// SQLite's code, 112 (disk full) when that is the cause, else 1117 (I/O
// device error), also for a failure that is not SQLite's. A failure must
// never pass for an empty bin.
uint32_t CatalogueFailureStatus(const Status& failure);

// True when the volume's bin folder exists: a volume without one has kept
// nothing yet, and its catalogue failing to open is no failure.
bool BinFolderExists(const std::string& volume);

}  // namespace zov::rpcsupport

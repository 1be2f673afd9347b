// Steps the procedures of the three interfaces share: finding the volume a
// client names, and the UTF-16LE texts of the wire.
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

// The status a client is answered with when a volume's catalogue cannot be
// opened or read (`failure` as the bin reported it): 112 (disk full) when
// that is the cause, else 1117 (I/O device error). A failure must never pass
// for an empty bin.
uint32_t CatalogueFailureStatus(const Status& failure);

// True when the volume's bin folder exists: a volume without one has kept
// nothing yet, and its catalogue failing to open is no failure.
bool BinFolderExists(const std::string& volume);

// `utf8` as UTF-16LE bytes, without a NUL.
std::vector<uint8_t> Utf16Bytes(std::string_view utf8);

// UTF-16LE bytes as UTF-8; 13 for an odd count or a text that cannot be
// read.
Result<std::string> Utf8FromUtf16Bytes(std::span<const uint8_t> bytes);

}  // namespace zov::rpcsupport

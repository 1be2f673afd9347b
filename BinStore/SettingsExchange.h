// Settings exchange: the two calls through which the bin-query procedures get
// and set one volume's settings as the settings XML. Each builds its own
// CBinSettings for the one call, so any thread may use them.
//
// Callers look the client's volume name up among the local volumes first and
// pass the record found. Whether the caller may change settings at all
// (a privileged caller only) is for the procedure to decide before calling.
#pragma once

#include <string>
#include <string_view>

#include "platform/Status.h"
#include "Common/Volumes.h"

namespace zov {

// CBinSettings::GetSettingsXml of `volume`.
Result<std::string> GetVolumeSettingsXml(const CVolumes::CVolume& volume);

// CBinSettings::ApplySettingsXml of `text` to `volume`.
Status SetVolumeSettingsXml(const CVolumes::CVolume& volume, std::string_view text);

}  // namespace zov

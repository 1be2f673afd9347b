// The names that the bins take in a covered volume's root, and the place of
// a volume's bin folder in its raw view. Shared by the bin store, the engine,
// the client and the tests, so that each name is written once.
#pragma once

#include <string>
#include <string_view>

#include "platform/Places.h"

namespace zov {

// The bin folder: catalogue, settings store and kept copies.
inline constexpr char kBinFolderName[] = "$ZOV.Recycle.Bin";
// The temporary bin, where the filter host leaves what it keeps.
inline constexpr char kTempBinFolderName[] = "$ZOV.Recycle.Temp";
// The folder of a bin that holds the copies of the bin's own volume.
inline constexpr char kLocalStorageFolderName[] = "Volume{local}";

// "<raw view of volume>/$ZOV.Recycle.Bin". `volumeGuidName` must already be
// a checked, canonical "Volume{...}" name.
inline std::string BinFolderPath(std::string_view volumeGuidName) {
  return platform::RawViewPath(volumeGuidName) + "/" + kBinFolderName;
}

}  // namespace zov

// Volume identity changes: the parts of a volume rename that live outside a
// catalogue. CBinList::VolumeGUIDsChanged uses them for the catalogue's own
// volume; the catalogue's rows are its own business.
//
//  - a volume's AlternateFileVolume setting follows the rename of the volume
//    it names;
//  - the folders of a bin that are named after a volume (the copies the bin
//    keeps for it) follow its rename. Folders go through a temporary name
//    ("<new name>.renaming"), so a swap of two names, or a chain where one
//    pair's new name is another's old name, moves every folder once; a
//    folder whose new name exists already is merged into it entry by entry,
//    never replacing anything.
// Every step can be repeated: a run that stopped halfway is finished by the
// next one with the same names. Only where a new name is also an old name
// (a swap, a chain) does a repeat on a bin that was already changed apply
// the change once more.
//
// Stateless; any thread. Callers hold the names in canonical form
// (platform::CanonicalVolumeGuidName).
#pragma once

#include <string>
#include <vector>

#include "platform/Status.h"

namespace zov {

// When `volume`'s AlternateFileVolume names oldNames[i] (any letter case),
// stores newNames[i] in its place. The failure of the read is as an empty
// setting; the failure of the write is returned (and logged by the store).
Status FollowAlternateFileVolume(const std::string& volume,
                                 const std::vector<std::string>& oldNames,
                                 const std::vector<std::string>& newNames);

// Renames the folders of the bin folder `binFolder` named oldNames[i] to
// newNames[i] (see above). Every pair is tried; the first failure is
// returned, and a failed move is logged as
// "VolumeGUIDsChanged - failed to rename local folder: '%s' to '%s' - 0x%08x".
// An entry that exists on both sides and is not a folder on both stays
// where it is (183).
Status RenameVolumeFolders(const std::string& binFolder, const std::vector<std::string>& oldNames,
                           const std::vector<std::string>& newNames);

}  // namespace zov

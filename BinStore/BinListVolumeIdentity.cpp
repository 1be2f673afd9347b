// Volume identity changes on one catalogue: its volume's AlternateFileVolume
// setting, its FileVolumes rows and the folders of its bin follow the new
// names. Every step can be run again with the same names and converges.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include "BinStore/BinList.h"
#include "Common/BinFolderNames.h"
#include "BinStore/CatalogueDatabase.h"
#include "BinStore/VolumeIdentityChange.h"
#include "Utils/LogData.h"
#include "platform/Places.h"
#include "platform/VolumeIdentity.h"

namespace zov {

namespace {

// The FileVolumes rows of every old name pass through a temporary name, all
// in one transaction: with a swap (A to B and B to A) or a chain, a row is
// renamed once, never twice.
constexpr const char* kRenameVolume = "UPDATE FileVolumes SET VolumeName = ?1 WHERE VolumeName = ?2;";
constexpr const char* kTemporaryPrefix = "renaming:";

}  // namespace

Status CBinList::VolumeGUIDsChanged(const std::vector<std::string>& oldNames,
                                    const std::vector<std::string>& newNames) {
  if (oldNames.size() != newNames.size()) {
    return Failed("VolumeGUIDsChanged",
                  Status::Error(win32::kInvalidParameter, "lists of different lengths"));
  }
  // Names come from a settings store that can hold any text: only volume
  // names are used, in their canonical spelling.
  std::vector<std::string> from;
  std::vector<std::string> to;
  for (size_t i = 0; i < oldNames.size(); ++i) {
    const std::optional<std::string> oldName = platform::CanonicalVolumeGuidName(oldNames[i]);
    const std::optional<std::string> newName = platform::CanonicalVolumeGuidName(newNames[i]);
    if (!oldName || !newName) {
      return Failed("VolumeGUIDsChanged",
                    Status::Error(win32::kInvalidParameter,
                                  "not a volume name: " + (oldName ? newNames[i] : oldNames[i])));
    }
    if (*oldName == *newName) continue;
    from.push_back(*oldName);
    to.push_back(*newName);
  }

  const Status opened = Open();
  if (!opened.ok()) return Failed("VolumeGUIDsChanged", opened);
  Status result;

  const Status setting = FollowAlternateFileVolume(volume_, from, to);
  if (!setting.ok()) result = setting;

  try {
    SQLite::Transaction transaction(*db_, SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement rename(*db_, kRenameVolume);
    for (size_t i = 0; i < from.size(); ++i) {
      rename.bind(1, kTemporaryPrefix + to[i]);
      rename.bind(2, from[i]);
      rename.exec();
      rename.reset();
    }
    for (size_t i = 0; i < to.size(); ++i) {
      rename.bind(1, to[i]);
      rename.bind(2, kTemporaryPrefix + to[i]);
      rename.exec();
      rename.reset();
    }
    transaction.commit();
  } catch (const SQLite::Exception& failure) {
    const Status failed = Failed("VolumeGUIDsChanged", CatalogueFailure(failure));
    if (result.ok()) result = failed;
  }

  // The folders do not depend on the rows: they are moved also when the
  // update failed, and the next run finishes whatever is left.
  const Status folders = RenameVolumeFolders(
      BinFolderPath(volume_), from, to);
  if (result.ok() && !folders.ok()) result = folders;
  if (!folders.ok()) {
    lastErrorCode_ = folders.LogCode();
    lastErrorMessage_ = folders.message();
  }
  Close();
  return result;
}

}  // namespace zov

// SettingsStoreFile: where a settings store lies ("SLVGlobal.cfg" in the data
// folder, a volume's "SLV.cfg" in its bin folder), the checks that every
// read and write makes before the file is opened, and the opening itself.
// Shared by the name/value settings and the settings lists.
#pragma once

#include <SQLiteCpp/Database.h>

#include <string>
#include <string_view>

#include "platform/Status.h"

namespace zov {

struct SettingsStoreFile {
  std::string path;    // "" when the volume name was refused
  std::string folder;  // the folder the file must lie in
};

SettingsStoreFile GlobalSettingsStoreFile(const std::string& globalConfigPath);
// `volumeGuidName` is "Volume{...}"; any other text gives an empty path.
SettingsStoreFile VolumeSettingsStoreFile(std::string_view volumeGuidName);

// Refuses a store the service does not own alone: no volume (4312), a missing
// folder (3), a folder another user owns or may write to (a planted folder or
// link), or a store file that is a link or another user's file (5).
Status CheckSettingsStore(const SettingsStoreFile& store);

// Opens a checked store, creating the file when missing, with the 60 s busy
// time-out, write-ahead logging and URIs enabled (so that the seed can be
// attached read-only; a store path is absolute and never reads as a URI).
// Raises SQLite::Exception on failure.
SQLite::Database OpenSettingsStore(const SettingsStoreFile& store);

// True when the store holds table `table`.
bool SettingsStoreHasTable(SQLite::Database& db, const char* table);

}  // namespace zov

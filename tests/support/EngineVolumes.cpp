/*
 * Builds covered roots for engine tests inside a temporary system root, then takes each root's
 * GUID from volume enumeration so tests can address roots by index. The index helpers derive the
 * raw view, bin folder and catalogue path from that GUID. AddRow writes rows through the bin list,
 * and RowNames reads them back directly with SQLite. Roots are registered before Enumerate runs,
 * so enumeration can see them.
 */
#include "EngineVolumes.h"

#include <gtest/gtest.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "Common/BinFolderNames.h"
#include "BinStore/BinList.h"
#include "BinStore/CatalogueDatabase.h"
#include "Common/DateText.h"
#include "Common/Volumes.h"
#include "platform/CoveredRoots.h"
#include "platform/FileTime.h"
#include "platform/Places.h"

namespace zov::test {

EngineVolumes::EngineVolumes(const std::vector<std::string>& names) : root_("engine", "system") {
  for (const std::string& name : names) {
    const std::string folder = root_.Top() + "/roots/" + name;
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(platform::RegisterCoveredRoot(folder).ok()) << folder;
  }
  CVolumes volumes;
  volumes.Enumerate();
  // Each enumerated volume's path is made as a plain folder, so the bin and catalogue paths built
  // on RawView have a parent to go under.
  for (const auto& volume : volumes.Volumes) {
    guids_.push_back(volume->GetGuidName());
    std::filesystem::create_directories(volume->VolumePath);
  }
  // Only the count is checked: a failed registration or a stray extra volume shows up here.
  EXPECT_EQ(guids_.size(), names.size());
}

std::string EngineVolumes::RawView(size_t index) const { return platform::RawViewPath(Guid(index)); }

void EngineVolumes::MakeBin(size_t index) const {
  const std::string bin = RawView(index) + "/" + kBinFolderName;
  ASSERT_EQ(mkdir(bin.c_str(), 0700), 0) << bin;
}

std::string EngineVolumes::CataloguePath(size_t index) const {
  return RawView(index) + "/" + kBinFolderName + "/" + std::string(kCatalogueFileName);
}

void EngineVolumes::AddRow(size_t index, const std::string& folder, const std::string& name, int ageDays,
                           bool withCopy) const {
  // Example: ageDays 3 gives now minus 3 * kFileTimeTicksPerDay; a negative age dates the row in
  // the future.
  const int64_t fileTime = static_cast<int64_t>(platform::CurrentFileTime()) -
                           int64_t{ageDays} * kFileTimeTicksPerDay;
  // The counter is static, so it is shared by every call and every object in the process, and each
  // row gets a distinct name: "{0000000000000001}", "{0000000000000002}", and so on.
  static int unique = 0;
  char uniqueName[32];
  std::snprintf(uniqueName, sizeof uniqueName, "{%016x}", ++unique);
  CBinList list(Guid(index), "");
  ASSERT_TRUE(list.AddFile(folder, uniqueName, name, fileTime, 10, "/usr/bin/rm", "S-1-22-1-1000", "alice", "host",
                           "Alice", "O:S-1-22-1-1000G:S-1-22-2-1000D:(A;;FR;;;WD)")
                  .ok());
  // The row is in the catalogue only after this flush.
  ASSERT_TRUE(list.FlushToDatabase().ok());
  if (!withCopy) return;
  // The item is rebuilt with the row's name, file and folder so that GetBinFilePath yields that
  // row's stored path. The 10 bytes written below match the size 10 passed to AddFile.
  CBinListItem item;
  item.UniqueName = uniqueName;
  item.FileName = name;
  item.ParentFolder = folder;
  Result<std::string> copy = item.GetBinFilePath(Guid(index));
  ASSERT_TRUE(copy.ok());
  std::filesystem::create_directories(std::filesystem::path(*copy).parent_path());
  std::ofstream(*copy) << "0123456789";
}

std::vector<std::string> EngineVolumes::RowNames(size_t index) const {
  std::vector<std::string> names;
  SQLite::Database db(CataloguePath(index), SQLite::OPEN_READONLY);
  db.setBusyTimeout(kDatabaseBusyTimeoutMs);  // the worker may be writing
  SQLite::Statement query(db, "SELECT FileName FROM BinFiles");
  while (query.executeStep()) names.push_back(query.getColumn(0).getString());
  // Sorted so that tests can compare names without depending on the order rows come back in.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zov::test

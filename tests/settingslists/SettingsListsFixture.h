// A whole system in a temporary folder for the settings-list tests: ZOV_ROOT
// with its data folder, two covered roots A and B (in that order) whose raw
// views are plain folders holding a bin folder, and a program folder of its
// own holding a seed with two distinctive rows per table.
#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BinStore/BinSettings.h"
#include "Common/Volumes.h"
#include "Utils/Logger.h"
#include "platform/CoveredRoots.h"
#include "platform/Places.h"
#include "tests/fixtures/TempRoot.h"

namespace zov::testing_lists {

namespace fs = std::filesystem;
using Entries = std::vector<std::string>;

class SettingsListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.emplace("lists", "system");
    top_ = root_->Top();
    ASSERT_FALSE(top_.empty());
    programFolder_ = top_ + "/program";
    setenv("ZOV_PROGRAM_DIR", programFolder_.c_str(), 1);
    fs::create_directories(programFolder_);
    fs::create_directories(platform::DataFolder());
    for (const char* name : {"A", "B"}) {
      roots_.push_back(top_ + "/roots/" + name);
      fs::create_directories(roots_.back());
      ASSERT_TRUE(platform::RegisterCoveredRoot(roots_.back()).ok());
    }
    volumes_.Enumerate();
    ASSERT_EQ(volumes_.Volumes.size(), 2u);
    for (const auto& volume : volumes_.Volumes) {
      fs::create_directories(volume->VolumePath);
      fs::create_directory(BinFolder(*volume));
      fs::permissions(BinFolder(*volume), fs::perms(0700));
    }
    WriteSeed(SeedPath());
  }
  void TearDown() override {
    StopLogger();
    unsetenv("ZOV_PROGRAM_DIR");
    root_.reset();
  }

  const CVolumes::CVolume& Volume(size_t index) const { return *volumes_.Volumes[index]; }
  static std::string BinFolder(const CVolumes::CVolume& volume) {
    return volume.VolumePath + kBinFolderName;
  }
  static std::string VolumeStore(const CVolumes::CVolume& volume) {
    return BinFolder(volume) + "/" + kVolumeSettingsFileName;
  }
  std::string SeedPath() const { return programFolder_ + "/" + kDefaultsFileName; }

  // A seed with two rows per table; folder rows carry edge '/' to be trimmed.
  static void WriteSeed(const std::string& path) {
    SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(
        "CREATE TABLE IncludedFolders (Path TEXT);"
        "CREATE TABLE ExcludedFolders (Path TEXT);"
        "CREATE TABLE IncludedVersionFileTypes (FileType TEXT);"
        "CREATE TABLE ExcludedFileTypes (FileType TEXT);"
        "INSERT INTO IncludedFolders VALUES ('/seed-in-1/'), ('seed-in-2');"
        "INSERT INTO ExcludedFolders VALUES ('/seed-out-1'), ('seed-out-2/');"
        "INSERT INTO IncludedVersionFileTypes VALUES ('*.seedv1'), ('*.seedv2');"
        "INSERT INTO ExcludedFileTypes VALUES ('*.seedx1'), ('*.seedx2');");
  }

  // The rows of a list table in stored order; nullopt-like empty marker when
  // the table does not exist is given by TableExists.
  static Entries RowsOf(const std::string& store, const char* table) {
    Entries rows;
    SQLite::Database db(store, SQLite::OPEN_READONLY);
    SQLite::Statement select(db, std::string("SELECT * FROM ") + table + " ORDER BY rowid");
    while (select.executeStep()) rows.push_back(select.getColumn(0).getString());
    return rows;
  }
  static bool TableExists(const std::string& store, const char* table) {
    if (!fs::exists(store)) return false;
    SQLite::Database db(store, SQLite::OPEN_READONLY);
    return db.tableExists(table);
  }
  // Runs SQL on a store directly, as an administrator's edit would.
  static void Edit(const std::string& store, const std::string& sql) {
    SQLite::Database db(store, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(sql);
  }

  std::optional<testing::TempRoot> root_;
  std::string top_;
  std::string programFolder_;
  std::vector<std::string> roots_;
  CVolumes volumes_;
};

}  // namespace zov::testing_lists

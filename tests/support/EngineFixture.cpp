/*
 * Builds a whole engine system under a temporary root: it points ZOV_PROGRAM_DIR at a program
 * folder, seeds the defaults database with known list rows, registers each covered root,
 * enumerates the volumes and makes both bin folders in each raw view; TearDown undoes this in
 * reverse.
 */
#include "tests/support/EngineFixture.h"

#include <SQLiteCpp/Database.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "Common/BinFolderNames.h"
#include "BinStore/BinSettings.h"
#include "Utils/Logger.h"
#include "platform/CoveredRoots.h"
#include "platform/Places.h"

namespace zov::testing_engine {

namespace fs = std::filesystem;

void EngineTest::SetUpSystem(size_t rootCount) {
  // GTEST_SKIP only returns from this helper, so a derived SetUp must check IsSkipped before going
  // on.
  if (geteuid() != 0) GTEST_SKIP() << "the engine's bin folders must be root's: needs root";
  root_.emplace("engine", "system");
  top_ = root_->Top();
  ASSERT_FALSE(top_.empty());
  programFolder_ = top_ + "/program";
  setenv("ZOV_PROGRAM_DIR", programFolder_.c_str(), 1);
  fs::create_directories(programFolder_);
  fs::create_directories(platform::DataFolder());
  {
    SQLite::Database seed(programFolder_ + "/" + kDefaultsFileName, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    seed.exec(
        "CREATE TABLE IncludedFolders (Path TEXT);"
        "CREATE TABLE ExcludedFolders (Path TEXT);"
        "CREATE TABLE IncludedVersionFileTypes (FileType TEXT);"
        "CREATE TABLE ExcludedFileTypes (FileType TEXT);"
        "INSERT INTO IncludedFolders VALUES ('docs');"
        "INSERT INTO ExcludedFolders VALUES ('docs/private');"
        "INSERT INTO IncludedVersionFileTypes VALUES ('*.txt');"
        "INSERT INTO ExcludedFileTypes VALUES ('*.tmp');");
  }
  for (size_t i = 0; i < rootCount; ++i) {
    roots_.push_back(top_ + "/roots/R" + std::to_string(i));
    fs::create_directories(roots_.back());
    ASSERT_TRUE(platform::RegisterCoveredRoot(roots_.back()).ok());
  }
  volumes_.Enumerate();
  // Enumerate must find exactly the roots registered here; any other registration fails the test
  // at this point.
  ASSERT_EQ(volumes_.Volumes.size(), rootCount);
  CBinSettings settings;
  for (const auto& volume : volumes_.Volumes) {
    fs::create_directories(volume->VolumePath);
    ASSERT_TRUE(settings.CreateBinFolders(volume->VolumePath).ok());
  }
}

void EngineTest::TearDown() {
  StopLogger();
  unsetenv("ZOV_PROGRAM_DIR");
  // The logger is stopped first, so a log kept under top_ is closed before the temporary root is
  // removed.
  root_.reset();
}

// The folder name is appended to VolumePath with no separator added.
std::string EngineTest::TempBin(size_t index) const { return Volume(index).VolumePath + kTempBinFolderName; }
std::string EngineTest::BinFolder(size_t index) const { return Volume(index).VolumePath + kBinFolderName; }

}  // namespace zov::testing_engine

// The engine's entry points and its volume-identity check.
#include "support/BinProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "BinStore/BinSettings.h"
#include "EngineVolumes.h"
#include "platform/Places.h"
#include "support/SLVProcess.h"
#include "tests/fixtures/TestSettings.h"

namespace zov::test {
namespace {

constexpr const char* kOldName = "Volume{0000b000-0000-4000-8000-000000000001}";

std::vector<std::string> LogFiles() {
  std::vector<std::string> files;
  if (!std::filesystem::exists(platform::LogFolder())) return files;
  for (const auto& entry : std::filesystem::directory_iterator(platform::LogFolder())) {
    files.push_back(entry.path().string());
  }
  return files;
}

size_t ThreadCount() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                           std::filesystem::directory_iterator()));
}

TEST(VolumeIdentityCheck, RenamedVolumeIsFollowedByEveryBinAndStoredOnlyWhenAllSucceeded) {
  EngineVolumes volumes({"a", "b"});
  volumes.MakeBin(0);
  volumes.MakeBin(1);
  // a was known under an old name; b stores its copies in a's bin under it.
  testing::SetVolumeSetting(volumes.Guid(0), kVolumeGuidKey, kOldName);
  testing::SetVolumeSetting(volumes.Guid(1), kAlternateFileVolume, kOldName);

  // b's catalogue cannot be opened: the check is left for the next start.
  const std::string blocked = volumes.CataloguePath(1);
  std::filesystem::create_directory(blocked);
  CheckVolumeGUIDs();
  EXPECT_EQ(testing::GetVolumeSetting(volumes.Guid(0), kVolumeGuidKey), kOldName);

  std::filesystem::remove(blocked);
  CheckVolumeGUIDs();
  EXPECT_EQ(testing::GetVolumeSetting(volumes.Guid(0), kVolumeGuidKey), volumes.Guid(0));
  EXPECT_EQ(testing::GetVolumeSetting(volumes.Guid(1), kAlternateFileVolume), volumes.Guid(0));

  // Nothing left to do; a name differing only in letter case is no change.
  std::string upper = volumes.Guid(1);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  testing::SetVolumeSetting(volumes.Guid(1), kVolumeGuidKey, upper);
  testing::SetVolumeSetting(volumes.Guid(1), kAlternateFileVolume, kOldName);
  CheckVolumeGUIDs();
  EXPECT_EQ(testing::GetVolumeSetting(volumes.Guid(1), kVolumeGuidKey), upper);
  EXPECT_EQ(testing::GetVolumeSetting(volumes.Guid(1), kAlternateFileVolume), kOldName) << "renamed again";
}

TEST(EngineEntryPoints, OneEngineAtATimeEachStartWithItsOwnLogAndNothingLeftAfterTheStop) {
  EngineVolumes volumes({"a"});
  // No filter host in the program folder: the engine runs without one.
  const std::string programFolder = volumes.Top() + "/program";
  std::filesystem::create_directories(programFolder);
  setenv("ZOV_PROGRAM_DIR", programFolder.c_str(), 1);
  std::filesystem::create_directories(platform::ConfigFolder());
  std::ofstream(platform::ServiceConfigFile()) << "LoggingLevel=2\n";
  const size_t threadsBefore = ThreadCount();

  EndSLVProcess();  // nothing runs: nothing happens
  for (int run = 1; run <= 2; ++run) {
    BeginSLVProcess();
    BeginSLVProcess();  // the running engine is left as it is
    EXPECT_EQ(LogFiles().size(), static_cast<size_t>(run));
    EXPECT_TRUE(std::filesystem::exists(platform::RpcSocketPath())) << "no RPC server in run " << run;
    EndSLVProcess();
    EXPECT_EQ(ThreadCount(), threadsBefore) << "engine threads left after the stop";
  }
  ASSERT_FALSE(LogFiles().empty());
  std::stringstream log;
  log << std::ifstream(LogFiles().front()).rdbuf();
  EXPECT_NE(log.str().find("*Information:  Attaching to filter driver..."), std::string::npos) << log.str();
  EXPECT_NE(log.str().find("***Error:  Error loading filter driver: 0x"), std::string::npos) << log.str();
  EXPECT_NE(log.str().find("***Error:  Error connecting to communication port: 0x"), std::string::npos) << log.str();
  unsetenv("ZOV_PROGRAM_DIR");
}

}  // namespace
}  // namespace zov::test

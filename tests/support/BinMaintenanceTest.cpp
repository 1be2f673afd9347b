// The maintenance worker over real catalogues: rows whose copies are gone
// are removed at the first pass, queued folder tasks are carried out at
// every pass, limits at the first pass and then only once
// their interval has passed, volumes without a bin are left alone, and a
// stop is prompt.
#include "support/BinMaintenance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "Common/BinFolderNames.h"
#include "BinStore/BinList.h"
#include "BinStore/BinSettings.h"
#include "EngineVolumes.h"
#include "tests/fixtures/TestSettings.h"
#include "tests/fixtures/WaitFor.h"

namespace zov::test {
namespace {

using namespace std::chrono_literals;

using zov::testing::WaitFor;

bool Holds(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(BinMaintenanceTest, TasksRunEveryPassLimitsOnlyWhenDueAndBinlessVolumesStayUntouched) {
  EngineVolumes volumes({"a", "b"});
  volumes.MakeBin(0);  // b has no bin
  CBinSettings settings;
  ASSERT_TRUE(settings.SetGlobalValue(kBinCompleteAsyncIntervalKey, "1").ok());
  ASSERT_TRUE(settings.SetGlobalValue(kBinMaintenanceIntervalKey, "3600").ok());
  testing::SetVolumeSetting(volumes.Guid(0), "BinSizeLimit_MaxVersions", "1");
  for (int age : {3, 2, 1}) volumes.AddRow(0, "/docs/", "report.txt", age);
  volumes.AddRow(0, "/trash/", "old.txt", 1);
  ASSERT_TRUE(CBinList(volumes.Guid(0)).EmptyBinFolder("/trash/", "", nullptr).ok());
  volumes.AddRow(0, "/docs/", "restored.txt", 1, false);  // a killed restore moved its copy back

  std::unique_ptr<EngineWorker> worker = StartBinMaintenanceWorker();
  ASSERT_NE(worker, nullptr);
  // First pass: the row without a copy is removed, the task is done and the
  // version limit applied.
  ASSERT_TRUE(WaitFor([&] { return volumes.RowNames(0) == std::vector<std::string>{"report.txt"}; }, 10s))
      << "rows left: " << volumes.RowNames(0).size();

  // Later passes carry out new tasks but apply no limit before its interval.
  volumes.AddRow(0, "/docs/", "report.txt", 0);
  volumes.AddRow(0, "/trash/", "new.txt", 0);
  ASSERT_TRUE(CBinList(volumes.Guid(0)).EmptyBinFolder("/trash/", "", nullptr).ok());
  ASSERT_TRUE(WaitFor([&] { return !Holds(volumes.RowNames(0), "new.txt"); }, 10s));
  EXPECT_EQ(volumes.RowNames(0), (std::vector<std::string>{"report.txt", "report.txt"}));

  const auto stopAsked = std::chrono::steady_clock::now();
  worker->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopAsked, 1500ms);
  EXPECT_FALSE(std::filesystem::exists(volumes.RawView(1) + "/" + kBinFolderName));
}

}  // namespace
}  // namespace zov::test

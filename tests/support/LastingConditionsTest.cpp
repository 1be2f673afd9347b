// Lasting conditions the engine meets at every pass (a refused line of
// volumes.conf, a temporary bin that is not root's, a list entry the filter
// host cannot take, a record that waits for a later pass) are logged once
// when they begin and once when they end, however many passes find them; a
// new log tells of them again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "BinStore/BinSettings.h"
#include "Common/ObjectInfoRecord.h"
#include "Common/StoredName.h"
#include "Utils/Logger.h"
#include "platform/Places.h"
#include "support/FilterPortClient.h"
#include "support/ProcessFilters.h"
#include "support/ProcessIntermediateFiles.h"
#include "tests/fixtures/FileContents.h"
#include "tests/support/EngineFixture.h"

namespace zov {
namespace {

namespace fs = std::filesystem;

using zov::testing::CountOf;

class LastingConditionsTest : public testing_engine::EngineTest {
 protected:
  // Runs `work` with a new log, and answers what was logged.
  std::string LogOf(const std::function<void()>& work) {
    EXPECT_TRUE(StartLogger(top_ + "/Debug.log", kLogError));
    const std::string path = CurrentLogPath();
    work();
    StopLogger();
    return zov::testing::ReadAll(path);
  }
};

TEST_F(LastingConditionsTest, EachIsLoggedWhenItBeginsAndWhenItEndsNotAtEveryPass) {
  CBinSettings settings;
  std::vector<std::string> seeded;
  ASSERT_TRUE(settings.GetExcludedFolders(Volume(0), seeded, false).ok());
  CFilterPortClient notConnected;  // the sends fail; the lists are built all the same
  struct Case {
    const char* what;
    std::function<void()> hold;
    std::function<void()> pass;
    std::function<void()> mend;
    std::string begins;
    std::string ends;
  };
  const std::string volumesConf = platform::VolumesConfigFile();
  const std::string listed = zov::testing::ReadAll(volumesConf);
  const std::string tempBin = TempBin(0);
  IntakeIntervals noPauses;
  noPauses.wait = std::chrono::milliseconds(0);
  const auto intakePass = [&] { (void)ProcessVolume(Volume(0), noPauses, nullptr, false); };
  // A record whose storage folder cannot be made: a file lies where the
  // folder "docs" of the bin's storage would go.
  const std::string blocking = BinFolder(0) + "/Volume{local}/docs";
  const std::string waiting = ObjectInfoFileName("{1000000001}");
  const Case cases[] = {
      {"a refused line of volumes.conf",
       [&] { std::ofstream(volumesConf, std::ios::app) << "\nnot/absolute\n"; },
       [] {
         CVolumes volumes;
         volumes.Enumerate();
       },
       [&] { std::ofstream(volumesConf, std::ios::trunc) << listed; },
       "Ignoring a line of " + volumesConf, "No longer ignoring a line of " + volumesConf},
      {"a temporary bin not root's",
       [&] { ASSERT_EQ(chown(tempBin.c_str(), 65534, 65534), 0); },
       intakePass,
       [&] { ASSERT_EQ(chown(tempBin.c_str(), 0, 0), 0); },
       "the bin folder " + tempBin + " belongs to user 65534, not root",
       "The bin folder " + tempBin + " is the service's own again"},
      {"a list entry the filter host cannot take",
       [&] { ASSERT_TRUE(settings.SetExcludedFolders(Volume(0).VolumePath, {"/", "docs/private"}).ok()); },
       [&] { SendFilterConfiguration(notConnected); },
       [&] { ASSERT_TRUE(settings.SetExcludedFolders(Volume(0).VolumePath, {"docs/private"}).ok()); },
       "the list entry \"" + roots_[0] + "/\" would break the filter's list",
       "The list entry \"" + roots_[0] + "/\" is no longer left out"},
      {"a record that waits",
       [&] {
         ObjectInfoRecord record;
         record.parentDir = "/docs/";
         record.finalComponent = "a.txt";
         record.objectId = "{1000000001}";
         record.userSid = "S-1-22-1-1000";
         record.processImage = "/usr/bin/rm";
         std::ofstream(tempBin + "/" + waiting, std::ios::binary) << EncodeObjectInfo(record);
         std::ofstream(tempBin + "/" + MakeBoundedFileName("a.txt", "{1000000001}")) << "kept bytes";
         fs::create_directories(fs::path(blocking).parent_path());
         std::ofstream(blocking) << "in the way";
       },
       intakePass, [&] { fs::remove(blocking); },
       "Error creating folder tree <", "No longer waiting: the record " + waiting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.hold();
    const std::string first = LogOf([&] {
      for (int i = 0; i < 3; ++i) c.pass();
    });
    EXPECT_EQ(CountOf(first, c.begins), 1u) << first;
    EXPECT_EQ(CountOf(first, c.ends), 0u) << first;
    // A new log tells of it again, once, and of its end, once.
    const std::string second = LogOf([&] {
      c.pass();
      c.pass();
      c.mend();
      for (int i = 0; i < 3; ++i) c.pass();
    });
    EXPECT_EQ(CountOf(second, c.begins), 1u) << second;
    EXPECT_EQ(CountOf(second, c.ends), 1u) << second;
  }
}

}  // namespace
}  // namespace zov

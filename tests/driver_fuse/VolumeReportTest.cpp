// The filter host's report of what it covers: each root it was given, and
// why it does not cover the others, for the engine to tell administrators;
// a root whose mount is taken away is reported so.
#include <sys/mount.h>

#include <chrono>
#include <fstream>

#include "Common/HostVolumeReport.h"
#include "FilterHostFixture.h"
#include "tests/fixtures/WaitFor.h"

namespace zov::test {
namespace {

using namespace std::chrono_literals;

class VolumeReportTest : public FilterHostTest {};

TEST_F(VolumeReportTest, CoveredAndRefusedRootsAndAnUnmountedOneAreReported) {
  const std::string notAFolder = root_ + "-file";
  std::ofstream(notAFolder) << "a file";
  ZOVFltDriver::Options options = HostOptions();
  options.roots = {root_, notAFolder};
  driver_ = std::make_unique<ZOVFltDriver>(options);
  ASSERT_TRUE(driver_->DriverEntry().ok());
  ASSERT_EQ(driver_->AttachedVolumeCount(), 1u);

  Result<std::vector<HostVolumeState>> report = ReadHostVolumeReport();
  ASSERT_TRUE(report.ok()) << report.status().ToString();
  ASSERT_EQ(report->size(), 2u);
  EXPECT_EQ((*report)[0].root, root_);
  EXPECT_TRUE((*report)[0].covered);
  EXPECT_EQ((*report)[1].root, notAFolder);
  EXPECT_FALSE((*report)[1].covered);
  EXPECT_EQ((*report)[1].reason.rfind("the filter host refused it: ", 0), 0u) << (*report)[1].reason;
  EXPECT_NE((*report)[1].reason.find("not a folder"), std::string::npos) << (*report)[1].reason;

  // An administrator unmounts the filter's mount: the host lets the volume go
  // and says why the root is no longer covered.
  ASSERT_EQ(umount2(root_.c_str(), MNT_DETACH), 0);
  ASSERT_TRUE(zov::testing::WaitFor(
      [&] {
        driver_->DropEndedVolumes();
        return driver_->AttachedVolumeCount() == 0;
      },
      30s, 50ms));
  report = ReadHostVolumeReport();
  ASSERT_TRUE(report.ok()) << report.status().ToString();
  ASSERT_EQ(report->size(), 2u);
  EXPECT_FALSE((*report)[0].covered);
  EXPECT_NE((*report)[0].reason.find("unmounted"), std::string::npos) << (*report)[0].reason;
}

// Reasons stay one line whatever they hold, and lines that are not the
// report's are left out.
TEST(HostVolumeReportText, ReasonsAreOneLineAndForeignLinesAreLeftOut) {
  const std::string text = FormatHostVolumeReport(
      {{"/a", true, "", {"/a/snap", "/a/x\ny"}}, {"/b\tc", false, "why\nnot\there", {"/b/never listed"}}});
  EXPECT_EQ(text, "covered\t\t/a\nnot-kept\t\t/a/snap\nnot-kept\t\t/a/x y\nrefused\twhy not here\t/b\tc\n");
  const std::vector<HostVolumeState> states =
      ParseHostVolumeReport(text + "junk\nrefused\tx\trelative\nnot-kept\t\t/after/a/refused/root\n");
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].foldersNotKept, (std::vector<std::string>{"/a/snap", "/a/x y"}));
  EXPECT_EQ(states[1].root, "/b\tc");
  EXPECT_EQ(states[1].reason, "why not here");
  EXPECT_TRUE(states[1].foldersNotKept.empty());
}

}  // namespace
}  // namespace zov::test

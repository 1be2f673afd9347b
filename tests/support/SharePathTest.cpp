/*
 * Checks that ResolveSharePath turns a local absolute path or a //server/share path into a covered
 * root's volume name and a path on that volume, and that GetShareLocalPath turns a share path into
 * a local one. SetUp makes two covered roots, where one name is a text prefix of the other, and
 * registers both. It then writes an smb.conf under the temporary root and reads each root's volume
 * identity, skipping the tests when mount information is missing. Each test then checks results
 * and error codes row by row.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/SharePath.h"
#include "platform/CoveredRoots.h"
#include "platform/Errors.h"
#include "platform/VolumeIdentity.h"
#include "tests/fixtures/TempRoot.h"

namespace zov {
namespace {

// A temporary ZOV_ROOT with two covered roots, <top>/x/data and
// <top>/x/data2 (one a text prefix of the other), and a Samba configuration.
class SharePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.Top().empty());
    top_ = temp_.Top();
    data_ = top_ + "/x/data";
    data2_ = top_ + "/x/data2";
    std::filesystem::create_directories(data_ + "/Docs");
    std::filesystem::create_directories(data2_);
    std::filesystem::create_directories(top_ + "/system/etc/samba");
    // data2 begins with the text of data, so the "/f" rows show that matching goes by whole path
    // components, not by string prefix.
    ASSERT_TRUE(platform::RegisterCoveredRoot(data_).ok());
    ASSERT_TRUE(platform::RegisterCoveredRoot(data2_).ok());
    // The rows below expect [global] to be no share despite its path, the capitalised "Path" key
    // to count, [slash]'s trailing "/" to be dropped, and [homes] with "%U" to be refused.
    std::ofstream(top_ + "/system/etc/samba/smb.conf")
        << "[global]\n   workgroup = WG\n   path = /etc\n"
        << "; a comment\n[Data]\n   comment = the data\n   Path = " << data_ << "\n"
        << "[slash]\n   path = " << data_ << "/\n"
        << "[homes]\n   path = /home/%U\n";

    Result<platform::VolumeIdentity> dataVolume = platform::IdentifyVolume(data_);
    Result<platform::VolumeIdentity> data2Volume = platform::IdentifyVolume(data2_);
    if (!dataVolume || !data2Volume) {
      GTEST_SKIP() << "no mount information for the temporary roots: "
                   << dataVolume.status().ToString();
    }
    dataGuid_ = dataVolume->guidName;
    data2Guid_ = data2Volume->guidName;
  }

  testing::TempRoot temp_{"sharepath", "system"};
  std::string top_, data_, data2_, dataGuid_, data2Guid_;
};

TEST_F(SharePathTest, MapsPathsToTheirVolume) {
  // The data2 rows tell the roots apart only if their volume names differ.
  ASSERT_NE(dataGuid_, data2Guid_);
  struct Case {
    std::string path;
    uint32_t code;
    std::string volume;
    std::string onVolume;
  } cases[] = {
      {data_, 0, dataGuid_, "/"},
      {data_ + "/", 0, dataGuid_, "/"},
      {data_ + "/Docs/a.txt", 0, dataGuid_, "/Docs/a.txt"},
      {data_ + "//Docs/./sub/../b.txt", 0, dataGuid_, "/Docs/b.txt"},
      {data2_ + "/f", 0, data2Guid_, "/f"},              // not under data
      {data_ + "/../data2/f", 0, data2Guid_, "/f"},      // ".." folded before matching
      {data_ + "/../../etc/passwd", win32::kPathNotFound, "", ""},
      {top_ + "/x/dat", win32::kPathNotFound, "", ""},
      {"/etc/passwd", win32::kPathNotFound, "", ""},
      {"relative/path", win32::kInvalidName, "", ""},
      {"", win32::kInvalidName, "", ""},
      {"//server/Data/Docs/a.txt", 0, dataGuid_, "/Docs/a.txt"},
      {"//other/data/Docs/a.txt", 0, dataGuid_, "/Docs/a.txt"},  // share names ignore case
      {"//server/slash/a", 0, dataGuid_, "/a"},
      {"//server/Data", 0, dataGuid_, "/"},
      {"//server/missing/a", kNetNameNotFound, "", ""},
      {"//server/global/a", kNetNameNotFound, "", ""},
      {"//server/homes/a", kNetNameNotFound, "", ""},  // session-dependent path
      {"//server", kNetNameNotFound, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string volume = "unchanged";
    std::string onVolume = "unchanged";
    EXPECT_EQ(ResolveSharePath(c.path, volume, onVolume), c.code);
    EXPECT_EQ(volume, c.code == 0 ? c.volume : "unchanged");
    EXPECT_EQ(onVolume, c.code == 0 ? c.onVolume : "unchanged");
  }
}

TEST_F(SharePathTest, ShareLocalPath) {
  EXPECT_EQ(GetShareLocalPath("/local/path"), "/local/path");
  EXPECT_EQ(GetShareLocalPath("//srv/Data/a/b"), data_ + "/a/b");
  platform::SetLastError(0);
  EXPECT_EQ(GetShareLocalPath("//srv/nothere/a"), "");
  EXPECT_EQ(platform::GetLastError(), kNetNameNotFound);
}

}  // namespace
}  // namespace zov

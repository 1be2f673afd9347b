/*
 * Checks that SLVins writes volume records as XML and reads them back, using a temporary root
 * whose raw views are ordinary folders. The fixture's Record builds a volume whose raw view folder
 * exists and optionally holds a bin folder; ToXml then writes only some of the listed volumes, as
 * the round-trip tests show. The reader tests feed hand-written texts to show what ReadXml
 * accepts, skips or refuses, and that FindVolume matches the GUID name at the end of a volume
 * path. The last test goes through the machine's covered roots, which SLVins lists itself when
 * built with kLocalVolumes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Common/SLVins.h"
#include "platform/CoveredRoots.h"
#include "platform/Places.h"
#include "platform/Text.h"
#include "tests/fixtures/TempRoot.h"

namespace zov {
namespace {

namespace fs = std::filesystem;

// Builds a volume GUID name; for the single-digit n used here, the first group has exactly eight
// digits.
std::string Guid(int n) {
  char text[64];
  std::snprintf(text, sizeof text, "Volume{0000000%d-aaaa-bbbb-cccc-0123456789ab}", n);
  return text;
}

// A temporary ZOV_ROOT whose raw views are plain folders.
class BinsXmlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A TempRoot that failed to create its folder leaves Top empty, and every later path would
    // then land in the working folder.
    ASSERT_FALSE(temp_.Top().empty());
    top_ = temp_.Top();
  }

  // A record of a volume whose raw view exists, with a bin folder when asked.
  std::unique_ptr<CVolumes::CVolume> Record(int n, bool binFolder) {
    // The raw view is a plain folder named by the GUID, so creating it is enough for a bin check
    // to find it.
    const std::string rawView = platform::RawViewPath(Guid(n));
    fs::create_directories(rawView);
    if (binFolder) fs::create_directory(rawView + "/$ZOV.Recycle.Bin");
    auto volume = std::make_unique<CVolumes::CVolume>();
    // VolumePath keeps a trailing slash, so the bin folder name can be appended to it directly, as
    // the last test does.
    volume->VolumePath = rawView + "/";
    volume->DosDeviceName = "/srv/v" + std::to_string(n);
    volume->DriveLetters = {"/srv/v" + std::to_string(n) + "/"};
    volume->DriveType = CVolumes::kDriveFixed;
    volume->FileSystemName = "ext4";
    volume->SerialNumber = 1000 + n;
    volume->TotalBytes = 1000;
    return volume;
  }

  testing::TempRoot temp_{"bins"};
  std::string top_;
};

// Only the first mount path survives the round trip, so the expected list holds just that one, or
// nothing when none was written.
void ExpectSameRecord(const CVolumes::CVolume& read, const CVolumes::CVolume& written) {
  EXPECT_EQ(read.VolumePath, written.VolumePath);
  EXPECT_EQ(read.DosDeviceName, written.DosDeviceName);
  std::vector<std::string> firstOnly;
  if (!written.DriveLetters.empty()) firstOnly.push_back(written.DriveLetters.front());
  EXPECT_EQ(read.DriveLetters, firstOnly);
  EXPECT_EQ(read.DriveType, written.DriveType);
  EXPECT_EQ(read.IsFloppy, written.IsFloppy);
  EXPECT_EQ(read.VolumeLabel, written.VolumeLabel);
  EXPECT_EQ(read.FileSystemName, written.FileSystemName);
  EXPECT_EQ(read.SerialNumber, written.SerialNumber);
  EXPECT_EQ(read.FileSystemFlags, written.FileSystemFlags);
  EXPECT_EQ(read.FreeBytesToCaller, written.FreeBytesToCaller);
  EXPECT_EQ(read.FreeBytes, written.FreeBytes);
  EXPECT_EQ(read.TotalBytes, written.TotalBytes);
}

// Of the six records, only the fixed volumes with a real bin folder (1 and 6) come back; the one
// with no folder, the one whose bin is a symbolic link, the removable one and the floppy are left
// out.
TEST_F(BinsXmlTest, WrittenAndReadBack) {
  SLVins server(SLVins::Contents::kEmpty);
  auto full = Record(1, true);
  // Markup characters in a value must be escaped on writing and restored on reading.
  full->VolumeLabel = "Data <&> \"disk\"";
  full->DriveLetters.push_back("/mnt/second/");
  full->SerialNumber = 4000000000u;
  full->FileSystemFlags = 0x8000000Fu;
  full->FreeBytesToCaller = 5000000000ull;
  full->FreeBytes = 6000000000ull;
  // The largest 64-bit value checks that byte counts are not narrowed.
  full->TotalBytes = 0xFFFFFFFFFFFFFFFFull;
  server.Volumes.push_back(std::move(full));
  server.Volumes.push_back(Record(2, false));  // no bin folder
  auto removable = Record(3, true);
  removable->DriveType = 2;
  server.Volumes.push_back(std::move(removable));
  auto floppy = Record(4, true);
  floppy->IsFloppy = 1;
  server.Volumes.push_back(std::move(floppy));
  auto linked = Record(5, false);  // the bin folder is a symbolic link
  fs::create_directory_symlink(top_, platform::RawViewPath(Guid(5)) + "/$ZOV.Recycle.Bin");
  server.Volumes.push_back(std::move(linked));
  auto noMountPath = Record(6, true);
  noMountPath->DriveLetters.clear();
  server.Volumes.push_back(std::move(noMountPath));

  Result<std::string> xml = server.ToXml();
  ASSERT_TRUE(xml.ok()) << xml.status().ToString();
  // The serial number is written as a signed 32-bit value: 4000000000 - 4294967296 = -294967296,
  // and it still reads back as 4000000000.
  EXPECT_NE(xml->find("<SerialNumber>-294967296</SerialNumber>"), std::string::npos) << *xml;
  // A volume with no mount path gets an empty DriveLetter element rather than none.
  EXPECT_NE(xml->find("<DriveLetter></DriveLetter>"), std::string::npos) << *xml;
  EXPECT_EQ(xml->find("/>"), std::string::npos);
  EXPECT_EQ(xml->find("<?xml"), std::string::npos);

  SLVins client(SLVins::Contents::kEmpty);
  ASSERT_TRUE(client.ReadXml(*xml).ok());
  ASSERT_EQ(client.Volumes.size(), 2u);
  ExpectSameRecord(*client.Volumes[0], *server.Volumes[0]);
  // Read records keep the order in which they were written, so the second one read is the sixth
  // one listed.
  ExpectSameRecord(*client.Volumes[1], *server.Volumes[5]);

  // The same through the wire form.
  SLVins wireClient(SLVins::Contents::kEmpty);
  // Parsing the UTF-16 form of the same text must give the same records, the escaped label
  // included.
  ASSERT_TRUE(wireClient.ParseUtf16(platform::Utf8ToUtf16(*xml)).ok());
  ASSERT_EQ(wireClient.Volumes.size(), 2u);
  EXPECT_EQ(wireClient.Volumes[0]->VolumeLabel, "Data <&> \"disk\"");
}

TEST_F(BinsXmlTest, NoBinLeftGivesEmptyBins) {
  SLVins server(SLVins::Contents::kEmpty);
  server.Volumes.push_back(Record(1, false));
  Result<std::string> xml = server.ToXml();
  ASSERT_TRUE(xml.ok());
  // Even with no record to write, the Bins element is present and written with a full end tag.
  EXPECT_NE(xml->find("<Bins></Bins>"), std::string::npos) << *xml;
  SLVins client(SLVins::Contents::kEmpty);
  EXPECT_TRUE(client.ReadXml(*xml).ok());
  EXPECT_TRUE(client.Volumes.empty());
}

TEST(BinsXmlReader, Texts) {
  // The record mixes in an empty DriveLetter, a VolumeLabel nested in an unknown element, a
  // DriveType with trailing letters and a TotalBytes that is not a number.
  const std::string bin1 =
      "<Bin><VolumePath>/run/Zovrine/raw/" + Guid(1) + "/</VolumePath>"
      "<DriveLetter></DriveLetter><Extra><VolumeLabel>no</VolumeLabel></Extra>"
      "<SerialNumber>4000000000</SerialNumber><DriveType>3x</DriveType>"
      "<TotalBytes>abc</TotalBytes><VolumeLabel>L</VolumeLabel></Bin>";
  struct Case {
    const char* name;
    std::string text;
    uint32_t result;
    size_t records;
  };
  // A self-closing Bin counts as a record, names match in any letter case, and a Bin outside
  // /Salvora/Bins is skipped. Text cut off inside the second Bin fails but keeps the complete
  // record read before it.
  const Case cases[] = {
      {"two bins in order", "<Salvora><Bins>" + bin1 + "<Bin><DosDeviceName>/b</DosDeviceName>"
                            "</Bin></Bins></Salvora>", 0, 2},
      {"self-closing bin", "<Salvora><Bins><Bin/>" + bin1 + "</Bins></Salvora>", 0, 2},
      {"other letter case", "<SALVORA><bins><BIN></BIN></bins></SALVORA>", 0, 1},
      {"bin at the wrong depth", "<Salvora><Bin></Bin><Bins><X><Bin></Bin></X></Bins></Salvora>",
       0, 0},
      {"cut inside the second bin", "<Salvora><Bins>" + bin1 + "<Bin><VolumePath>x", 13, 1},
      {"empty text", "", 0, 0},
  };
  for (const Case& c : cases) {
    SLVins client(SLVins::Contents::kEmpty);
    EXPECT_EQ(client.ReadXml(c.text).code(), c.result) << c.name;
    EXPECT_EQ(client.Volumes.size(), c.records) << c.name;
  }

  SLVins client(SLVins::Contents::kEmpty);
  ASSERT_TRUE(client.ReadXml("<Salvora><Bins>" + bin1 + "</Bins></Salvora>").ok());
  ASSERT_EQ(client.Volumes.size(), 1u);
  const CVolumes::CVolume& read = *client.Volumes[0];
  // An empty DriveLetter yields no mount path rather than one empty string.
  EXPECT_TRUE(read.DriveLetters.empty());
  // The unsigned decimal form of the serial number is read as well as the signed form.
  EXPECT_EQ(read.SerialNumber, 4000000000u);
  // DriveType keeps the leading digits of "3x"; the unreadable TotalBytes falls back to zero.
  EXPECT_EQ(read.DriveType, 3u);
  EXPECT_EQ(read.TotalBytes, 0u);
  // Only the VolumeLabel that sits directly in the Bin counts; the one inside Extra is ignored.
  EXPECT_EQ(read.VolumeLabel, "L");
}

TEST(BinsXmlReader, FindVolume) {
  SLVins client(SLVins::Contents::kEmpty);
  ASSERT_TRUE(client
                  .ReadXml("<Salvora><Bins><Bin><VolumePath>/run/Zovrine/raw/" + Guid(1) +
                           "/</VolumePath></Bin><Bin><VolumePath>/srv/x/raw/" + Guid(2) +
                           "/</VolumePath></Bin></Bins></Salvora>")
                  .ok());
  std::string upper = Guid(2);
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  // The GUID matches in any letter case and whatever folder precedes it in VolumePath, here
  // /srv/x/raw.
  EXPECT_EQ(client.FindVolume(upper), client.Volumes[1].get());
  EXPECT_EQ(client.FindVolume("vOLUME" + Guid(2).substr(6)), client.Volumes[1].get());
  EXPECT_EQ(client.FindVolume(Guid(1)), client.Volumes[0].get());
  // Only the bare GUID name matches; a full path, or the GUID with a slash after it, finds
  // nothing.
  EXPECT_EQ(client.FindVolume("/run/Zovrine/raw/" + Guid(1) + "/"), nullptr);
  EXPECT_EQ(client.FindVolume(Guid(1) + "/"), nullptr);
  EXPECT_EQ(client.FindVolume(Guid(3)), nullptr);
}

// The engine's list: the machine's covered roots, of which only those with a
// bin folder on their raw view are written.
TEST_F(BinsXmlTest, LocalVolumesWithABin) {
  // Each registered root becomes one local volume, in the order registered, so index 1 below is
  // root B.
  const std::string rootA = top_ + "/roots/A", rootB = top_ + "/roots/B";
  fs::create_directories(rootA);
  fs::create_directories(rootB);
  ASSERT_TRUE(platform::RegisterCoveredRoot(rootA).ok());
  ASSERT_TRUE(platform::RegisterCoveredRoot(rootB).ok());
  SLVins before(SLVins::Contents::kLocalVolumes);
  ASSERT_EQ(before.Volumes.size(), 2u);
  // The bin folder is made only after the first listing, so the second SLVins sees it while the
  // first had none.
  fs::create_directories(before.Volumes[1]->VolumePath + "$ZOV.Recycle.Bin");

  SLVins engine(SLVins::Contents::kLocalVolumes);
  Result<std::string> xml = engine.ToXml();
  ASSERT_TRUE(xml.ok());
  SLVins client(SLVins::Contents::kEmpty);
  ASSERT_TRUE(client.ReadXml(*xml).ok());
  ASSERT_EQ(client.Volumes.size(), 1u);
  // A covered root is its own device name and its single mount path, the latter with a trailing
  // slash.
  EXPECT_EQ(client.Volumes[0]->DosDeviceName, rootB);
  EXPECT_EQ(client.Volumes[0]->DriveLetters, std::vector<std::string>{rootB + "/"});
  EXPECT_EQ(client.Volumes[0]->TotalBytes, engine.Volumes[1]->TotalBytes);
  EXPECT_NE(client.FindVolume(engine.Volumes[1]->GetGuidName()), nullptr);
}

}  // namespace
}  // namespace zov

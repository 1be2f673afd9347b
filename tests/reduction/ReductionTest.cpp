// Bin limits and reduction on real catalogues and real stored copies: which
// copies a pass gives up under each setting and disk figure, oldest first
// across the catalogues of the volumes a bin hosts, missing copies, and the
// removal of empty folders. Every case ends with the bin consistency check.
#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "BinStore/BinList.h"
#include "Common/DateText.h"
#include "platform/Places.h"
#include "tests/fixtures/BinConsistency.h"
#include "tests/fixtures/TestCatalogue.h"
#include "tests/fixtures/TestSettings.h"

namespace zov {
namespace {

namespace fs = std::filesystem;
using testing::TestCatalogue;

constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 24 * kHour;

// A kept version: written as a row of `volume`'s catalogue and as its copy.
struct Kept {
  std::string uniqueName;
  std::string folder;
  std::string name;
  int64_t ageSeconds;
  int64_t size;
};

uint64_t FileTimeAgo(int64_t seconds) {
  return FileTimeFromUnixTime(std::time(nullptr) - seconds, 0);
}

// Writes `versions` into `volume`'s catalogue with its copies stored on
// `storingVolume` ("" for its own bin), and creates each copy.
void Keep(const std::string& volume, const std::vector<Kept>& versions,
          const std::string& storingVolume = "") {
  CBinList list(volume, storingVolume);
  ASSERT_EQ(list.GetAlternateFileVolume(), storingVolume);
  for (const Kept& kept : versions) {
    ASSERT_TRUE(list.AddFile(kept.folder, kept.uniqueName, kept.name,
                             static_cast<int64_t>(FileTimeAgo(kept.ageSeconds)), kept.size,
                             "/usr/bin/rm", "S-1-22-1-1000", "alice", "host", "Alice",
                             testing::kEveryoneReadSddl)
                    .ok());
    CBinListItem item;
    item.UniqueName = kept.uniqueName;
    item.FileName = kept.name;
    item.ParentFolder = kept.folder;
    item.VolumeName = storingVolume;
    Result<std::string> path = item.GetBinFilePath(volume);
    ASSERT_TRUE(path.ok()) << path.status().ToString();
    fs::create_directories(fs::path(*path).parent_path());
    std::ofstream(*path) << std::string(static_cast<size_t>(kept.size), 'x');
  }
  const Status written = list.FlushToDatabase();
  ASSERT_TRUE(written.ok()) << written.ToString();
}

// The unique names still catalogued for `volume`.
std::set<std::string> Remaining(const std::string& volume) {
  CBinList list(volume, "");
  CBinItemList items;
  EXPECT_TRUE(list.GetItemsFromPath("/", items, true, nullptr).ok());
  std::set<std::string> names;
  for (const CBinListItem* item : items.Items()) names.insert(item->UniqueName);
  return names;
}

CBinList::DiskSpaceSource FixedSpace(uint64_t total, uint64_t free) {
  return [total, free](const std::string&) -> Result<platform::VolumeSpace> {
    platform::VolumeSpace space;
    space.totalBytes = total;
    space.freeBytes = free;
    space.freeBytesToCaller = free;
    return space;
  };
}

void ExpectConsistent() {
  const testing::BinConsistency check = testing::CheckBinConsistency();
  EXPECT_TRUE(check.Clean()) << check.ToString();
}

// One folder's versions: a.txt three times, A.TXT (another name), c.txt in a
// sub-folder and b.txt, older than a year. 610 bytes, 510 once b.txt is gone.
const std::vector<Kept> kSmallBin = {
    {"{a1}", "/docs/", "a.txt", 10 * kDay, 100},  {"{a2}", "/docs/", "a.txt", 5 * kDay, 100},
    {"{a3}", "/docs/", "a.txt", 1 * kDay, 100},   {"{A4}", "/docs/", "A.TXT", 20 * kDay, 100},
    {"{b5}", "/docs/", "b.txt", 400 * kDay, 100}, {"{c6}", "/docs/sub/", "c.txt", 30 * kDay, 110},
};

constexpr uint64_t kAmple = 1ull << 40;  // a terabyte volume, nearly empty

TEST(ReduceBin, SettingsAndDiskFiguresGiveUpTheOldestCopiesOnly) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> settings;
    CBinList::DiskSpaceSource space;
    std::set<std::string> remaining;
  } cases[] = {
      {"defaults: the year-old version goes", {}, FixedSpace(kAmple, kAmple / 2),
       {"{a1}", "{a2}", "{a3}", "{A4}", "{c6}"}},
      {"two versions: the oldest a.txt goes, A.TXT is another name",
       {{"BinSizeLimit_MaxVersions", "2"}}, FixedSpace(kAmple, kAmple / 2),
       {"{a2}", "{a3}", "{A4}", "{c6}"}},
      {"zero versions is the default", {{"BinSizeLimit_MaxVersions", "0"}},
       FixedSpace(kAmple, kAmple / 2), {"{a1}", "{a2}", "{a3}", "{A4}", "{c6}"}},
      {"negative versions is the default", {{"BinSizeLimit_MaxVersions", "-1"}},
       FixedSpace(kAmple, kAmple / 2), {"{a1}", "{a2}", "{a3}", "{A4}", "{c6}"}},
      {"non-numeric versions is the default", {{"BinSizeLimit_MaxVersions", "abc"}},
       FixedSpace(kAmple, kAmple / 2), {"{a1}", "{a2}", "{a3}", "{A4}", "{c6}"}},
      {"seven days", {{"BinSizeLimit_MaxDaysOld", "7"}}, FixedSpace(kAmple, kAmple / 2),
       {"{a2}", "{a3}"}},
      {"zero days is the default", {{"BinSizeLimit_MaxDaysOld", "0"}},
       FixedSpace(kAmple, kAmple / 2), {"{a1}", "{a2}", "{a3}", "{A4}", "{c6}"}},
      {"zero percent of the total is the default (10 %)", {{"BinSizeLimit_PercentTotal", "0"}},
       FixedSpace(20000, 15000), {"{a1}", "{a2}", "{a3}", "{A4}", "{c6}"}},
      {"zero percent of free space is the default",
       {{"BinSizeLimit_Type", "Free"}, {"BinSizeLimit_PercentFree", "0"}}, FixedSpace(2000, 300),
       {"{a1}", "{a2}", "{a3}", "{A4}", "{c6}"}},
      {"an unknown type is a share of free space (80 %)", {{"BinSizeLimit_Type", "garbage"}},
       FixedSpace(2000, 300), {"{a1}", "{a2}", "{a3}", "{A4}", "{c6}"}},
      // B = 510, L = 300: (510 - 300) x 1.05 = 220 bytes, the three oldest.
      {"ten percent of a 3000-byte volume", {{"BinSizeLimit_Type", "total"}},
       FixedSpace(3000, 2000), {"{a2}", "{a3}"}},
      // L = (300 + 510) x 0.5 = 405: 110 bytes, met exactly by c6.
      {"half the free and bin space, target met exactly",
       {{"BinSizeLimit_Type", "Free"}, {"BinSizeLimit_PercentFree", "50"}}, FixedSpace(2000, 300),
       {"{a1}", "{a2}", "{a3}", "{A4}"}},
      // Free 900 of 10000: (1000 - 900) x 1.05 = 105; the 1 % size limit is
      // not applied in that run.
      {"short of free space: the shortfall plus 5 %", {{"BinSizeLimit_PercentTotal", "1"}},
       FixedSpace(10000, 900), {"{a1}", "{a2}", "{a3}", "{A4}"}},
      // (10000 - 9800) x 1.05 = 210 = c6 + A4.
      {"short of free space, target met exactly", {}, FixedSpace(100000, 9800),
       {"{a1}", "{a2}", "{a3}"}},
      {"unknown space skips the size limit", {{"BinSizeLimit_PercentTotal", "1"}},
       [](const std::string&) -> Result<platform::VolumeSpace> {
         return Status::Error(win32::kPathNotFound, "no such volume");
       },
       {"{a1}", "{a2}", "{a3}", "{A4}", "{c6}"}},
      {"a volume of size 0 skips the size limit", {{"BinSizeLimit_PercentTotal", "1"}},
       FixedSpace(0, 0), {"{a1}", "{a2}", "{a3}", "{A4}", "{c6}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestCatalogue catalogue;
    Keep(catalogue.Volume(), kSmallBin);
    for (const auto& [key, value] : c.settings) testing::SetVolumeSetting(catalogue.Volume(), key, value);
    const std::atomic<bool> running{true};
    CBinList(catalogue.Volume(), "").ReduceBin(running, c.space);
    EXPECT_EQ(Remaining(catalogue.Volume()), c.remaining);
    ExpectConsistent();
  }
}

// Two sparse giants of 2^62 bytes each: their sum passes the largest 64-bit
// integer. The totals saturate, so the bin is far over its share and the
// giants (the oldest copies) go; a failed sum must never count it as empty.
TEST(ReduceBin, TotalsPastTheLargestIntegerSaturateAndTheLimitHolds) {
  TestCatalogue catalogue;
  Keep(catalogue.Volume(), kSmallBin);
  Keep(catalogue.Volume(), {{"{g1}", "/big/", "disk1.img", 50 * kDay, 1},
                            {"{g2}", "/big/", "disk2.img", 40 * kDay, 1}});
  {
    SQLite::Database db(catalogue.DatabasePath(), SQLite::OPEN_READWRITE);
    db.exec("UPDATE BinFiles SET FileSize = 4611686018427387904 WHERE UniqueName IN ('{g1}', '{g2}');");
  }
  uint64_t bytes = 0;
  uint64_t count = 0;
  ASSERT_TRUE(CBinList(catalogue.Volume(), "").GetLocalFileTotals(bytes, count));
  EXPECT_EQ(bytes, static_cast<uint64_t>(INT64_MAX));
  EXPECT_EQ(count, 8u);

  // 10 % of the largest volume is far below the giants' 2^63 bytes.
  const std::atomic<bool> running{true};
  CBinList(catalogue.Volume(), "").ReduceBin(running, FixedSpace(UINT64_MAX, UINT64_MAX / 2));
  EXPECT_EQ(Remaining(catalogue.Volume()),
            (std::set<std::string>{"{a1}", "{a2}", "{a3}", "{A4}", "{c6}"}));
  ExpectConsistent();
}

// A catalogue's totals are its own copies; the copies it keeps in another
// volume's bin count for that bin only, before and after the first of them.
TEST(ReduceBin, OwnAndHostedTotalsStayApart) {
  TestCatalogue catalogue;
  const std::string bin = catalogue.Volume();
  const std::string other = catalogue.AddVolume();
  Keep(other, {{"{o1}", "/", "a.txt", kDay, 100}, {"{o2}", "/", "b.txt", kDay, 20}});
  struct Totals {
    bool read;
    uint64_t bytes;
    uint64_t count;
    bool operator==(const Totals&) const = default;
  };
  const auto own = [&] {
    Totals totals{};
    totals.read = CBinList(other, "").GetLocalFileTotals(totals.bytes, totals.count);
    return totals;
  };
  const auto keptInBin = [&] {
    Totals totals{};
    totals.read = CBinList(other, "").GetHostedFileTotals(bin, totals.bytes, totals.count);
    return totals;
  };
  EXPECT_EQ(own(), (Totals{true, 120, 2}));
  EXPECT_FALSE(keptInBin().read);  // nothing of it was ever kept there

  Keep(other, {{"{h1}", "/x/", "c.txt", kDay, 7}, {"{h2}", "/x/", "d.txt", kDay, 8}}, bin);
  EXPECT_EQ(own(), (Totals{true, 120, 2}));
  EXPECT_EQ(keptInBin(), (Totals{true, 15, 2}));
}

TEST(ReduceBin, MissingCopiesCountAsFreedAndLoseTheirRows) {
  TestCatalogue catalogue;
  Keep(catalogue.Volume(), kSmallBin);
  // One copy gone, and the whole storage folder of another.
  CBinListItem a4;
  a4.UniqueName = "{A4}";
  a4.FileName = "A.TXT";
  a4.ParentFolder = "/docs/";
  fs::remove(*a4.GetBinFilePath(catalogue.Volume()));
  CBinListItem c6;
  c6.UniqueName = "{c6}";
  c6.FileName = "c.txt";
  c6.ParentFolder = "/docs/sub/";
  fs::remove_all(fs::path(*c6.GetBinFilePath(catalogue.Volume())).parent_path());

  // 220 bytes to free: the two missing copies stand for 210, so only one
  // real copy goes, where counting them as not freed would take three.
  const std::atomic<bool> running{true};
  CBinList(catalogue.Volume(), "").ReduceBin(running, FixedSpace(3000, 2000));
  EXPECT_EQ(Remaining(catalogue.Volume()), (std::set<std::string>{"{a2}", "{a3}"}));
  ExpectConsistent();
}

TEST(ReduceBin, CopyBehindALinkedFolderStaysWithItsRow) {
  TestCatalogue catalogue;
  Keep(catalogue.Volume(), kSmallBin);
  // The folder of c6's copy becomes a link to a folder outside the bin that
  // holds a file of the copy's name.
  CBinListItem c6;
  c6.UniqueName = "{c6}";
  c6.FileName = "c.txt";
  c6.ParentFolder = "/docs/sub/";
  const fs::path copy = *c6.GetBinFilePath(catalogue.Volume());
  const fs::path outside = fs::path(platform::RawViewPath(catalogue.Volume())) / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / copy.filename()) << "not a kept copy";
  fs::remove_all(copy.parent_path());
  fs::create_directory_symlink(outside, copy.parent_path());

  // 220 bytes to free: c6 cannot be removed through the link, so A4, a1 and
  // a2 go (b5 already went to the age limit).
  const std::atomic<bool> running{true};
  CBinList(catalogue.Volume(), "").ReduceBin(running, FixedSpace(3000, 2000));
  EXPECT_EQ(Remaining(catalogue.Volume()), (std::set<std::string>{"{a3}", "{c6}"}));
  EXPECT_TRUE(fs::exists(outside / copy.filename()));
}

TEST(ReduceBin, OldestFirstAcrossMoreHostedCataloguesThanCanBeAttached) {
  TestCatalogue catalogue;
  const std::string bin = catalogue.Volume();
  Keep(bin, {{"{own1}", "/", "new.txt", 1 * kDay, 100}, {"{own2}", "/", "old.txt", 15 * kDay, 100}});
  // Eleven volumes keep their copies in this bin, each one older than own2
  // but the last, which is newer than everything.
  std::vector<std::string> hosted;
  for (int i = 0; i < 11; ++i) {
    hosted.push_back(catalogue.AddVolume());
    const int64_t age = i == 10 ? 2 * kHour : (20 + i) * kDay;
    Keep(hosted.back(), {{"{h" + std::to_string(i) + "}", "/x/", "f.txt", age, 100}}, bin);
  }
  // A hosted volume's own copy stays in its own bin and is not counted here.
  Keep(hosted[0], {{"{elsewhere}", "/", "e.txt", 300 * kDay, 100}});

  // 1300 bytes kept here, limit 10 % of 10000: (1300 - 1000) x 1.05 = 315,
  // the four oldest: h9, h8, h7, h6.
  const std::atomic<bool> running{true};
  CBinList(bin, "").ReduceBin(running, FixedSpace(10000, 5000));

  EXPECT_EQ(Remaining(bin), (std::set<std::string>{"{own1}", "{own2}"}));
  for (int i = 0; i < 11; ++i) {
    const bool kept = i < 6 || i == 10;
    std::set<std::string> expected;
    if (kept) expected.insert("{h" + std::to_string(i) + "}");
    if (i == 0) expected.insert("{elsewhere}");
    EXPECT_EQ(Remaining(hosted[i]), expected) << "hosted volume " << i;
  }
  ExpectConsistent();
}

TEST(ReduceBin, AgeLimitIsTheSameInEveryTimeZone) {
  const char* saved = std::getenv("TZ");
  const std::string savedZone = saved ? saved : "";
  for (const char* zone : {"Pacific/Kiritimati", "Etc/GMT+12"}) {
    SCOPED_TRACE(zone);
    setenv("TZ", zone, 1);
    tzset();
    TestCatalogue catalogue;
    Keep(catalogue.Volume(), {{"{young}", "/", "a.txt", 365 * kDay - kHour, 10},
                              {"{old}", "/", "b.txt", 365 * kDay + kHour, 10}});
    const std::atomic<bool> running{true};
    CBinList(catalogue.Volume(), "").ReduceBin(running, FixedSpace(kAmple, kAmple / 2));
    EXPECT_EQ(Remaining(catalogue.Volume()), (std::set<std::string>{"{young}"}));
  }
  if (saved) {
    setenv("TZ", savedZone.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(ReduceBin, StoppedWorkerGivesUpNothing) {
  TestCatalogue catalogue;
  Keep(catalogue.Volume(), kSmallBin);
  const std::atomic<bool> stopped{false};
  CBinList(catalogue.Volume(), "").ReduceBin(stopped, FixedSpace(10000, 0));
  EXPECT_EQ(Remaining(catalogue.Volume()).size(), kSmallBin.size());
  ExpectConsistent();
}

TEST(RemoveEmptyFolders, EmptyFoldersBelowTheStorageFoldersGoDeepestFirstAndLinksAreNotFollowed) {
  TestCatalogue catalogue;
  const fs::path bin = catalogue.BinFolder(catalogue.Volume());
  const fs::path outside = fs::path(catalogue.Root()) / "outside-empty";
  fs::create_directories(outside);
  // A storage folder with nothing in it yet, as an intake pass makes it
  // before it moves the first kept file in: it stays.
  fs::create_directories(bin / "Volume{other}");
  fs::create_directories(bin / "Volume{local}" / "a" / "b" / "c");
  fs::create_directories(bin / "Volume{local}" / "kept" / "empty");
  std::ofstream(bin / "Volume{local}" / "kept" / "file") << "x";
  fs::create_directories(bin / "Volume{local}" / "linked");
  fs::create_directory_symlink(outside, bin / "Volume{local}" / "linked" / "link");

  CBinList(catalogue.Volume(), "").RemoveEmptyFolders();

  EXPECT_TRUE(fs::exists(bin));
  EXPECT_TRUE(fs::is_directory(bin / "Volume{other}"));
  EXPECT_FALSE(fs::exists(bin / "Volume{local}" / "a"));
  EXPECT_FALSE(fs::exists(bin / "Volume{local}" / "kept" / "empty"));
  EXPECT_TRUE(fs::exists(bin / "Volume{local}" / "kept" / "file"));
  EXPECT_TRUE(fs::is_symlink(bin / "Volume{local}" / "linked" / "link"));
  EXPECT_TRUE(fs::is_directory(outside));
}

}  // namespace
}  // namespace zov

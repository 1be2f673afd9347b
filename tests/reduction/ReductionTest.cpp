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
#include "Utils/Logger.h"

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

// A user who deleted kept versions.
struct User {
  const char* sid;
  const char* name;
};
constexpr User kAlice{"S-1-22-1-1000", "alice"};
constexpr User kBob{"S-1-22-1-1001", "bob"};

// Writes `versions` into `volume`'s catalogue with its copies stored on
// `storingVolume` ("" for its own bin), as deleted by `user`, and creates
// each copy.
void Keep(const std::string& volume, const std::vector<Kept>& versions,
          const std::string& storingVolume = "", User user = kAlice) {
  CBinList list(volume, storingVolume);
  ASSERT_EQ(list.GetAlternateFileVolume(), storingVolume);
  for (const Kept& kept : versions) {
    ASSERT_TRUE(list.AddFile(kept.folder, kept.uniqueName, kept.name,
                             static_cast<int64_t>(FileTimeAgo(kept.ageSeconds)), kept.size,
                             "/usr/bin/rm", user.sid, user.name, "host", user.name,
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

// Sets the size of the row `uniqueName` of `volume`'s catalogue, whose copy
// stays small: sizes no test could write.
void SetRowSize(const TestCatalogue& catalogue, const std::string& uniqueName, int64_t size) {
  SQLite::Database db(catalogue.DatabasePath(), SQLite::OPEN_READWRITE);
  SQLite::Statement update(db, "UPDATE BinFiles SET FileSize = ?1 WHERE UniqueName = ?2;");
  update.bind(1, size);
  update.bind(2, uniqueName);
  ASSERT_EQ(update.exec(), 1);
}

// Every limit at the ends of its range, at the points where days times the
// ticks of a day pass a multiple of 2^64, and with the largest sizes: no
// limit wraps or overflows into giving up what it should keep. Five versions
// of one file, the giant one 2^63 - 1 bytes; the largest volume (2^64 - 1
// bytes, all free), of which the bin may hold all unless a case says less;
// the other limits at their defaults (365 days, 100 versions).
TEST(ReduceBin, NoLimitWrapsOrOverflowsAtTheEndsOfItsRange) {
  const std::set<std::string> all = {"{hour}", "{2d}", "{giant}", "{5d}", "{400d}"};
  const std::set<std::string> underAYear = {"{hour}", "{2d}", "{giant}", "{5d}"};
  struct Case {
    const char* what;
    std::map<std::string, std::string> settings;
    std::set<std::string> remaining;
  } cases[] = {
      {"1 day", {{"BinSizeLimit_MaxDaysOld", "1"}}, {"{hour}"}},
      {"155,000 days, a cut-off in the 17th century", {{"BinSizeLimit_MaxDaysOld", "155000"}}, all},
      {"160,000 days, before the first day a file time holds", {{"BinSizeLimit_MaxDaysOld", "160000"}},
       all},
      {"21,350,398 days, the last whose ticks fit in 64 bits",
       {{"BinSizeLimit_MaxDaysOld", "21350398"}}, all},
      {"21,350,399 days, the first whose ticks pass 2^64", {{"BinSizeLimit_MaxDaysOld", "21350399"}},
       all},
      {"21,350,400 days", {{"BinSizeLimit_MaxDaysOld", "21350400"}}, all},
      {"42,700,797 days, past 2 x 2^64", {{"BinSizeLimit_MaxDaysOld", "42700797"}}, all},
      {"2,135,039,824 days, past 100 x 2^64", {{"BinSizeLimit_MaxDaysOld", "2135039824"}}, all},
      {"2,147,483,647 days", {{"BinSizeLimit_MaxDaysOld", "2147483647"}}, all},
      {"1 version", {{"BinSizeLimit_MaxVersions", "1"}}, {"{hour}"}},
      {"2,147,483,647 versions", {{"BinSizeLimit_MaxVersions", "2147483647"}}, underAYear},
      {"100 % of the largest volume holds the giant", {{"BinSizeLimit_PercentTotal", "100"}},
       underAYear},
      {"100 % of the largest free space holds the giant",
       {{"BinSizeLimit_Type", "Free"}, {"BinSizeLimit_PercentFree", "100"}}, underAYear},
      // 1 % is some 1.8 x 10^17 bytes: the giant alone is larger.
      {"1 % of the largest volume: the giant goes by itself", {{"BinSizeLimit_PercentTotal", "1"}},
       {"{hour}", "{2d}", "{5d}"}},
      {"1 % of the largest free space: the giant goes by itself",
       {{"BinSizeLimit_Type", "Free"}, {"BinSizeLimit_PercentFree", "1"}}, {"{hour}", "{2d}", "{5d}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestCatalogue catalogue;
    Keep(catalogue.Volume(), {{"{hour}", "/", "a.txt", kHour, 10},
                              {"{2d}", "/", "a.txt", 2 * kDay, 10},
                              {"{giant}", "/", "a.txt", 3 * kDay, 10},
                              {"{5d}", "/", "a.txt", 5 * kDay, 10},
                              {"{400d}", "/", "a.txt", 400 * kDay, 10}});
    SetRowSize(catalogue, "{giant}", INT64_MAX);
    testing::SetVolumeSetting(catalogue.Volume(), "BinSizeLimit_PercentTotal", "100");
    for (const auto& [key, value] : c.settings) testing::SetVolumeSetting(catalogue.Volume(), key, value);
    const std::atomic<bool> running{true};
    CBinList(catalogue.Volume(), "").ReduceBin(running, FixedSpace(UINT64_MAX, UINT64_MAX));
    EXPECT_EQ(Remaining(catalogue.Volume()), c.remaining);
    ExpectConsistent();
  }
}

// A copy that alone is larger than the bin's size limit goes by itself, and
// is logged; the older copies of both users stay, as long as the bin is
// within its limits without them. Older: Bob's b1 (4 days), Alice's a1 and
// a2 (3 and 2 days), 20 bytes each; Alice's big copy is the newest.
TEST(ReduceBin, ACopyLargerThanTheSizeLimitGoesByItselfAndTheOlderCopiesOfEveryUserStay) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> settings;
    CBinList::DiskSpaceSource space;
    int64_t bigSize;
    bool bigKeptForAnotherVolume;
    std::set<std::string> remaining;
  } cases[] = {
      // Limit 230 bytes.
      {"10 % of the volume", {}, FixedSpace(2300, 2000), 300, false, {"{a1}", "{a2}", "{b1}"}},
      // Limit (300 + 360) x 40 % = 264 bytes.
      {"40 % of the free and bin space",
       {{"BinSizeLimit_Type", "Free"}, {"BinSizeLimit_PercentFree", "40"}}, FixedSpace(3000, 300),
       300, false, {"{a1}", "{a2}", "{b1}"}},
      // 500 bytes free of 10000, limit 1000: once the big copy is gone the
      // disk is no longer short of space.
      {"a disk short of space", {}, FixedSpace(10000, 500), 1500, false, {"{a1}", "{a2}", "{b1}"}},
      {"the big copy kept here for another volume", {}, FixedSpace(2300, 2000), 300, true,
       {"{a1}", "{a2}", "{b1}"}},
      // Limit 50 bytes: 60 stay after the big copy, (60 - 50) x 1.05 more
      // go, the oldest.
      {"the bin still over its limit without it", {}, FixedSpace(500, 400), 300, false,
       {"{a1}", "{a2}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestCatalogue catalogue;
    const std::string bin = catalogue.Volume();
    Keep(bin, {{"{b1}", "/bob/", "b.txt", 4 * kDay, 20}}, "", kBob);
    Keep(bin, {{"{a1}", "/alice/", "a.txt", 3 * kDay, 20}, {"{a2}", "/alice/", "a2.txt", 2 * kDay, 20}});
    const Kept big{"{big}", "/alice/", "big", kHour, c.bigSize};
    std::string bigVolume = bin;
    if (c.bigKeptForAnotherVolume) {
      bigVolume = catalogue.AddVolume();
      Keep(bigVolume, {big}, bin);
    } else {
      Keep(bin, {big});
    }
    for (const auto& [key, value] : c.settings) testing::SetVolumeSetting(bin, key, value);

    ASSERT_TRUE(StartLogger(catalogue.Root() + "/Debug.log", kLogError));
    const std::string logPath = CurrentLogPath();
    const std::atomic<bool> running{true};
    CBinList(bin, "").ReduceBin(running, c.space);
    StopLogger();

    EXPECT_EQ(Remaining(bin), c.remaining);
    EXPECT_TRUE(Remaining(bigVolume).count("{big}") == 0);
    const std::string log = testing::ReadAll(logPath);
    EXPECT_NE(log.find("/alice/big ({big}"), std::string::npos) << log;
    EXPECT_NE(log.find("alone exceeds the bin's size limit"), std::string::npos) << log;
    ExpectConsistent();
  }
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

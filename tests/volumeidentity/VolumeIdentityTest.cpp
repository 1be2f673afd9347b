// Volume identity changes on real bins: after volumes are renamed, every
// catalogue, AlternateFileVolume setting and hosted folder follows, so every
// row leads to its stored copy again. Also when a folder of the new name
// exists, for a swap of two names, and when a run stopped or failed halfway
// and is run again.
#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>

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

const std::string kNewA = "Volume{0000a000-0000-4000-8000-0000000000a1}";
const std::string kNewB = "Volume{0000a000-0000-4000-8000-0000000000b1}";

// Writes kept versions into `volume`'s catalogue, stored on `storingVolume`,
// with their copies, and records that setting as the volume's own.
void Keep(const std::string& volume, const std::vector<std::string>& uniqueNames,
          const std::string& storingVolume) {
  testing::SetVolumeSetting(volume, "AlternateFileVolume", storingVolume);
  CBinList list(volume, storingVolume);
  ASSERT_EQ(list.GetAlternateFileVolume(), storingVolume);
  for (const std::string& uniqueName : uniqueNames) {
    ASSERT_TRUE(list.AddFile("/docs/", uniqueName, "f.txt",
                             static_cast<int64_t>(FileTimeFromUnixTime(std::time(nullptr), 0)), 4,
                             "/usr/bin/rm", "S-1-22-1-1000", "alice", "host", "Alice",
                             testing::kEveryoneReadSddl)
                    .ok());
    CBinListItem item;
    item.UniqueName = uniqueName;
    item.FileName = "f.txt";
    item.ParentFolder = "/docs/";
    item.VolumeName = storingVolume;
    const std::string path = *item.GetBinFilePath(volume);
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "copy";
  }
  ASSERT_TRUE(list.FlushToDatabase().ok());
}

// Gives volumes new names, as a replaced file system does: the raw views
// move, the bins keep their contents. Renames happen in order.
void RenameRawViews(const std::vector<std::pair<std::string, std::string>>& renames) {
  for (const auto& [from, to] : renames) {
    fs::rename(platform::RawViewPath(from), platform::RawViewPath(to));
  }
}

// Runs the change on the bin of every volume; true when all succeeded.
bool ChangeEverywhere(const std::vector<std::string>& volumes,
                      const std::vector<std::string>& oldNames,
                      const std::vector<std::string>& newNames) {
  bool all = true;
  for (const std::string& volume : volumes) {
    const Status changed = CBinList(volume, "").VolumeGUIDsChanged(oldNames, newNames);
    all = all && changed.ok();
  }
  return all;
}

std::string Consistency() {
  const testing::BinConsistency check = testing::CheckBinConsistency();
  return check.Clean() ? "clean" : check.ToString();
}

// A renaming scenario: the names given to the change, and B's final name and
// the final name of the volume B keeps its copies on.
struct Renaming {
  std::vector<std::string> from;
  std::vector<std::string> to;
  std::string finalB;
  std::string finalStoreOfB;
  // False where a new name is also an old name: a second run cannot tell
  // the change from a new one and applies it again.
  bool repeatable = true;
};

TEST(VolumeGUIDsChanged, EveryReferenceFollowsTheNewNames) {
  struct Case {
    const char* what;
    // Builds the bins of volumes a and b (made by the test) and renames them.
    std::function<Renaming(TestCatalogue& catalogue, const std::string& a, const std::string& b)>
        scenario;
  } cases[] = {
      {"A renamed while B's copies are on A",
       [](TestCatalogue&, const std::string& a, const std::string& b) {
         Keep(b, {"{b1}", "{b2}"}, a);
         RenameRawViews({{a, kNewA}});
         return Renaming{{a}, {kNewA}, b, kNewA};
       }},
      {"B renamed while A holds B's copies",
       [](TestCatalogue&, const std::string& a, const std::string& b) {
         Keep(b, {"{b1}", "{b2}"}, a);
         RenameRawViews({{b, kNewB}});
         return Renaming{{b}, {kNewB}, kNewB, a};
       }},
      {"both renamed, a name given in upper case",
       [](TestCatalogue&, const std::string& a, const std::string& b) {
         Keep(b, {"{b1}"}, a);
         Keep(a, {"{a1}"}, b);
         RenameRawViews({{a, kNewA}, {b, kNewB}});
         std::string upperA = a;
         std::transform(upperA.begin() + 7, upperA.end(), upperA.begin() + 7, ::toupper);
         return Renaming{{upperA, b}, {kNewA, kNewB}, kNewB, kNewA};
       }},
      {"a folder of the new name exists already: merged",
       [](TestCatalogue&, const std::string& a, const std::string& b) {
         Keep(b, {"{b1}", "{b2}"}, a);
         RenameRawViews({{b, kNewB}});
         // Copies kept under the new name before the change ran.
         Keep(kNewB, {"{b3}"}, a);
         return Renaming{{b}, {kNewB}, kNewB, a};
       }},
      {"a run stopped between its two folder steps",
       [](TestCatalogue&, const std::string& a, const std::string& b) {
         Keep(b, {"{b1}"}, a);
         RenameRawViews({{b, kNewB}});
         const fs::path bin = platform::RawViewPath(a) + "/$ZOV.Recycle.Bin";
         fs::rename(bin / b, bin / (kNewB + ".renaming"));
         return Renaming{{b}, {kNewB}, kNewB, a};
       }},
      {"A and B swap names while C hosts both and keeps its copies on A",
       [](TestCatalogue& catalogue, const std::string& a, const std::string& b) {
         const std::string c = catalogue.AddVolume();
         Keep(a, {"{a1}"}, c);
         Keep(b, {"{b1}"}, c);
         Keep(c, {"{c1}"}, a);
         RenameRawViews({{a, kNewA}, {b, a}, {kNewA, b}});
         // B is now called a; its copies stay on C.
         return Renaming{{a, b}, {b, a}, a, c, false};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestCatalogue catalogue;
    const std::string a = catalogue.Volume();
    const std::string b = catalogue.AddVolume();
    const Renaming renaming = c.scenario(catalogue, a, b);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(Consistency(), "clean") << "the scenario must leave references behind";

    std::vector<std::string> present;
    for (const auto& entry : fs::directory_iterator(platform::RawViewsFolder())) {
      present.push_back(entry.path().filename().string());
    }
    EXPECT_TRUE(ChangeEverywhere(present, renaming.from, renaming.to));
    EXPECT_EQ(Consistency(), "clean");
    EXPECT_EQ(testing::GetVolumeSetting(renaming.finalB, "AlternateFileVolume"),
              renaming.finalStoreOfB);

    // A second run with the same names changes nothing.
    if (!renaming.repeatable) continue;
    EXPECT_TRUE(ChangeEverywhere(present, renaming.from, renaming.to));
    EXPECT_EQ(Consistency(), "clean");
  }
}

TEST(VolumeGUIDsChanged, ACatalogueLockedDuringTheFirstRunConvergesOnTheNext) {
  TestCatalogue catalogue;
  const std::string a = catalogue.Volume();
  const std::string b = catalogue.AddVolume();
  Keep(b, {"{b1}", "{b2}"}, a);
  Keep(a, {"{a1}"}, b);
  RenameRawViews({{a, kNewA}, {b, kNewB}});
  const std::vector<std::string> from = {a, b};
  const std::vector<std::string> to = {kNewA, kNewB};

  {
    // Another connection holds B's catalogue for writing all through the
    // first run, which fails on B and succeeds on A.
    CBinList listB(kNewB, "");
    SQLite::Database holder(listB.GetDatabasePath(), SQLite::OPEN_READWRITE);
    holder.exec("BEGIN IMMEDIATE;");
    listB.SetBusyTimeout(50);
    const Status failed = listB.VolumeGUIDsChanged(from, to);
    EXPECT_FALSE(failed.ok());
    EXPECT_TRUE(CBinList(kNewA, "").VolumeGUIDsChanged(from, to).ok());
    holder.exec("ROLLBACK;");
  }
  EXPECT_NE(Consistency(), "clean") << "B's rows still name the old A";

  EXPECT_TRUE(ChangeEverywhere({kNewA, kNewB}, from, to));
  EXPECT_EQ(Consistency(), "clean");
}

TEST(VolumeGUIDsChanged, NamesThatAreNotVolumeNamesChangeNothing) {
  TestCatalogue catalogue;
  const std::string a = catalogue.Volume();
  const std::string b = catalogue.AddVolume();
  Keep(b, {"{b1}"}, a);
  const struct {
    std::vector<std::string> from;
    std::vector<std::string> to;
  } cases[] = {
      {{b}, {"x') OR ('1'='1"}},
      {{"x' OR '1'='1"}, {kNewB}},
      {{b}, {"../../outside"}},
      {{b, a}, {kNewB}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(CBinList(a, "").VolumeGUIDsChanged(c.from, c.to).ok());
    EXPECT_FALSE(CBinList(b, "").VolumeGUIDsChanged(c.from, c.to).ok());
  }
  EXPECT_EQ(Consistency(), "clean");
  EXPECT_EQ(testing::GetVolumeSetting(b, "AlternateFileVolume"), a);
}

}  // namespace
}  // namespace zov

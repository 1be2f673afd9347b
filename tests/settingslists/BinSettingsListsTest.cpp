/*
 * Tests the five settings lists CBinSettings keeps through the kLists table of read and write
 * callables, so most tests loop over every list. These are volume 0's included folders, excluded
 * folders, versioned types and excluded types, plus the machine-wide excluded types. The tests
 * cover creating and seeding each table on first read from the seed in the program folder. They
 * also cover whole replacement on write, refusing entries with a NUL, needing the bin folder,
 * trimming and qualifying folder entries, and merging excluded types. Gathering across enabled
 * volumes and concurrent first reads and writes are tested too. Stores are checked directly with
 * the fixture's RowsOf and TableExists.
 */
#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include <unistd.h>

#include "BinStore/BinSettings.h"
#include "platform/Text.h"
#include "tests/settingslists/SettingsListsFixture.h"

namespace zov::testing_lists {
namespace {

// One list as a test sees it: read unqualified, and set.
struct ListAccess {
  // Label used in SCOPED_TRACE.
  const char* what;
  // The SQLite table the list lives in, read directly with RowsOf to see what was stored.
  const char* table;
  // True when the list lives in platform::GlobalSettingsFile() rather than the volume's own store
  // in its bin folder.
  bool global;
  // The folder and type getters are called with false, so entries come back as stored after
  // trimming, without the volume root in front.
  std::function<Status(CBinSettings&, const CVolumes::CVolume&, Entries&)> read;
  // Setters take the volume's path, not the volume object, so a list is written without having to
  // be read back.
  std::function<Status(CBinSettings&, const CVolumes::CVolume&, const Entries&)> write;
};

// The order is relied on: FirstReadsCreateAndSeedEachList refers to lists by index, and its check
// "c.list < 3" picks the first three.
const ListAccess kLists[] = {
    {"included folders", "IncludedFolders", false,
     [](CBinSettings& s, const CVolumes::CVolume& v, Entries& l) { return s.GetIncludedFolders(v, l, false); },
     [](CBinSettings& s, const CVolumes::CVolume& v, const Entries& l) {
       return s.SetIncludedFolders(v.VolumePath, l);
     }},
    {"excluded folders", "ExcludedFolders", false,
     [](CBinSettings& s, const CVolumes::CVolume& v, Entries& l) { return s.GetExcludedFolders(v, l, false); },
     [](CBinSettings& s, const CVolumes::CVolume& v, const Entries& l) {
       return s.SetExcludedFolders(v.VolumePath, l);
     }},
    {"versioned types", "IncludedVersionFileTypes", false,
     [](CBinSettings& s, const CVolumes::CVolume& v, Entries& l) {
       return s.GetIncludedVersionFileTypes(v, l, false);
     },
     [](CBinSettings& s, const CVolumes::CVolume& v, const Entries& l) {
       return s.SetIncludedVersionFileTypes(v.VolumePath, l);
     }},
    {"volume's excluded types", "ExcludedFileTypes", false,
     [](CBinSettings& s, const CVolumes::CVolume& v, Entries& l) {
       return s.GetVolumeExcludedFileTypes(v.VolumePath, l);
     },
     [](CBinSettings& s, const CVolumes::CVolume& v, const Entries& l) {
       return s.SetVolumeExcludedFileTypes(v.VolumePath, l);
     }},
    {"machine-wide excluded types", "ExcludedFileTypes", true,
     [](CBinSettings& s, const CVolumes::CVolume&, Entries& l) { return s.GetGlobalExcludedFileTypes(l); },
     [](CBinSettings& s, const CVolumes::CVolume&, const Entries& l) {
       return s.SetGlobalExcludedFileTypes(l);
     }},
};

// The global kBinsOnAuto value decides what a first read leaves in some lists. With it off, the
// included folders are seeded and then emptied. With it on, the volume's excluded types are
// created empty. The remaining lists are seeded either way.
TEST_F(SettingsListsTest, FirstReadsCreateAndSeedEachList) {
  struct Case {
    size_t list;
    bool binsOnAuto;
    Entries expected;
  };
  const Case cases[] = {
      {0, true, {"seed-in-1", "seed-in-2"}},
      {0, false, {}},  // seeded, then emptied
      {1, true, {"seed-out-1", "seed-out-2"}},
      {1, false, {"seed-out-1", "seed-out-2"}},
      {2, false, {"*.seedv1", "*.seedv2"}},
      {3, true, {}},  // created empty
      {4, false, {"*.seedx1", "*.seedx2"}},
  };
  for (const Case& c : cases) {
    const ListAccess& list = kLists[c.list];
    SCOPED_TRACE(std::string(list.what) + (c.binsOnAuto ? ", bins on" : ", bins off"));
    // Removing both stores makes each case a true first read of its list.
    fs::remove(VolumeStore(Volume(0)));
    fs::remove(platform::GlobalSettingsFile());
    CBinSettings settings;
    // The same CBinSettings object both sets kBinsOnAuto and reads the list, so the value is in
    // place before the table is created.
    ASSERT_TRUE(settings.SetGlobalValue(kBinsOnAuto, c.binsOnAuto ? "true" : "false").ok());
    // The second read must match the first, which shows the table is kept as made and is not
    // seeded again.
    for (int read = 0; read < 2; ++read) {  // the second read finds the table
      // The "kept" entry shows whether a read appends to the caller's vector or replaces its
      // contents.
      Entries entries{"kept"};
      Status status = list.read(settings, Volume(0), entries);
      ASSERT_TRUE(status.ok()) << status.ToString();
      Entries expected = c.expected;
      // The two whole-list reads empty the list first; the others append.
      if (c.list < 3) expected.insert(expected.begin(), "kept");
      EXPECT_EQ(entries, expected);
    }
  }
}

TEST_F(SettingsListsTest, TheBuiltSeedGivesTheShippedDefaults) {
  // The test program lies in the build's program folder, beside the built
  // "Defaults.cfg".
  unsetenv("ZOV_PROGRAM_DIR");
  CBinSettings settings;
  // HostFolder is where the settings object looks for the seed once ZOV_PROGRAM_DIR is unset.
  ASSERT_TRUE(fs::exists(settings.HostFolder + "/Defaults.cfg")) << settings.HostFolder;
  Entries included, excluded, versioned, types;
  ASSERT_TRUE(settings.GetIncludedFolders(Volume(0), included, false).ok());
  ASSERT_TRUE(settings.GetExcludedFolders(Volume(0), excluded, false).ok());
  ASSERT_TRUE(settings.GetIncludedVersionFileTypes(Volume(0), versioned, false).ok());
  ASSERT_TRUE(settings.GetGlobalExcludedFileTypes(types).ok());
  // The included folders must be exactly "*". The other lists are only checked for one known entry
  // each.
  EXPECT_EQ(included, Entries{"*"});
  EXPECT_NE(std::find(excluded.begin(), excluded.end(), "*/.cache/*"), excluded.end());
  EXPECT_NE(std::find(versioned.begin(), versioned.end(), "*.txt"), versioned.end());
  EXPECT_NE(std::find(types.begin(), types.end(), "*.tmp"), types.end());
}

TEST_F(SettingsListsTest, AMissingSeedLeavesNoTableAndIsTriedAgain) {
  // The fixture wrote the seed; deleting it makes every first read find no source.
  fs::remove(SeedPath());
  CBinSettings settings;
  Entries entries;
  EXPECT_FALSE(settings.GetIncludedFolders(Volume(0), entries, false).ok());
  EXPECT_FALSE(settings.GetGlobalExcludedFileTypes(entries).ok());
  // Failed reads leave the caller's vector untouched, here still empty.
  EXPECT_TRUE(entries.empty());
  EXPECT_FALSE(fs::exists(SeedPath())) << "the attach made an empty seed";
  // No table is left behind after a failed seeding, so a later read tries seeding again.
  EXPECT_FALSE(TableExists(VolumeStore(Volume(0)), "IncludedFolders"));
  EXPECT_FALSE(TableExists(platform::GlobalSettingsFile(), "ExcludedFileTypes"));
  // Nothing can be set into a list that does not exist yet.
  EXPECT_EQ(settings.SetIncludedFolders(Volume(0).VolumePath, {"x"}).code(), win32::kNotFound);

  // The seed is restored under the same CBinSettings object, so no earlier failure may be
  // remembered.
  WriteSeed(SeedPath());
  ASSERT_TRUE(settings.GetIncludedFolders(Volume(0), entries, false).ok());
  EXPECT_EQ(entries, (Entries{"seed-in-1", "seed-in-2"}));
  ASSERT_TRUE(settings.GetGlobalExcludedFileTypes(entries).ok());
  EXPECT_EQ(entries, (Entries{"*.seedx1", "*.seedx2"}));
}

TEST_F(SettingsListsTest, ListsAreReplacedWholeAndStoredAsGiven) {
  // Edge slashes, the ';' separator, a quote, a case-only repeat and an empty string must all be
  // stored verbatim, in the same order and without removing repeats.
  const Entries given{"/a/", "b;c", "it's", "B;C", ""};
  for (const ListAccess& list : kLists) {
    SCOPED_TRACE(list.what);
    CBinSettings settings;
    Entries entries;
    // The read creates the table first; writing a list that does not exist yet fails with not
    // found.
    ASSERT_TRUE(list.read(settings, Volume(0), entries).ok());
    ASSERT_TRUE(list.write(settings, Volume(0), given).ok());
    const std::string store = list.global ? platform::GlobalSettingsFile() : VolumeStore(Volume(0));
    EXPECT_EQ(RowsOf(store, list.table), given);
    // Writing an empty list empties the table rather than leaving the old rows.
    ASSERT_TRUE(list.write(settings, Volume(0), {}).ok());
    EXPECT_TRUE(RowsOf(store, list.table).empty());
  }
  // The other volume's lists are its own.
  CBinSettings settings;
  Entries other;
  ASSERT_TRUE(settings.GetExcludedFolders(Volume(1), other, false).ok());
  // Volume B's list is still its own seed, trimmed on read ("/seed-out-1" reads as "seed-out-1"),
  // and untouched by writes to volume A.
  EXPECT_EQ(other, (Entries{"seed-out-1", "seed-out-2"}));
}

// A NUL would cut an entry, and every later one, out of the filter host's
// list: an entry holding one never enters a list, neither through a setting
// nor from the seed.
TEST_F(SettingsListsTest, AnEntryHoldingANulIsRefusedWhereItEnters) {
  // The NUL sits in the middle entry, so this checks the whole write, not just a prefix.
  const Entries withNul{"a", std::string("b\0c", 3), "d"};
  for (const ListAccess& list : kLists) {
    SCOPED_TRACE(list.what);
    CBinSettings settings;
    Entries entries;
    ASSERT_TRUE(list.read(settings, Volume(0), entries).ok());
    ASSERT_TRUE(list.write(settings, Volume(0), {"kept"}).ok());
    // The whole write is refused, so neither "a" nor "d" replaces the stored "kept".
    EXPECT_EQ(list.write(settings, Volume(0), withNul).code(), win32::kInvalidParameter);
    const std::string store = list.global ? platform::GlobalSettingsFile() : VolumeStore(Volume(0));
    EXPECT_EQ(RowsOf(store, list.table), Entries{"kept"});
  }

  // The seed's entries with a NUL are left out; the others are taken.
  {
    // Each of these tables in the seed gets one extra row holding a NUL. IncludedFolders is left
    // alone.
    SQLite::Database seed(SeedPath(), SQLite::OPEN_READWRITE);
    for (const char* table : {"ExcludedFolders", "IncludedVersionFileTypes", "ExcludedFileTypes"}) {
      SQLite::Statement insert(seed, std::string("INSERT INTO ") + table + " VALUES (?1)");
      const std::string entry("cut\0rest", 8);
      insert.bind(1, entry);  // text, NUL and all
      insert.exec();
    }
  }
  // Volume B's lists have not been read in this test, so they are seeded fresh; the global store
  // is removed so its list is seeded fresh too.
  std::filesystem::remove(platform::GlobalSettingsFile());  // its list is seeded again
  CBinSettings settings;
  Entries excludedFolders, versioned, excludedTypes;
  ASSERT_TRUE(settings.GetExcludedFolders(Volume(1), excludedFolders, false).ok());
  ASSERT_TRUE(settings.GetIncludedVersionFileTypes(Volume(1), versioned, false).ok());
  ASSERT_TRUE(settings.GetGlobalExcludedFileTypes(excludedTypes).ok());
  EXPECT_EQ(excludedFolders, (Entries{"seed-out-1", "seed-out-2"}));
  EXPECT_EQ(versioned, (Entries{"*.seedv1", "*.seedv2"}));
  EXPECT_EQ(excludedTypes, (Entries{"*.seedx1", "*.seedx2"}));
}

TEST_F(SettingsListsTest, WithoutABinFolderNothingIsReadOrCreated) {
  // Only volume 0's bin folder is removed; the machine-wide list does not depend on it and is
  // skipped below.
  fs::remove_all(BinFolder(Volume(0)));
  CBinSettings settings;
  for (const ListAccess& list : kLists) {
    if (list.global) continue;
    SCOPED_TRACE(list.what);
    Entries entries;
    EXPECT_FALSE(list.read(settings, Volume(0), entries).ok());
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(list.write(settings, Volume(0), {"x"}).ok());
  }
  // Neither reads nor writes recreate the bin folder.
  EXPECT_FALSE(fs::exists(BinFolder(Volume(0))));
}

TEST_F(SettingsListsTest, FolderEntriesAreTrimmedAndQualified) {
  struct Case {
    std::string stored;
    std::string read;
    std::string qualified;  // before escaping
  };
  // One edge '/' is taken from each end on read ("//a//" reads "/a/"). The qualified form is the
  // root, then '/', then the read value, so "/" reads "" and qualifies to root + "/".
  const Case cases[] = {
      {"/Documents/", "Documents", "/Documents"},
      {"/", "", "/"},
      {"//a//", "/a/", "//a/"},
      {"*/.cache/*", "*/.cache/*", "/*/.cache/*"},
      {"x;y\\z", "x;y\\z", "/x;y\\z"},
  };
  CBinSettings settings;
  Entries unused;
  // The read creates the table so the set below can succeed.
  ASSERT_TRUE(settings.GetExcludedFolders(Volume(0), unused, false).ok());
  Entries stored;
  for (const Case& c : cases) stored.push_back(c.stored);
  ASSERT_TRUE(settings.SetExcludedFolders(Volume(0).VolumePath, stored).ok());
  Entries read, qualified;
  ASSERT_TRUE(settings.GetExcludedFolders(Volume(0), read, false).ok());
  ASSERT_TRUE(settings.GetExcludedFolders(Volume(0), qualified, true).ok());
  ASSERT_EQ(read.size(), std::size(cases));
  ASSERT_EQ(qualified.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].stored);
    EXPECT_EQ(read[i], cases[i].read);
    const std::string pattern = roots_[0] + cases[i].qualified;
    // Qualified entries come back with ';' escaped, so "x;y\\z" can sit in a ';'-separated list.
    EXPECT_EQ(qualified[i], platform::EscapeSeparators(pattern, ";"));
    // As one piece of a ';'-separated list, it reads back as itself.
    std::vector<std::string> pieces = platform::SplitAtSeparators(qualified[i] + ";", ";");
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(platform::UnescapeSeparators(pieces[0]), pattern);
  }
  // Types are not trimmed, but are qualified.
  ASSERT_TRUE(settings.GetIncludedVersionFileTypes(Volume(0), unused, false).ok());
  ASSERT_TRUE(settings.SetIncludedVersionFileTypes(Volume(0).VolumePath, {"/*.docx/"}).ok());
  Entries types;
  ASSERT_TRUE(settings.GetIncludedVersionFileTypes(Volume(0), types, false).ok());
  // Both reads append to the same vector, so it ends up with the unqualified form followed by the
  // qualified one.
  ASSERT_TRUE(settings.GetIncludedVersionFileTypes(Volume(0), types, true).ok());
  EXPECT_EQ(types, (Entries{"/*.docx/", roots_[0] + "//*.docx/"}));
}

TEST_F(SettingsListsTest, ExcludedTypesForTheIntakeMergeWithoutRepeats) {
  struct Case {
    const char* what;
    Entries global;
    Entries own;
    Entries expected;
  };
  // The machine-wide types come first, then the volume's own. Repeats are dropped regardless of
  // case, beyond ASCII as well, so "*.ärger" is dropped because "*.ÄRGER" is present. A repeat
  // within the volume's own list ("*.bak") is also dropped.
  const Case cases[] = {
      {"own types in other case", {"*.tmp", "*.log"}, {"*.TMP", "*.bak", "*.bak"}, {"*.tmp", "*.log", "*.bak"}},
      {"no machine-wide types", {}, {"*.a", "*.b", "*.c"}, {"*.a", "*.b", "*.c"}},
      {"beyond ASCII", {"*.ÄRGER"}, {"*.ärger", "*.öl"}, {"*.ÄRGER", "*.öl"}},
  };
  CBinSettings settings;
  Entries unused;
  ASSERT_TRUE(settings.GetGlobalExcludedFileTypes(unused).ok());
  ASSERT_TRUE(settings.GetVolumeExcludedFileTypes(Volume(0).VolumePath, unused).ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(settings.SetGlobalExcludedFileTypes(c.global).ok());
    ASSERT_TRUE(settings.SetVolumeExcludedFileTypes(Volume(0).VolumePath, c.own).ok());
    // The expected results lack "dropped", so the merged read replaces the vector's contents.
    Entries merged{"dropped"};
    settings.GetExcludedFileTypes(Volume(0).VolumePath, merged);
    EXPECT_EQ(merged, c.expected);
  }
}

TEST_F(SettingsListsTest, GatheringTakesEnabledVolumesInOrder) {
  // Gathering creates root-owned bin folders, so the test is skipped without root.
  if (geteuid() != 0) GTEST_SKIP() << "gathering makes root's bin folders, which needs root";
  CBinSettings settings;
  Entries unused;
  // Each volume's two folder lists are read once so their tables exist before being set.
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(settings.GetExcludedFolders(Volume(i), unused, false).ok());
    ASSERT_TRUE(settings.GetIncludedFolders(Volume(i), unused, false).ok());
  }
  // A's entries hold the list separator; B's follow them whole.
  ASSERT_TRUE(settings.SetExcludedFolders(Volume(0).VolumePath, {"a;*", "end;"}).ok());
  ASSERT_TRUE(settings.SetExcludedFolders(Volume(1).VolumePath, {"b"}).ok());
  ASSERT_TRUE(settings.SetIncludedFolders(Volume(0).VolumePath, {"in-a"}).ok());
  ASSERT_TRUE(settings.SetIncludedFolders(Volume(1).VolumePath, {"in-b"}).ok());

  Entries excluded;
  settings.GetAllExcludedFolders(excluded);
  std::string text;
  // The gathered entries are rebuilt as the filter host would receive them: joined with ';',
  // split, cut at the first empty piece, then unescaped.
  for (const std::string& pattern : excluded) text += pattern + ";";
  std::vector<std::string> patterns;
  for (const std::string& piece : platform::SplitAtSeparators(text, ";")) {
    if (piece.empty()) break;  // the filter host's list ends at an empty pattern
    patterns.push_back(platform::UnescapeSeparators(piece));
  }
  // Volume A's entries come before B's, each with its root in front, and the ';' inside A's
  // entries survives the round trip.
  EXPECT_EQ(patterns, (Entries{roots_[0] + "/a;*", roots_[0] + "/end;", roots_[1] + "/b"}));

  // Disabling volume A removes it from every gathered list.
  ASSERT_TRUE(settings.SetBinEnabled(Volume(0).VolumePath, false).ok());
  Entries included;
  settings.GetAllIncludedFolders(included);
  EXPECT_EQ(included, Entries{roots_[1] + "/in-b"});
  settings.GetAllExcludedFolders(excluded);
  EXPECT_EQ(excluded, Entries{roots_[1] + "/b"});
  Entries versioned{"dropped"};
  settings.GetAllIncludedVersionFileTypes(versioned);
  // The vector starting with "dropped" shows the gathered read replaces its contents. B's
  // versioned types are still its seeded rows.
  EXPECT_EQ(versioned, (Entries{roots_[1] + "/*.seedv1", roots_[1] + "/*.seedv2"}));
  // The disabled volume still got its bin folders.
  EXPECT_TRUE(fs::is_directory(Volume(0).VolumePath + kTempBinFolderName));
}

// Four threads, each with its own CBinSettings, read an unseeded list at once.
TEST_F(SettingsListsTest, FirstReadsAtOnceSeedOnce) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      CBinSettings settings;
      Entries entries;
      if (!settings.GetIncludedVersionFileTypes(Volume(0), entries, false).ok()) ++failures;
      // Each thread must see the seed exactly, with no thread getting an empty or doubled list.
      if (entries != Entries{"*.seedv1", "*.seedv2"}) ++failures;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // Exactly two stored rows show that the table was seeded only once.
  EXPECT_EQ(RowsOf(VolumeStore(Volume(0)), "IncludedVersionFileTypes"), (Entries{"*.seedv1", "*.seedv2"}));
}

TEST_F(SettingsListsTest, ReadersSeeAWholeListOnly) {
  CBinSettings settings;
  Entries unused;
  // The table is created before the writer starts, so every later read should find it.
  ASSERT_TRUE(settings.GetExcludedFolders(Volume(0), unused, false).ok());
  const Entries small{"one"};
  // The two sizes alternate, so a torn read would show some other count.
  const Entries large(100, "many");
  std::atomic<bool> done{false};
  std::thread writer([&] {
    CBinSettings own;
    // What is checked is that no read sees half a list, not each write.
    for (int i = 0; i < 40; ++i) {
      (void)own.SetExcludedFolders(Volume(0).VolumePath, i % 2 ? small : large);
    }
    done = true;
  });
  int reads = 0, torn = 0;
  while (!done) {
    Entries entries;
    // Failed reads are skipped, not counted as torn.
    if (!settings.GetExcludedFolders(Volume(0), entries, false).ok()) continue;
    ++reads;
    // A size of 2 is the seed, which a read can still see before the writer's first set lands.
    if (entries.size() != 1 && entries.size() != 100 && entries.size() != 2) ++torn;
  }
  writer.join();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}

}  // namespace
}  // namespace zov::testing_lists

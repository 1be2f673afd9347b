/*
 * Tests GetVolumeSettingsXml and SetVolumeSettingsXml, which give a volume's settings as XML text
 * and apply such a text back to the volume store and the global store. Texts are parsed with
 * CSettingsXML or edited as strings with Replaced. Stores are compared either row by row with Dump
 * or byte for byte with Bytes and Stores. The cases cover an unchanged text, out-of-range stored
 * values, a changed text, a set of refused texts, a volume without a bin folder, an unreadable
 * store, and which volumes are offered as bin locations.
 */
#include "BinStore/SettingsExchange.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "BinStore/BinLimits.h"
#include "BinStore/BinSettings.h"
#include "Common/SettingsXML.h"
#include "tests/settingslists/SettingsListsFixture.h"

namespace zov::testing_lists {
namespace {

// Reads the whole file as bytes, so any change to a store, even one not seen in its rows, shows
// up.
std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every table's rows, in stored order, as one text.
std::string Dump(const std::string& store) {
  std::ostringstream out;
  SQLite::Database db(store, SQLite::OPEN_READONLY);
  // Tables are taken in name order, so the dump does not depend on the order in which they were
  // created.
  SQLite::Statement tables(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
  while (tables.executeStep()) {
    const std::string table = tables.getColumn(0).getString();
    out << "[" << table << "]\n";
    // The table name is bracket-quoted as an SQLite identifier.
    SQLite::Statement rows(db, "SELECT * FROM [" + table + "] ORDER BY rowid");
    while (rows.executeStep()) {
      // Every column is followed by '|', giving rows such as "BinSizeLimit_Type|total|". The
      // patterns passed to Replaced depend on this form.
      for (int i = 0; i < rows.getColumnCount(); ++i) out << rows.getColumn(i).getString() << "|";
      out << "\n";
    }
  }
  return out.str();
}

// Replaces the first `from` in `text`; the case fails when it is absent.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  // EXPECT, not ASSERT: when the pattern is missing, the failure is recorded and the text is
  // returned unchanged.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class SettingsExchangeTest : public SettingsListsTest {
 protected:
  std::string GetText(size_t volume) {
    Result<std::string> text = GetVolumeSettingsXml(Volume(volume));
    EXPECT_TRUE(text.ok()) << text.status().ToString();
    // On failure the empty string is returned, so the test carries on and fails at its own checks.
    return text.ok() ? *text : std::string();
  }
  std::string Stores() {
    // Both stores are joined behind a separator, so a change in either one makes the comparison
    // fail.
    return Bytes(VolumeStore(Volume(0))) + "\n--\n" + Bytes(platform::GlobalSettingsFile());
  }
};

TEST_F(SettingsExchangeTest, AnUnchangedTextLeavesTheStoresAsTheyWere) {
  CBinSettings settings;
  Entries unused;
  // The read creates the table, so the set that follows it can succeed.
  ASSERT_TRUE(settings.GetExcludedFolders(Volume(0), unused, false).ok());
  ASSERT_TRUE(settings.SetExcludedFolders(Volume(0).VolumePath, {"/edge/", "x;y"}).ok());
  // The type is stored in lower case; the text must show it as "Total".
  ASSERT_TRUE(settings.SetVolumeValue(Volume(0).GetGuidName(), kBinSizeLimit_Type, "total").ok());

  const std::string text = GetText(0);
  CSettingsXML sent;
  ASSERT_TRUE(sent.LoadFromXml(text).ok());
  EXPECT_TRUE(sent.BinEnabled);
  EXPECT_EQ(sent.BinSizeLimit_Type, "Total");
  // None of these limits were set, so the values shown come from ReadBinLimits' defaults.
  EXPECT_EQ(sent.BinSizeLimit_MaxVersions, 100);
  EXPECT_EQ(sent.BinSizeLimit_MaxDaysOld, 365);
  EXPECT_EQ(sent.BinSizeLimit_PercentTotal, 10);
  EXPECT_EQ(sent.BinSizeLimit_PercentFree, 80);
  // Excluded folders appear in the text trimmed, and the ';' inside "x;y" is left as is.
  EXPECT_EQ(sent.ExcludedFolders, (Entries{"edge", "x;y"}));
  EXPECT_EQ(sent.IncludedFolders, (Entries{"seed-in-1", "seed-in-2"}));
  EXPECT_EQ(sent.ExcludedFileTypesGlobal, (Entries{"*.seedx1", "*.seedx2"}));
  // Every present volume is a candidate, this one included.
  EXPECT_EQ(sent.VolumeGUIDs, (Entries{Volume(0).GetGuidName(), Volume(1).GetGuidName()}));
  EXPECT_EQ(sent.VolumeDisplayNames, (Entries{Volume(0).GetDisplayName(""), Volume(1).GetDisplayName("")}));

  const std::string volumeBefore = Dump(VolumeStore(Volume(0)));
  const std::string globalBefore = Dump(platform::GlobalSettingsFile());
  // The text is applied exactly as it was produced, with no edits.
  Status applied = SetVolumeSettingsXml(Volume(0), text);
  ASSERT_TRUE(applied.ok()) << applied.ToString();
  EXPECT_EQ(Dump(platform::GlobalSettingsFile()), globalBefore);
  // Folder entries lose their edge '/' once, the type is written as sent,
  // and the absent storage volume is stored as the volume's own bin ("").
  std::string expected = Replaced(volumeBefore, "/edge/|", "edge|");
  expected = Replaced(expected, "/seed-in-1/|", "seed-in-1|");
  expected = Replaced(expected, "BinSizeLimit_Type|total|", "BinSizeLimit_Type|Total|");
  expected = Replaced(expected, "BinSizeLimit_PercentFree|80|\n",
                      "BinSizeLimit_PercentFree|80|\nAlternateFileVolume||\n");
  EXPECT_EQ(Dump(VolumeStore(Volume(0))), expected);
  // After the normalization, exporting again gives the same text as before.
  EXPECT_EQ(GetText(0), text);
}

// A store can hold values the exchange refuses (written by hand or by an
// older version); the text shows what the reduction applies instead.
TEST_F(SettingsExchangeTest, StoredValuesOutOfRangeShowAsTheLimitsApplied) {
  CBinSettings settings;
  const std::string guidName = Volume(0).GetGuidName();
  // "0", "250", "0" and "x" are out of range or not numbers, yet SetVolumeValue still stores them.
  ASSERT_TRUE(settings.SetVolumeValue(guidName, kBinSizeLimit_PercentFree, "0").ok());
  ASSERT_TRUE(settings.SetVolumeValue(guidName, kBinSizeLimit_PercentTotal, "250").ok());
  ASSERT_TRUE(settings.SetVolumeValue(guidName, kBinSizeLimit_MaxVersions, "0").ok());
  ASSERT_TRUE(settings.SetVolumeValue(guidName, kBinSizeLimit_MaxDaysOld, "x").ok());

  // ReadBinLimits gives the values actually applied, which the text must show instead of the
  // stored ones.
  const BinLimits applied = ReadBinLimits(guidName);
  CSettingsXML shown;
  ASSERT_TRUE(shown.LoadFromXml(GetText(0)).ok());
  EXPECT_EQ(shown.BinSizeLimit_PercentFree, applied.percentFree);
  // A free percent of 0 is shown as the default free percent.
  EXPECT_EQ(shown.BinSizeLimit_PercentFree, kDefaultPercentFree);
  EXPECT_EQ(shown.BinSizeLimit_PercentTotal, applied.percentTotal);
  EXPECT_EQ(shown.BinSizeLimit_MaxVersions, applied.maxVersions);
  EXPECT_EQ(shown.BinSizeLimit_MaxDaysOld, applied.maxDaysOld);
  // What is shown is accepted back.
  EXPECT_TRUE(SetVolumeSettingsXml(Volume(0), GetText(0)).ok());
}

TEST_F(SettingsExchangeTest, AChangedTextIsStored) {
  // Volume B's name in upper case, to show the location is matched regardless of case.
  const std::string upperB = [this] {
    std::string name = Volume(1).GetGuidName();
    std::transform(name.begin(), name.end(), name.begin(), ::toupper);
    return name;
  }();
  std::string text = GetText(0);
  text = Replaced(text, "<BinEnabled>true</BinEnabled>", "<BinEnabled>false</BinEnabled>");
  text = Replaced(text, "<BinLocationVolume></BinLocationVolume>",
                  "<BinLocationVolume>" + upperB + "</BinLocationVolume>");
  // The limit type is also accepted regardless of case: "FREE" makes IsSizeLimitTotal false.
  text = Replaced(text, "<BinSizeLimit_Type>Total</BinSizeLimit_Type>", "<BinSizeLimit_Type>FREE</BinSizeLimit_Type>");
  text = Replaced(text, "<BinSizeLimit_MaxVersions>100<", "<BinSizeLimit_MaxVersions>3<");
  // One type is added to the front of the machine-wide list.
  text = Replaced(text, "<ExcludedFileTypesGlobal>", "<ExcludedFileTypesGlobal><FileType>*.new</FileType>");
  // Removing the element drops "seed-in-1" from the included folders.
  text = Replaced(text, "<Path>seed-in-1</Path>", "");
  ASSERT_TRUE(SetVolumeSettingsXml(Volume(0), text).ok());

  CBinSettings settings;
  EXPECT_FALSE(settings.IsBinEnabled(Volume(0).VolumePath));
  EXPECT_FALSE(settings.IsSizeLimitTotal(Volume(0).VolumePath));
  // The location is stored in the form GetGuidName gives, not in the upper case that was sent.
  EXPECT_EQ(settings.GetAlternateFileVolume(Volume(0).GetGuidName()), Volume(1).GetGuidName());
  CSettingsXML sent;
  ASSERT_TRUE(sent.LoadFromXml(GetText(0)).ok());
  EXPECT_EQ(sent.BinLocationVolume_DisplayName, Volume(1).GetDisplayName(""));
  EXPECT_EQ(sent.BinSizeLimit_MaxVersions, 3);
  EXPECT_EQ(sent.IncludedFolders, Entries{"seed-in-2"});
  // The added type comes first, ahead of the seeded ones.
  EXPECT_EQ(sent.ExcludedFileTypesGlobal, (Entries{"*.new", "*.seedx1", "*.seedx2"}));
  // The machine-wide types are the other volume's too.
  Entries other;
  // The machine-wide list lives in the global store, so volume B's merged types start with the new
  // entry too.
  settings.GetExcludedFileTypes(Volume(1).VolumePath, other);
  EXPECT_EQ(other.front(), "*.new");
}

TEST_F(SettingsExchangeTest, RefusedTextsStoreNothing) {
  const std::string good = GetText(0);
  const std::string own = Volume(0).GetGuidName();
  const std::string location = "<BinLocationVolume></BinLocationVolume>";
  const std::string versions = "<BinSizeLimit_MaxVersions>100</BinSizeLimit_MaxVersions>";
  struct Case {
    const char* what;
    std::string text;
    uint32_t code;
  };
  // Text that is broken, incomplete, out of range or uses an entity gives kInvalidData. A location
  // that is a path, unknown, the volume itself, or a name with a trailing '/' gives
  // kInvalidParameter.
  const Case cases[] = {
      {"truncated", good.substr(0, good.size() / 2), win32::kInvalidData},
      {"empty", "", win32::kInvalidData},
      {"no versions", Replaced(good, versions, ""), win32::kInvalidData},
      {"empty versions", Replaced(good, versions, "<BinSizeLimit_MaxVersions></BinSizeLimit_MaxVersions>"),
       win32::kInvalidData},
      {"no bin switch", Replaced(good, "<BinEnabled>true</BinEnabled>", ""), win32::kInvalidData},
      {"negative versions", Replaced(good, versions, "<BinSizeLimit_MaxVersions>-1</BinSizeLimit_MaxVersions>"),
       win32::kInvalidData},
      {"no versions kept", Replaced(good, versions, "<BinSizeLimit_MaxVersions>0</BinSizeLimit_MaxVersions>"),
       win32::kInvalidData},
      {"no days kept", Replaced(good, "<BinSizeLimit_MaxDaysOld>365<", "<BinSizeLimit_MaxDaysOld>0<"),
       win32::kInvalidData},
      {"percent above 100", Replaced(good, "<BinSizeLimit_PercentTotal>10<", "<BinSizeLimit_PercentTotal>101<"),
       win32::kInvalidData},
      {"negative free percent", Replaced(good, "<BinSizeLimit_PercentFree>80<", "<BinSizeLimit_PercentFree>-1<"),
       win32::kInvalidData},
      {"no free percent", Replaced(good, "<BinSizeLimit_PercentFree>80<", "<BinSizeLimit_PercentFree>0<"),
       win32::kInvalidData},
      {"no total percent", Replaced(good, "<BinSizeLimit_PercentTotal>10<", "<BinSizeLimit_PercentTotal>0<"),
       win32::kInvalidData},
      {"unknown type", Replaced(good, ">Total<", ">Bogus<"), win32::kInvalidData},
      {"entity", "<!DOCTYPE Salvora [<!ENTITY e \"x\">]>" + Replaced(good, "<Path>seed-in-1", "<Path>&e;"),
       win32::kInvalidData},
      {"location path", Replaced(good, location, "<BinLocationVolume>Volume{x}/../../etc</BinLocationVolume>"),
       win32::kInvalidParameter},
      {"location unknown",
       Replaced(good, location,
                "<BinLocationVolume>Volume{00000000-0000-0000-0000-000000000000}</BinLocationVolume>"),
       win32::kInvalidParameter},
      {"location itself", Replaced(good, location, "<BinLocationVolume>" + own + "</BinLocationVolume>"),
       win32::kInvalidParameter},
      {"location with a trailing slash",
       Replaced(good, location, "<BinLocationVolume>" + Volume(1).GetGuidName() + "/</BinLocationVolume>"),
       win32::kInvalidParameter},
  };
  // The stores are captured once, so a refused case must not write any part of its text either.
  const std::string before = Stores();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SetVolumeSettingsXml(Volume(0), c.text).code(), c.code);
    EXPECT_EQ(Stores(), before);
  }
}

TEST_F(SettingsExchangeTest, AVolumeWithoutABinFolderTakesNothing) {
  // The text also changes the machine-wide types, which live outside the removed folder.
  const std::string text = Replaced(GetText(0), "<ExcludedFileTypesGlobal>",
                                    "<ExcludedFileTypesGlobal><FileType>*.new</FileType>");
  fs::remove_all(BinFolder(Volume(0)));
  const std::string global = Bytes(platform::GlobalSettingsFile());
  // Refused with path not found; the global store stays byte-identical, so nothing in the text is
  // applied.
  EXPECT_EQ(SetVolumeSettingsXml(Volume(0), text).code(), win32::kPathNotFound);
  EXPECT_EQ(Bytes(platform::GlobalSettingsFile()), global);
  EXPECT_FALSE(fs::exists(BinFolder(Volume(0))));
}

TEST_F(SettingsExchangeTest, AFailedWriteIsAnswered) {
  const std::string text = GetText(0);
  // The text is taken first; the store is then overwritten with 4096 bytes that are not an SQLite
  // database.
  std::ofstream(VolumeStore(Volume(0)), std::ios::trunc) << std::string(4096, 'x');
  EXPECT_EQ(SetVolumeSettingsXml(Volume(0), text).code(), win32::kWriteFault);
}

TEST_F(SettingsExchangeTest, OnlyPresentVolumesAreCandidates) {
  // A third root, C, is registered while its folder exists and removed afterwards, so it is known
  // but no longer present.
  const std::string absent = top_ + "/roots/C";
  fs::create_directories(absent);
  ASSERT_TRUE(platform::RegisterCoveredRoot(absent).ok());
  CVolumes withC;
  withC.Enumerate();
  ASSERT_EQ(withC.Volumes.size(), 3u);
  // Index 2 is taken as C, after the fixture's A and B.
  const std::string absentGuid = withC.Volumes[2]->GetGuidName();
  fs::remove_all(absent);
  CBinSettings settings;
  // Volume A's bin location is set to the absent volume.
  ASSERT_TRUE(settings.SetVolumeValue(Volume(0).GetGuidName(), kAlternateFileVolume, absentGuid).ok());

  CSettingsXML sent;
  ASSERT_TRUE(sent.LoadFromXml(GetText(0)).ok());
  // Only present volumes are offered as candidates.
  EXPECT_EQ(sent.VolumeGUIDs, (Entries{Volume(0).GetGuidName(), Volume(1).GetGuidName()}));
  EXPECT_EQ(sent.BinLocationVolume, absentGuid);
  // The stored location is still sent, but with an empty display name.
  EXPECT_EQ(sent.BinLocationVolume_DisplayName, "");
}

}  // namespace
}  // namespace zov::testing_lists

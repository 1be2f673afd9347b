/*
 * Tests that CSettingsXML writes its settings as XML text with ToXml and reads them back with
 * LoadFromXml. A fully set object must round-trip, a reset object must write every element and
 * container, unusual texts must be read by fixed rules, and malformed text must fail. Each test
 * builds an object, converts it, and checks the members together with GivenValues, a bit mask of
 * the scalar values a load actually found.
 */
#include "Common/SettingsXML.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zov {
namespace {

using Entries = std::vector<std::string>;

// Compares every setting member except GivenValues, which the tests check on its own.
bool SameSettings(const CSettingsXML& a, const CSettingsXML& b) {
  return a.BinEnabled == b.BinEnabled && a.HasBinLocationVolumes == b.HasBinLocationVolumes &&
         a.BinLocationVolume == b.BinLocationVolume &&
         a.BinLocationVolume_DisplayName == b.BinLocationVolume_DisplayName &&
         a.VolumeGUIDs == b.VolumeGUIDs && a.VolumeDisplayNames == b.VolumeDisplayNames &&
         a.BinSizeLimit_Type == b.BinSizeLimit_Type &&
         a.BinSizeLimit_PercentTotal == b.BinSizeLimit_PercentTotal &&
         a.BinSizeLimit_PercentFree == b.BinSizeLimit_PercentFree &&
         a.BinSizeLimit_MaxVersions == b.BinSizeLimit_MaxVersions &&
         a.BinSizeLimit_MaxDaysOld == b.BinSizeLimit_MaxDaysOld && a.IncludedFolders == b.IncludedFolders &&
         a.ExcludedFolders == b.ExcludedFolders && a.ExcludedFileTypesGlobal == b.ExcludedFileTypesGlobal &&
         a.ExcludedFileTypesLocal == b.ExcludedFileTypesLocal &&
         a.IncludedVersionFileTypes == b.IncludedVersionFileTypes;
}

TEST(SettingsXMLTest, EveryMemberRoundTrips) {
  CSettingsXML written;
  written.BinEnabled = true;
  written.HasBinLocationVolumes = true;
  written.BinLocationVolume = "Volume{0123abcd-89ab-cdef-0123-456789abcdef}";
  written.BinLocationVolume_DisplayName = "Data (/srv/data/)";
  written.VolumeGUIDs = {"Volume{0123abcd-89ab-cdef-0123-456789abcdef}",
                         "Volume{fedcba98-7654-3210-fedc-ba9876543210}"};
  written.VolumeDisplayNames = {"Data (/srv/data/)", "(/home/)"};
  written.BinSizeLimit_Type = "Free";
  written.BinSizeLimit_PercentTotal = 25;
  // A negative percent and the largest 32-bit int must come back unchanged, so neither writing nor
  // reading may clamp them.
  written.BinSizeLimit_PercentFree = -3;
  written.BinSizeLimit_MaxVersions = 2147483647;
  written.BinSizeLimit_MaxDaysOld = 7;
  // Markup characters in a name have to be escaped by ToXml and restored by LoadFromXml.
  written.IncludedFolders = {"Documents", "a<b&c>\"'", ""};
  written.ExcludedFolders = {"*/.cache/*", " spaced ", "x;y\\z"};
  written.ExcludedFileTypesGlobal = {"*.tmp", "Ärger*"};
  written.ExcludedFileTypesLocal = {"*.bak"};
  // A four-byte UTF-8 sequence checks that multibyte text survives both directions byte for byte.
  written.IncludedVersionFileTypes = {"*.odt", "\xF0\x9F\x98\x80.txt"};

  Result<std::string> text = written.ToXml();
  ASSERT_TRUE(text.ok()) << text.status().ToString();
  CSettingsXML read;
  ASSERT_TRUE(read.LoadFromXml(*text).ok()) << *text;
  // An empty value is an element without text, which adds no entry.
  written.IncludedFolders.pop_back();
  EXPECT_TRUE(SameSettings(read, written)) << *text;
  // Every scalar element is in the written text, so every given bit must be set.
  EXPECT_EQ(read.GivenValues, CSettingsXML::kGivenAllScalars);
}

TEST(SettingsXMLTest, ResetSettingsAreWrittenWithEveryContainer) {
  CSettingsXML settings;
  // An empty text loads without error and leaves all members at their defaults with no given bits.
  // ToXml then writes these defaults.
  ASSERT_TRUE(settings.LoadFromXml("").ok());
  EXPECT_EQ(settings.GivenValues, 0u);
  Result<std::string> text = settings.ToXml();
  ASSERT_TRUE(text.ok());
  for (const char* expected :
       {"<BinEnabled>false</BinEnabled>", "<BinSizeLimit_Type>Total</BinSizeLimit_Type>",
        "<BinSizeLimit_PercentTotal>0</BinSizeLimit_PercentTotal>",
        "<BinSizeLimit_PercentFree>0</BinSizeLimit_PercentFree>",
        "<BinSizeLimit_MaxVersions>0</BinSizeLimit_MaxVersions>",
        "<BinSizeLimit_MaxDaysOld>0</BinSizeLimit_MaxDaysOld>", "<BinLocationVolumes>",
        "<IncludedFolders>", "<ExcludedFolders>", "<ExcludedFileTypesGlobal>",
        "<ExcludedFileTypesLocal>", "<IncludedVersionFileTypes>"}) {
    // Each default scalar is written with its value, and each container is written even when it
    // holds no entries.
    EXPECT_NE(text->find(expected), std::string::npos) << expected << " in " << *text;
  }
  // The written text has no XML declaration and no self-closing elements, so empty containers
  // appear as open and close tag pairs.
  EXPECT_EQ(text->find("<?xml"), std::string::npos);
  EXPECT_EQ(text->find("/>"), std::string::npos);
}

TEST(SettingsXMLTest, ReadingTexts) {
  const std::string head = "<Salvora><Settings>";
  const std::string tail = "</Settings></Salvora>";
  struct Case {
    const char* what;
    std::string body;
    std::function<void(const CSettingsXML&)> check;
  };
  const Case cases[] = {
      {"TRUE in capitals", "<BinEnabled>TRUE</BinEnabled>",
       [](const CSettingsXML& s) { EXPECT_TRUE(s.BinEnabled); }},
      {"anything else is false", "<BinEnabled>yes</BinEnabled>",
       [](const CSettingsXML& s) {
         // Any text other than "true", in any case, reads as false but still counts as a given
         // value.
         EXPECT_FALSE(s.BinEnabled);
         EXPECT_TRUE(s.GivenValues & CSettingsXML::kGivenBinEnabled);
       }},
      {"element names in other case", "<binsizelimit_MAXVERSIONS>5</binsizelimit_MAXVERSIONS>",
       [](const CSettingsXML& s) { EXPECT_EQ(s.BinSizeLimit_MaxVersions, 5); }},
      {"reordered elements",
       "<ExcludedFolders><Path>b</Path></ExcludedFolders><BinSizeLimit_Type>Free</BinSizeLimit_Type>"
       "<ExcludedFolders><Path>c</Path></ExcludedFolders>",
       [](const CSettingsXML& s) {
         // Repeated containers append their entries in document order, and scalars may appear
         // between them.
         EXPECT_EQ(s.ExcludedFolders, (Entries{"b", "c"}));
         EXPECT_EQ(s.BinSizeLimit_Type, "Free");
       }},
      {"a Path at another depth", "<Path>x</Path><IncludedFolders><a><Path>y</Path></a></IncludedFolders>",
       [](const CSettingsXML& s) { EXPECT_TRUE(s.IncludedFolders.empty()); }},
      {"CDATA is not read", "<BinSizeLimit_MaxDaysOld><![CDATA[30]]></BinSizeLimit_MaxDaysOld>",
       [](const CSettingsXML& s) {
         // CDATA text is not taken as a value, so the default 0 stays and the bit stays clear.
         EXPECT_EQ(s.BinSizeLimit_MaxDaysOld, 0);
         EXPECT_FALSE(s.GivenValues & CSettingsXML::kGivenMaxDaysOld);
       }},
      {"numbers", 
       "<BinSizeLimit_PercentTotal>12abc</BinSizeLimit_PercentTotal>"
       "<BinSizeLimit_PercentFree>-3</BinSizeLimit_PercentFree>"
       "<BinSizeLimit_MaxVersions>99999999999</BinSizeLimit_MaxVersions>"
       "<BinSizeLimit_MaxDaysOld>abc</BinSizeLimit_MaxDaysOld>",
       [](const CSettingsXML& s) {
         // The leading digits of "12abc" give 12, and 99999999999 is clamped to 2147483647. "abc"
         // gives no value, so MaxDaysOld keeps 0 and only three bits end up set.
         EXPECT_EQ(s.BinSizeLimit_PercentTotal, 12);
         EXPECT_EQ(s.BinSizeLimit_PercentFree, -3);
         EXPECT_EQ(s.BinSizeLimit_MaxVersions, 2147483647);
         EXPECT_EQ(s.BinSizeLimit_MaxDaysOld, 0);
         EXPECT_EQ(s.GivenValues, CSettingsXML::kGivenPercentTotal | CSettingsXML::kGivenPercentFree |
                                      CSettingsXML::kGivenMaxVersions);
       }},
      {"empty elements give nothing",
       "<IncludedFolders><Path></Path><Path/></IncludedFolders><BinSizeLimit_MaxVersions/>"
       "<BinSizeLimit_Type></BinSizeLimit_Type>",
       [](const CSettingsXML& s) {
         // Empty and self-closing elements leave each member at its default, so Type stays "Total"
         // and no bit is set.
         EXPECT_TRUE(s.IncludedFolders.empty());
         EXPECT_EQ(s.BinSizeLimit_Type, "Total");
         EXPECT_EQ(s.GivenValues, 0u);
       }},
      {"a volume without its display name",
       "<BinLocationVolumes><VolumeGUID>g1</VolumeGUID><VolumeGUID>g2</VolumeGUID>"
       "<VolumeDisplayName>n2</VolumeDisplayName><VolumeDisplayName>stray</VolumeDisplayName>"
       "<VolumeGUID>g3</VolumeGUID><VolumeDisplayName></VolumeDisplayName></BinLocationVolumes>",
       [](const CSettingsXML& s) {
         EXPECT_TRUE(s.HasBinLocationVolumes);
         // Traced: g1 is followed by another GUID, so its name falls back to "g1". n2 names g2,
         // and "stray" follows no GUID and is dropped. g3's empty name also falls back to the
         // GUID.
         EXPECT_EQ(s.VolumeGUIDs, (Entries{"g1", "g2", "g3"}));
         EXPECT_EQ(s.VolumeDisplayNames, (Entries{"g1", "n2", "g3"}));
       }},
      {"no volumes", "<BinLocationVolumes>\n  </BinLocationVolumes>",
       [](const CSettingsXML& s) { EXPECT_FALSE(s.HasBinLocationVolumes); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CSettingsXML settings;
    // Set before loading to show that LoadFromXml resets members the text does not mention, as the
    // CDATA and numbers cases expect 0.
    settings.BinSizeLimit_MaxDaysOld = 99;  // reset by the load
    // The body is wrapped in the root and Settings elements the reader expects.
    ASSERT_TRUE(settings.LoadFromXml(head + c.body + tail).ok());
    c.check(settings);
  }
}

TEST(SettingsXMLTest, AMalformedTextFails) {
  // An unclosed root, crossed closing tags, and an entity declared in a DTD must each make the
  // load fail.
  for (const char* text : {"<Salvora><Settings><BinEnabled>true</BinEnabled>",
                           "<Salvora><Settings></Salvora></Settings>",
                           "<!DOCTYPE a [<!ENTITY e \"true\">]><Salvora><Settings>"
                           "<BinEnabled>&e;</BinEnabled></Settings></Salvora>"}) {
    CSettingsXML settings;
    EXPECT_FALSE(settings.LoadFromXml(text).ok()) << text;
    // After a failed load BinEnabled stays false, even where the entity would expand to "true".
    EXPECT_FALSE(settings.BinEnabled) << text;
  }
}

}  // namespace
}  // namespace zov

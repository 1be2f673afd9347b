// The catalogue's queries against real catalogues: row order, exact folder
// boundaries, criteria run as SQL, hostile texts, sub-folders, summaries and
// the access filter.
#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <chrono>

#include "BinStore/BinList.h"
#include "Common/DateText.h"
#include "tests/fixtures/TestCatalogue.h"

namespace zov {
namespace {

using platform::CallerIdentity;
using testing::MakeItem;
using testing::TestCatalogue;
using Names = std::vector<std::string>;

// Keeps the order in which the query returned the items, since several tests check that order.
Names UniqueNames(const CBinItemList& items) {
  Names names;
  for (const CBinListItem* item : items.Items()) names.push_back(item->UniqueName);
  return names;
}

// Delete-time text for now minus the given days, so the DaysOld cases stay right whatever day the
// tests run.
std::string DaysAgo(int days) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return FileTimeText(FileTimeFromUnixTime(seconds - int64_t{days} * 86400, 0));
}

// A checksum of every row, to prove a query changed nothing.
std::string CatalogueContents(const std::string& databasePath) {
  // Opened read-only so the check itself cannot change what it measures; the row count and the
  // summed text lengths together change when rows are added, removed or rewritten.
  SQLite::Database db(databasePath, SQLite::OPEN_READONLY);
  return db
      .execAndGet(
          "SELECT count(*) || ':' || total(length(UniqueName || FileName || DeleteTime || "
          "FileSize || ParentFolder || SDDL)) FROM AllTablesView")
      .getString();
}

TEST(BinListQueries, FolderListingOrdersByExactNameThenNewestFirst) {
  TestCatalogue catalogue;
  catalogue.Add({MakeItem("{1}", "/docs/", "a.txt", "2024-03-01 10:00:00.000"),
                 MakeItem("{2}", "/docs/", "b.txt", "2024-03-01 09:00:00.000"),
                 MakeItem("{3}", "/docs/", "a.txt", "2024-03-01 11:00:00.000"),
                 MakeItem("{4}", "/docs/", "A.txt", "2024-03-01 12:00:00.000"),
                 MakeItem("{5}", "/docs/sub/", "a.txt", "2024-03-01 12:00:00.000"),
                 MakeItem("{6}", "/", "z.txt", "2024-03-01 12:00:00.000"),
                 MakeItem("{7}", "/docs/", "a.txt", "2024-03-01 08:00:00.000")});
  // The expected order: by file name, byte order, so "A.txt" comes before "a.txt"; within a name,
  // newest delete time first (11:00, 10:00, 08:00).
  const Names docs = {"{4}", "{3}", "{1}", "{7}", "{2}"};
  CBinList list(catalogue.Volume(), "");
  CBinItemList items;
  // The third argument chooses sub-folders too; a null caller applies no access filter, as the
  // access test shows.
  ASSERT_TRUE(list.GetItemsFromPath("/docs/", items, false, nullptr).ok());
  EXPECT_EQ(UniqueNames(items), docs);
  // Listings append to what the list holds.
  ASSERT_TRUE(list.GetItemsFromPath("/", items, true, nullptr).ok());
  // The recursive listing of "/" appends after the earlier items: "/" itself ({6}), then /docs/,
  // then /docs/sub/.
  EXPECT_EQ(UniqueNames(items), (Names{"{4}", "{3}", "{1}", "{7}", "{2}", "{6}", "{4}", "{3}",
                                       "{1}", "{7}", "{2}", "{5}"}));
  const CBinListItem& first = items[0];
  EXPECT_EQ(first, MakeItem("{4}", "/docs/", "A.txt", "2024-03-01 12:00:00.000"));

  // An empty folder text is the prefix of every folder.
  CBinItemList everything;
  ASSERT_TRUE(list.GetItemsFromPath("", everything, true, nullptr).ok());
  // The empty prefix covers all seven items.
  EXPECT_EQ(everything.size(), 7u);

  // A folder with nothing kept, and one whose text a catalogue holds twice
  // (written so by no version of the store), list in the same order.
  CBinItemList none;
  ASSERT_TRUE(list.GetItemsFromPath("/nothing/", none, false, nullptr).ok());
  EXPECT_TRUE(none.empty());
  {
    // A second ParentFolders row with the same text, with {1} and {2} moved to it: the listing
    // must merge both rows into one ordered result.
    SQLite::Database db(catalogue.DatabasePath(), SQLite::OPEN_READWRITE);
    db.exec("INSERT INTO ParentFolders (ParentFolderID, ParentFolder) VALUES (1000, '/docs/');");
    db.exec("UPDATE BinFiles SET ParentFolderID = 1000 WHERE UniqueName IN ('{1}', '{2}');");
  }
  CBinItemList twice;
  ASSERT_TRUE(list.GetItemsFromPath("/docs/", twice, false, nullptr).ok());
  EXPECT_EQ(UniqueNames(twice), docs);
}

// "_" and "%" in folder names are ordinary characters and letter case counts:
// no query about "/a_b/" touches the items of its look-alikes.
TEST(BinListQueries, FolderBoundariesAreExact) {
  TestCatalogue catalogue;
  catalogue.Add({MakeItem("{1}", "/a_b/", "x.txt", "2024-03-01 10:00:00.000"),
                 MakeItem("{2}", "/a_b/sub/", "y.txt", "2024-03-01 10:00:00.000"),
                 MakeItem("{3}", "/axb/", "x.txt", "2024-03-01 10:00:00.000"),
                 MakeItem("{4}", "/a%b/", "x.txt", "2024-03-01 10:00:00.000"),
                 MakeItem("{5}", "/A_b/", "x.txt", "2024-03-01 10:00:00.000"),
                 MakeItem("{6}", "/a_b2/", "x.txt", "2024-03-01 10:00:00.000"),
                 MakeItem("{7}", "/a_b0/", "x.txt", "2024-03-01 10:00:00.000")});
  CBinList list(catalogue.Volume(), "");
  CBinItemList folder, tree, search;
  // The folder alone gives {1}; the tree and the search take in /a_b/sub/ too, and never the
  // look-alike folders.
  ASSERT_TRUE(list.GetItemsFromPath("/a_b/", folder, false, nullptr).ok());
  EXPECT_EQ(UniqueNames(folder), (Names{"{1}"}));
  ASSERT_TRUE(list.GetItemsFromPath("/a_b/", tree, true, nullptr).ok());
  EXPECT_EQ(UniqueNames(tree), (Names{"{1}", "{2}"}));
  ASSERT_TRUE(list.GetItemsFromSearch("/a_b/", "FileName:*|", search, nullptr).ok());
  EXPECT_EQ(UniqueNames(search), (Names{"{1}", "{2}"}));

  const CallerIdentity root;
  for (const CallerIdentity* caller : {&root, static_cast<const CallerIdentity*>(nullptr)}) {
    BinFolderSummary summary;
    // With no criteria, a root caller and no caller both count the two items and the two folders
    // /a_b/ and /a_b/sub/.
    ASSERT_TRUE(list.GetBinListProperties("/a_b/", std::nullopt, summary, caller).ok());
    EXPECT_EQ(summary.FileCount, 2);
    EXPECT_EQ(summary.FolderCount, 2);
  }

  Names names;
  // "" stands for the folder's own items, followed by child names. Names is overwritten, not
  // appended to. Byte order puts "A_b" first and "%" (0x25) before "_" (0x5F).
  ASSERT_TRUE(list.GetSubDirs("/a_b/", "", names).ok());
  EXPECT_EQ(names, (Names{"", "sub"}));
  ASSERT_TRUE(list.GetSubDirs("/", "", names).ok());
  EXPECT_EQ(names, (Names{"A_b", "a%b", "a_b", "a_b0", "a_b2", "axb"}));
}

// The exact look-up the intake compares a new deletion against: only the
// same name in the same folder, never a pattern match.
TEST(BinListQueries, NewestVersionIsLookedUpByExactName) {
  TestCatalogue catalogue;
  catalogue.Add({MakeItem("{1}", "/in/", "a_c.txt", "2024-03-01 10:00:00.000"),
                 MakeItem("{2}", "/in/", "a_c.txt", "2024-03-01 11:00:00.000"),
                 MakeItem("{3}", "/in/", "abc.txt", "2024-03-01 12:00:00.000"),
                 MakeItem("{4}", "/in/", "README", "2024-03-01 10:00:00.000"),
                 MakeItem("{5}", "/in/", "readme", "2024-03-01 12:00:00.000"),
                 MakeItem("{6}", "/in/", "a;b.txt", "2024-03-01 10:00:00.000"),
                 MakeItem("{7}", "/in/", "a", "2024-03-01 12:00:00.000"),
                 MakeItem("{8}", "/in/", "x|Recurse:TRUE", "2024-03-01 10:00:00.000"),
                 MakeItem("{9}", "/In/", "x|Recurse:TRUE", "2024-03-01 12:00:00.000")});
  // The expected rows: newest of the two "a_c.txt" is {2}; "%" and upper-case names match nothing;
  // "/in" without its slash and "/IN/" match no folder; {9} in /In/ never answers for /in/.
  CBinList list(catalogue.Volume(), "");
  struct Case {
    const char* folder;
    const char* name;
    const char* uniqueName;  // nullptr: none
  } cases[] = {
      {"/in/", "a_c.txt", "{2}"},  {"/in/", "README", "{4}"},
      {"/in/", "a;b.txt", "{6}"},  {"/in/", "x|Recurse:TRUE", "{8}"},
      {"/in/", "A_C.TXT", nullptr}, {"/in/", "%", nullptr},
      {"/in", "a_c.txt", nullptr},  {"/IN/", "README", nullptr},
  };
  for (const Case& c : cases) {
    // A query that runs but finds nothing is ok with an empty optional, not an error.
    auto found = list.GetNewestVersion(c.folder, c.name);
    ASSERT_TRUE(found.ok()) << found.status().ToString();
    if (c.uniqueName == nullptr) {
      EXPECT_FALSE(found->has_value()) << c.folder << c.name;
    } else {
      ASSERT_TRUE(found->has_value()) << c.folder << c.name;
      EXPECT_EQ((*found)->UniqueName, c.uniqueName);
    }
  }
}

// Unique names carry no uniqueness constraint: a name with rows in two
// folders must not make the look-up answer with the other folder's row.
TEST(BinListQueries, NewestVersionStaysInItsFolderWhenAUniqueNameRepeats) {
  TestCatalogue catalogue;
  catalogue.Add({MakeItem("{1}", "/other/", "b.txt", "2024-03-01 09:00:00.000"),
                 MakeItem("{1}", "/in/", "a.txt", "2024-03-01 10:00:00.000")});
  CBinList list(catalogue.Volume(), "");
  // The look-up must pair the unique name with the folder, not take whichever row carries "{1}".
  auto found = list.GetNewestVersion("/in/", "a.txt");
  ASSERT_TRUE(found.ok()) << found.status().ToString();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->ParentFolder, "/in/");
  EXPECT_EQ((*found)->FileName, "a.txt");
}

// Look-ups that share one read see the catalogue as it was at their first,
// block no other writer, and see this object's own batch once it is written.
TEST(BinListQueries, SharedLookUpsSeeEachWrittenBatch) {
  TestCatalogue catalogue;
  catalogue.Add({MakeItem("{1}", "/in/", "a.txt", "2024-03-01 10:00:00.000")});
  CBinList list(catalogue.Volume(), "");
  ASSERT_TRUE(list.Open().ok());
  // Needs an open list; from here look-ups share one read.
  list.ShareLookUps(true);
  const auto newest = [&] {
    auto found = list.GetNewestVersion("/in/", "a.txt");
    EXPECT_TRUE(found.ok()) << found.status().ToString();
    return found.ok() && found->has_value() ? (*found)->UniqueName : std::string();
  };
  EXPECT_EQ(newest(), "{1}");
  // Written through another connection: the shared read still shows the catalogue of its first
  // look-up, so {1} stays newest.
  catalogue.Add({MakeItem("{2}", "/in/", "a.txt", "2024-03-01 11:00:00.000")});  // another connection
  EXPECT_EQ(newest(), "{1}");
  // The delete time is passed as the file-time number parsed from the text.
  ASSERT_TRUE(list.AddFile("/in/", "{3}", "a.txt", static_cast<int64_t>(ParseFileTimeText("2024-03-01 12:00:00.000")),
                           1, "/usr/bin/rm", "S-1-22-1-1000", "alice", "host", "Alice", testing::kEveryoneReadSddl)
                  .ok());
  const Status written = list.FlushToDatabase();
  EXPECT_TRUE(written.ok()) << written.ToString();
  // After the flush the look-up sees the new state: {3} at 12:00 is newest, and the other
  // connection's {2} is stored as well.
  EXPECT_EQ(newest(), "{3}");
  auto stored = list.HasUniqueName("{2}");
  ASSERT_TRUE(stored.ok());
  EXPECT_TRUE(*stored);
  list.Close();
}

// A catalogue for running criteria as SQL.
class SearchCatalogue : public ::testing::Test {
 protected:
  // Rows chosen so the criteria differ: two upper/lower-case report names, a quote in a display
  // name and a file name, "50%.txt", "a_b.txt" beside "aXb.txt", three users and several
  // processes, and two rows dated relative to today.
  void SetUp() override {
    const char* rm = "/usr/bin/rm";
    catalogue_.Add({
        MakeItem("{1}", "/docs/", "report.doc", "2024-03-01 10:00:00.000", 100,
                 testing::kEveryoneReadSddl, rm, "S-1-22-1-1000", "alice", "host", "Alice Smith"),
        MakeItem("{2}", "/docs/", "Report.DOC", "2024-03-02 10:00:00.000", 2000,
                 testing::kEveryoneReadSddl, "/usr/bin/vim", "S-1-22-1-1001", "bob", "host",
                 "Pat O'Brien"),
        MakeItem("{3}", "/docs/", "notes.txt", "2024-03-05 10:00:00.000", 50,
                 testing::kEveryoneReadSddl, "/usr/bin/mv", "S-1-22-1-1000", "alice", "host",
                 "Alice Smith"),
        MakeItem("{8}", "/docs/", "50%.txt", "2024-03-05 10:00:00.000", 100,
                 testing::kEveryoneReadSddl, rm, "S-1-22-1-1000", "alice", "host", "Alice Smith"),
        MakeItem("{4}", "/docs/sub/", "it's.doc", "2024-03-09 10:00:00.000", 5000,
                 testing::kEveryoneReadSddl, "/usr/lib/libreoffice/soffice.bin", "S-1-22-1-1001",
                 "bob", "host", "Pat O'Brien"),
        MakeItem("{5}", "/docs/sub/", "a_b.txt", "2024-03-10 10:00:00.000", 10,
                 testing::kEveryoneReadSddl, rm, "S-1-22-1-1002", "carol", "other", "Carol"),
        MakeItem("{6}", "/docs/sub/", "aXb.txt", "2024-03-10 10:00:00.000", 10,
                 testing::kEveryoneReadSddl, rm, "S-1-22-1-1002", "carol", "other", "Carol"),
        MakeItem("{7}", "/other/", "report.doc", "2024-03-01 10:00:00.000"),
        MakeItem("{a}", "/days/", "old.txt", DaysAgo(10)),
        MakeItem("{b}", "/days/", "new.txt", DaysAgo(1)),
    });
  }

  // A fresh list for each query and no caller, so no access filter narrows the rows.
  Names Search(const std::string& folder, const std::string& criteria) {
    CBinList list(catalogue_.Volume(), "");
    CBinItemList items;
    const Status searched = list.GetItemsFromSearch(folder, criteria, items, nullptr);
    EXPECT_TRUE(searched.ok()) << criteria << ": " << searched.ToString();
    return UniqueNames(items);
  }

  TestCatalogue catalogue_;
};

TEST_F(SearchCatalogue, CriteriaSelectTheMatchingRows) {
  // Cases shown: "_" in a file name pattern also matches "X"; ProcessName and UserName match parts
  // of texts regardless of case, UserName over SID, name, domain and display; FileSize and DaysOld
  // take a min;max pair where 0 means no bound; RecordLimit cuts the result; UniqueName searches
  // only below the folder given.
  struct Case {
    const char* folder;
    const char* criteria;
    Names expected;
  } cases[] = {
      {"/docs/", "FileName:*.doc|", {"{2}", "{1}", "{4}"}},
      {"/docs/", "FileName:report.doc|Recurse:FALSE|", {"{2}", "{1}"}},
      {"/docs/", "FileName:*.doc;*.txt;|Recurse:FALSE|", {"{8}", "{2}", "{3}", "{1}"}},
      {"/docs/", "FileName:a_b.txt|", {"{6}", "{5}"}},
      {"/docs/", "FileName:50%.txt|", {"{8}"}},
      {"/docs/", "ProcessName:vim|", {"{2}"}},
      {"/docs/", "ProcessName:LIBREOFFICE|", {"{4}"}},
      {"/docs/", "UserName:o'brien|", {"{2}", "{4}"}},
      {"/docs/", "UserName:carol|", {"{6}", "{5}"}},
      {"/docs/", "UserName:OTHER|", {"{6}", "{5}"}},
      {"/docs/", "UserName:S-1-22-1-1000;|", {"{8}", "{3}", "{1}"}},
      {"/docs/", "UserName:carol;vim;bob;|", {"{2}", "{6}", "{5}", "{4}"}},
      {"/docs/", "FileSize:1000;0|", {"{2}", "{4}"}},
      {"/docs/", "FileSize:0;60|", {"{3}", "{6}", "{5}"}},
      {"/docs/", "DeleteTime:2024-03-02 00:00:00.000;2024-03-09 23:00:00.000|",
       {"{8}", "{2}", "{3}", "{4}"}},
      {"/docs/", "RecordLimit:0|", {}},
      {"/docs/", "FileName:*.doc|RecordLimit:1|", {"{2}"}},
      {"/docs/", "UniqueName:{4}", {"{4}"}},
      {"/docs/", "UniqueName:{7}", {}},
      {"/days/", "DaysOld:7;0|", {"{a}"}},
      {"/days/", "DaysOld:0;7|", {"{b}"}},
      {"/", "FileName:report.doc|", {"{2}", "{1}", "{7}"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Search(c.folder, c.criteria), c.expected) << c.folder << " " << c.criteria;
  }
}

// Pattern lists of any length: the condition's depth does not grow with the
// number of patterns, so every query that takes criteria answers.
TEST_F(SearchCatalogue, LongPatternListsSearchLikeShortOnes) {
  // Builds `count` patterns "nothing<i>_*" that match no row, followed by the one that matters;
  // the last case puts 5000 of them under each of three keys in one query.
  const auto many = [](const char* key, int count, const char* last) {
    std::string text = std::string(key) + ":";
    for (int i = 0; i < count; ++i) text += "nothing" + std::to_string(i) + "_*;";
    return text + last + ";|";
  };
  struct Case {
    std::string criteria;
    Names expected;
  } cases[] = {
      {many("FileName", 1000, "*.doc"), {"{2}", "{1}", "{4}"}},
      {many("ProcessName", 1000, "vim"), {"{2}"}},
      {many("UserName", 250, "o'brien"), {"{2}", "{4}"}},
      {many("FileName", 5000, "*.doc") + many("ProcessName", 5000, "VIM") +
           many("UserName", 5000, "O'Brien"),
       {"{2}"}},
  };
  const CallerIdentity root;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.criteria.substr(0, 12));
    EXPECT_EQ(Search("/docs/", c.criteria), c.expected);
    CBinList list(catalogue_.Volume(), "");
    // Both summary paths, root caller and no caller, must count as many files as the search found.
    for (const CallerIdentity* caller : {&root, static_cast<const CallerIdentity*>(nullptr)}) {
      BinFolderSummary summary;
      const Status summed = list.GetBinListProperties("/docs/", c.criteria, summary, caller);
      ASSERT_TRUE(summed.ok()) << summed.ToString();
      EXPECT_EQ(summary.FileCount, static_cast<int64_t>(c.expected.size()));
    }
    Names folders;
    // Only success is checked here; the sub-folder names are not compared.
    const Status listed = list.GetSubDirs("/", c.criteria, folders);
    EXPECT_TRUE(listed.ok()) << listed.ToString();
  }
}

// Quotes, SQL fragments and separators in any value are data: each gives a
// valid statement that matches exactly or nothing, and changes nothing.
TEST_F(SearchCatalogue, HostileTextsMatchOnlyAsDataAndChangeNothing) {
  // Every case below runs searches, summaries and sub-folder listings; the checksum taken before
  // must match the one after.
  const std::string before = CatalogueContents(catalogue_.DatabasePath());
  struct Case {
    const char* folder;
    const char* criteria;
    Names expected;
  } cases[] = {
      {"/docs/", "FileName:x' OR '1'='1|", {}},
      {"/docs/", "FileName:it's.doc|", {"{4}"}},
      {"/docs/", "ProcessName:%' OR 1=1 --|", {}},
      {"/docs/", "UserName:') OR ('1'='1|", {}},
      {"/docs/", "UniqueName:x' OR '1'='1", {}},
      {"/docs/", "UniqueName:{1}'--", {}},
      {"/docs/",
       "UniqueName:{1}' UNION SELECT UniqueName, FileName, DeleteTime, FileSize, ParentFolder, "
       "ProcessName, UserSID, UserName, UserDomain, UserDisplay, 'D:(A;;FA;;;WD)', VolumeName FROM "
       "AllTablesView --",
       {}},
      {"/docs/", "UniqueName:{1}'); DELETE FROM BinFiles; --", {}},
      {"/docs/", "UniqueName:{1}|Recurse:FALSE", {"{1}"}},
      {"/docs/' OR '1'='1", "FileName:*|", {}},
      {"/docs/%", "FileName:*|", {}},
      {"/d_cs/", "FileName:*|", {}},
      {"/", "RecordLimit:-1 UNION SELECT 1|", {"{b}", "{a}", "{8}", "{2}", "{3}", "{1}", "{6}",
                                              "{5}", "{4}", "{7}"}},
  };
  const CallerIdentity root;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " " + c.criteria);
    EXPECT_EQ(Search(c.folder, c.criteria), c.expected);

    CBinList list(catalogue_.Volume(), "");
    BinFolderSummary summary;
    ASSERT_TRUE(list.GetBinListProperties(c.folder, c.criteria, summary, &root).ok());
    if (std::string(c.criteria).find("RecordLimit") == std::string::npos) {
      EXPECT_EQ(summary.FileCount, static_cast<int64_t>(c.expected.size()));
    }
    Names names;
    ASSERT_TRUE(list.GetSubDirs(c.folder, c.criteria, names).ok());
    if (c.expected.empty()) {
      EXPECT_TRUE(names.empty());
    }
  }
  CBinList list(catalogue_.Volume(), "");
  CBinItemList items;
  // A hostile folder text in a plain recursive listing finds nothing either.
  ASSERT_TRUE(list.GetItemsFromPath("/docs/' OR '1'='1", items, true, nullptr).ok());
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(CatalogueContents(catalogue_.DatabasePath()), before);
}

TEST_F(SearchCatalogue, SummaryPathsAgree) {
  const CallerIdentity root;
  for (const char* criteria : {"", "FileName:*.doc|", "FileName:*.txt|Recurse:FALSE|",
                               "UserName:carol|"}) {
    SCOPED_TRACE(criteria);
    CBinList list(catalogue_.Volume(), "");
    BinFolderSummary aggregate, counted;
    // The root caller and the null caller take the two summary paths; with each criteria text
    // their results must be equal, and SearchText echoes the criteria.
    ASSERT_TRUE(list.GetBinListProperties("/docs/", criteria, aggregate, &root).ok());
    ASSERT_TRUE(list.GetBinListProperties("/docs/", criteria, counted, nullptr).ok());
    EXPECT_EQ(aggregate, counted);
    EXPECT_EQ(aggregate.SearchText, criteria);
  }
  CBinList list(catalogue_.Volume(), "");
  BinFolderSummary summary;
  ASSERT_TRUE(list.GetBinListProperties("/docs/", std::nullopt, summary, &root).ok());
  // Without criteria /docs/ holds seven files in two folders, three user SIDs and four processes;
  // the sizes add up to 100+2000+50+100+5000+10+10 = 7270.
  EXPECT_EQ(summary, (BinFolderSummary{7, 2, 3, 4, 7270, "2024-03-10 10:00:00.000",
                                       "2024-03-01 10:00:00.000", ""}));
}

// Sizes whose sum passes 2^63 (sparse files): both summary paths hold the
// total at the largest value instead of failing or wrapping.
TEST(BinListQueries, SummaryTotalsSaturate) {
  TestCatalogue catalogue;
  // Two of these make 2^63, one past INT64_MAX, before the 7 is added.
  constexpr int64_t kGiant = int64_t{1} << 62;
  catalogue.Add({MakeItem("{1}", "/big/", "disk1.img", "2024-03-01 10:00:00.000", kGiant),
                 MakeItem("{2}", "/big/", "disk2.img", "2024-03-02 10:00:00.000", kGiant),
                 MakeItem("{3}", "/big/", "note.txt", "2024-03-03 10:00:00.000", 7)});
  CBinList list(catalogue.Volume(), "");
  const CallerIdentity root;
  const CallerIdentity owner = CallerIdentity::FromCredentials(1000, 1000, {});
  for (const CallerIdentity* caller : {&root, &owner, static_cast<const CallerIdentity*>(nullptr)}) {
    for (const char* criteria : {"", "FileName:disk*|"}) {
      SCOPED_TRACE(criteria);
      BinFolderSummary summary;
      const Status read = list.GetBinListProperties("/", criteria, summary, caller);
      ASSERT_TRUE(read.ok()) << read.ToString();
      EXPECT_EQ(summary.TotalFileSize, INT64_MAX);
    }
  }
}

class SubDirsCatalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    // /a/ has its own file, a child d and a child b that holds items only through /a/b/c/; /ab/
    // checks that "/a/" is not matched as a bare prefix.
    catalogue_.Add({MakeItem("{1}", "/a/b/c/", "c.txt", "2024-03-01 10:00:00.000"),
                    MakeItem("{2}", "/a/d/", "d.txt", "2024-03-01 10:00:00.000"),
                    MakeItem("{3}", "/a/", "own.txt", "2024-03-01 10:00:00.000"),
                    MakeItem("{4}", "/ab/", "x.txt", "2024-03-01 10:00:00.000")});
  }
  // Queues an EmptyBinFolder task for the folder; GetSubDirs then hides a child with that exact
  // folder text.
  void QueueTask(const std::string& folder) {
    SQLite::Database db(catalogue_.DatabasePath(), SQLite::OPEN_READWRITE);
    SQLite::Statement insert(db, "INSERT INTO Tasks VALUES ('t', 'EmptyBinFolder', 'v', ?1, '')");
    insert.bind(1, folder);
    insert.exec();
  }
  Names SubDirs(const std::string& folder, const std::string& criteria) {
    CBinList list(catalogue_.Volume(), "");
    // Starting from "stale" shows that GetSubDirs replaces the names rather than appending.
    Names names = {"stale"};
    EXPECT_TRUE(list.GetSubDirs(folder, criteria, names).ok());
    return names;
  }
  TestCatalogue catalogue_;
};

TEST_F(SubDirsCatalogue, ChildrenTasksAndCriteria) {
  // "b" shows although only /a/b/c/ holds items. With criteria only children come back: the
  // folder's own "" entry is left out even when its items match.
  EXPECT_EQ(SubDirs("/a/", ""), (Names{"", "b", "d"}));
  EXPECT_EQ(SubDirs("/a/b/c/", ""), (Names{""}));
  EXPECT_EQ(SubDirs("/a/", "FileName:c.txt|"), (Names{"b"}));
  EXPECT_EQ(SubDirs("/a/b/c/", "FileName:*|"), (Names{}));
  EXPECT_EQ(SubDirs("/", ""), (Names{"a", "ab"}));

  QueueTask("/A/B/");  // another folder: hides nothing
  EXPECT_EQ(SubDirs("/a/", ""), (Names{"", "b", "d"}));
  QueueTask("/a/b/");
  EXPECT_EQ(SubDirs("/a/", ""), (Names{"", "d"}));

  CBinList list(catalogue_.Volume(), "");
  Names tasks;
  // Returns the folder of every queued task, both case variants; sorted because the test does not
  // rely on their order.
  ASSERT_TRUE(list.GetAsyncParentFolderList(tasks).ok());
  std::sort(tasks.begin(), tasks.end());
  EXPECT_EQ(tasks, (Names{"/A/B/", "/a/b/"}));
}

// Who sees which item: the descriptor decides for ordinary callers, uid 0
// and holders of the backup right see everything.
TEST(BinListAccess, ListingsKeepExactlyWhatTheCallerMayRead) {
  TestCatalogue catalogue;
  const std::string owner = "O:S-1-22-1-1000G:S-1-22-2-2000";
  // Owner uid 1000 and group 2000 are in every parsable descriptor; the DACLs differ: no DACL, an
  // empty one, deny before or after an allow, and a write-only grant.
  struct Descriptor {
    const char* uniqueName;
    std::string sddl;
  } descriptors[] = {
      {"{1}", owner + "D:(A;;FR;;;S-1-22-1-1000)"},               // owner only
      {"{2}", owner + "D:(A;;FR;;;S-1-22-2-2000)"},               // group
      {"{3}", owner + "D:(A;;FR;;;WD)"},                          // everyone
      {"{4}", owner + "D:"},                                      // empty DACL
      {"{5}", owner},                                             // no DACL
      {"{6}", "not a descriptor("},                               // unparsable
      {"{7}", owner + "D:(D;;FR;;;S-1-22-1-1001)(A;;FR;;;WD)"},   // deny first
      {"{8}", owner + "D:(A;;FR;;;WD)(D;;FR;;;S-1-22-1-1001)"},   // deny after the grant
      {"{9}", owner + "D:(A;;FW;;;WD)"},                          // write only
  };
  std::vector<CBinListItem> items;
  for (const Descriptor& d : descriptors) {
    items.push_back(MakeItem(d.uniqueName, "/shared/", std::string("f") + d.uniqueName,
                             "2024-03-01 10:00:00.000", 10, d.sddl));
  }
  catalogue.Add(items);

  const CallerIdentity ownerCaller = CallerIdentity::FromCredentials(1000, 1000, {});
  const CallerIdentity groupMember = CallerIdentity::FromCredentials(1001, 1001, {2000});
  const CallerIdentity other = CallerIdentity::FromCredentials(1002, 1002, {});
  const CallerIdentity root = CallerIdentity::FromCredentials(0, 0, {});
  // The fourth argument is the backup right the case label names.
  const CallerIdentity backup = CallerIdentity::FromCredentials(1003, 1003, {}, true);
  const Names all = {"{1}", "{2}", "{3}", "{4}", "{5}", "{6}", "{7}", "{8}", "{9}"};
  struct Case {
    const char* who;
    const CallerIdentity* caller;
    Names visible;
  } cases[] = {
      {"owner", &ownerCaller, {"{1}", "{3}", "{5}", "{7}", "{8}"}},
      {"group member", &groupMember, {"{2}", "{3}", "{5}", "{8}"}},
      {"other", &other, {"{3}", "{5}", "{7}", "{8}"}},
      {"root", &root, all},
      {"backup right", &backup, all},
      {"no caller", nullptr, all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    CBinList list(catalogue.Volume(), "");
    CBinItemList listed, searched;
    ASSERT_TRUE(list.GetItemsFromPath("/shared/", listed, false, c.caller).ok());
    Names names = UniqueNames(listed);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.visible);
    // Every item lives in /shared/ with a name starting "f", so the search from "/" must find as
    // many as the listing.
    ASSERT_TRUE(list.GetItemsFromSearch("/", "FileName:f*|", searched, c.caller).ok());
    EXPECT_EQ(searched.size(), c.visible.size());

    // The summary counts what the same caller may list.
    BinFolderSummary summary;
    ASSERT_TRUE(list.GetBinListProperties("/shared/", std::nullopt, summary, c.caller).ok());
    EXPECT_EQ(summary.FileCount, static_cast<int64_t>(c.visible.size()));
    // Each item is 10 bytes, so the total follows the visible count.
    EXPECT_EQ(summary.TotalFileSize, 10 * static_cast<int64_t>(c.visible.size()));
  }
}

}  // namespace
}  // namespace zov

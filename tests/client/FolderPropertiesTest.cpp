// The folder properties sheet: its six fields for each kind of place, an
// empty summary, a failed one, and the counts the real service gives for a
// folder and for a search.
#include <gtest/gtest.h>

#include "ScriptedPrompts.h"
#include "client/FolderProperties.h"
#include "client/QtText.h"
#include "tests/rpc/RpcFixture.h"

namespace zov::client {
namespace {

using zov::testing::MakeItem;

TEST(FolderPropertiesTest, NameAndLocationAreTheFoldersOwn) {
  struct Case {
    const char* what;
    FolderTarget target;
    const char* name;
  };
  const Case cases[] = {
      {"the root of a volume", {"", "V", "/", "", "/srv/data/"}, ""},
      {"a folder of a volume", {"", "V", "/docs/reports/", "", "/srv/data/docs/reports/"}, "reports"},
      {"a path node (its root folder not repeated)",
       {"", "V", "/Users/", "", "/srv/data/Users/"}, "Users"},
      {"a folder of a server's volume",
       {"fs1", "V", "/docs/", "", "//fs1/srv/data/docs/"}, "docs"},
      {"a search result", {"", "V", "/docs/", "FileName:*.odt;|", "/srv/data/docs/"}, "docs"},
  };
  // One default summary serves every case, because only the target decides the name and location
  // checked here.
  BinFolderSummary summary;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FolderPropertyFields fields = FormatFolderProperties(c.target, summary);
    EXPECT_EQ(fields.name, c.name);
    EXPECT_EQ(fields.location, c.target.location);
  }
}

// A default summary must read as zero files in zero folders, with "n/a" for both dates. Once
// counts are filled, 1234 files show as "1,234" and 1048576 bytes as "1,048,576", grouped in
// thousands.
TEST(FolderPropertiesTest, AnEmptySummaryShowsZeroesAndNoDates) {
  BinFolderSummary summary;
  FolderPropertyFields fields = FormatFolderProperties({"", "V", "/", "", "/srv/data/"}, summary);
  EXPECT_EQ(fields.contains, "0 Deleted Files in 0 Folders");
  EXPECT_TRUE(fields.size.endsWith("(0 bytes)")) << fields.size.toStdString();
  EXPECT_EQ(fields.firstDeleted, "n/a");
  EXPECT_EQ(fields.lastDeleted, "n/a");

  summary.FileCount = 1234;
  summary.FolderCount = 2;
  summary.TotalFileSize = 1048576;
  summary.OldestFile = "2024-03-01 10:00:00.000";
  summary.YoungestFile = "2024-03-02 10:00:00.000";
  // A non-empty fourth target member makes the contains line end in " - filtered by search". The
  // dates are checked only to be filled in and to differ from each other, not for their exact
  // text.
  fields = FormatFolderProperties({"", "V", "/", "UserName:alice;|", "/srv/data/"}, summary);
  EXPECT_EQ(fields.contains, "1,234 Deleted Files in 2 Folders - filtered by search");
  EXPECT_TRUE(fields.size.endsWith("(1,048,576 bytes)")) << fields.size.toStdString();
  EXPECT_NE(fields.firstDeleted, "n/a");
  EXPECT_NE(fields.firstDeleted, fields.lastDeleted);
}

// SetTarget calls the injected summary function at once. Its failure becomes a single prompt that
// carries the returned code as eight hex digits.
TEST(FolderPropertiesTest, AFailedSummaryIsShownWithItsCodeAndFillsNothing) {
  testing::ScriptedPrompts prompts;
  // The function fails without writing to the summary, so anything shown on the page would have to
  // come from elsewhere.
  CSLVPropertySheet sheet(prompts, [](const FolderTarget&, BinFolderSummary&) -> uint32_t {
    return win32::kRpcServerUnavailable;
  });
  sheet.SetTarget({"", "V", "/docs/", "", "/srv/data/docs/"});
  EXPECT_EQ(prompts.messages,
            QStringList{"An error occurred when attempting to retrieve properties from the "
                        "Salvora.\n\nError code: 0x000006ba"});
  // The fields equal a default-constructed set, so no field was partly filled before the failure,
  // and the title stays the plain one.
  EXPECT_EQ(sheet.page()->fields(), FolderPropertyFields{});
  EXPECT_EQ(sheet.windowTitle(), "Properties");
}

// Runs against the service set up by the RPC fixture, which provides Keep, volume_ and root_.
class FolderPropertiesServiceTest : public testing_rpc::RpcServiceTest {};

TEST_F(FolderPropertiesServiceTest, TheServiceCountsTheFolderOrOnlyWhatTheSearchFinds) {
  // Three kept files: report.odt (1000 bytes) in /docs/, notes.txt (500) in /docs/old/, and
  // cat.jpg (2000) in /pictures/, which lies outside the folder under test.
  Keep({MakeItem("{a1}", "/docs/", "report.odt", "2024-03-01 10:00:00.000", 1000),
        MakeItem("{a2}", "/docs/old/", "notes.txt", "2024-03-02 10:00:00.000", 500),
        MakeItem("{a3}", "/pictures/", "cat.jpg", "2024-03-03 10:00:00.000", 2000)});
  testing::ScriptedPrompts prompts;
  CSLVPropertySheet folder(prompts);
  folder.SetTarget({"", volume_, "/docs/", "", ToQString(root_ + "/docs/")});
  FolderPropertyFields fields = folder.page()->fields();
  // Both /docs/ and its subfolder old/ count, giving 2 folders, and 1000 + 500 gives "1,500"
  // bytes.
  EXPECT_EQ(fields.contains, "2 Deleted Files in 2 Folders");
  EXPECT_TRUE(fields.size.endsWith("(1,500 bytes)")) << fields.size.toStdString();
  EXPECT_EQ(fields.location, ToQString(root_ + "/docs/"));

  // A search from the root for *.odt matches report.odt alone, so the line uses the singular
  // "File" and "Folder" plus the search suffix.
  CSLVPropertySheet search(prompts);
  search.SetTarget({"", volume_, "/", "FileName:*.odt;|", ToQString(root_ + "/")});
  fields = search.page()->fields();
  EXPECT_EQ(fields.contains, "1 Deleted File in 1 Folder - filtered by search");
  // No prompt at all shows that neither SetTarget call failed.
  EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.messages.join(' ').toStdString();
}

}  // namespace
}  // namespace zov::client

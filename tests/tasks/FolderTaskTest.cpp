// Folder tasks on a real catalogue: what a task holds, that completion acts
// on exactly those items, and that a task runs once and is gone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Common/BinItemList.h"
#include "BinStore/BinList.h"
#include "Common/StoredName.h"
#include "platform/Identity.h"
#include "platform/Places.h"
#include "tests/fixtures/TestCatalogue.h"

namespace zov {
namespace {

namespace fs = std::filesystem;
using testing::MakeItem;
using testing::ReadText;
using testing::TestCatalogue;

// One fixed deletion time for every item, so items differ only in id, folder and name.
constexpr const char* kTime = "2024-03-01 10:00:00.000";


// Opens a fresh read-only connection on each call, steps once and returns column 0 of the first
// row. The query must therefore be a single-row aggregate. A new connection also sees whatever
// CBinList has already committed.
int64_t Count(const TestCatalogue& catalogue, const std::string& sql) {
  SQLite::Database db(catalogue.DatabasePath(), SQLite::OPEN_READONLY);
  SQLite::Statement query(db, sql);
  query.executeStep();
  return query.getColumn(0).getInt64();
}

// Counting tables shows that a queued task adds exactly one table and that completion drops it
// again.
int64_t TableCount(const TestCatalogue& catalogue) {
  return Count(catalogue, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table';");
}

class FolderTaskTest : public ::testing::Test {
 protected:
  // Rows and stored copies ("<unique name>") for `items`.
  void Keep(const std::vector<CBinListItem>& items) {
    // Catalogue rows come first, then one file per item at CopyPath. Each file holds the item's
    // unique name, so a restored file can be traced back to its item.
    catalogue_.Add(items);
    for (const CBinListItem& item : items) {
      const std::string copy = CopyPath(item);
      fs::create_directories(fs::path(copy).parent_path());
      std::ofstream(copy) << item.UniqueName;
    }
  }
  // Takes the volume's bin folder, appends "/Volume{local}", the item's parent folder and the
  // bounded stored name. For example, {a1} in /a/b/ named x.txt gives
  // <bin>/Volume{local}/a/b/{a1}x.txt.
  std::string CopyPath(const CBinListItem& item) const {
    return catalogue_.BinFolder(catalogue_.Volume()) + "/Volume{local}" + item.ParentFolder +
           MakeBoundedFileName(item.FileName, item.UniqueName);
  }
  std::string OnVolume(const std::string& relative) const {
    return platform::RawViewPath(catalogue_.Volume()) + relative;
  }
  int64_t Rows() const { return Count(catalogue_, "SELECT COUNT(*) FROM BinFiles;"); }
  int64_t Tasks() const { return Count(catalogue_, "SELECT COUNT(*) FROM Tasks;"); }

  TestCatalogue catalogue_;
};

// Items under /a/b/ (including /a/b/c/) are held by the task. That is why /a/ lists no subfolders
// until completion. Restores keep paths relative to the named folder, so /a/b/c/y.txt lands at
// /restored/c/y.txt. The /other/ item is untouched and remains the one row.
TEST_F(FolderTaskTest, RestoreTaskIsHiddenUntilCompletedThenRestoresOnceAndIsGone) {
  const std::vector<CBinListItem> items = {MakeItem("{a1}", "/a/b/", "x.txt", kTime),
                                           MakeItem("{a2}", "/a/b/c/", "y.txt", kTime),
                                           MakeItem("{a3}", "/other/", "z.txt", kTime)};
  Keep(items);
  const int64_t tablesBefore = TableCount(catalogue_);
  CBinList list(catalogue_.Volume(), "");

  ASSERT_TRUE(list.RestoreFolder("/a/b/", "", "/restored", nullptr).ok());
  EXPECT_EQ(Tasks(), 1);
  EXPECT_EQ(TableCount(catalogue_), tablesBefore + 1);
  std::vector<std::string> children;
  ASSERT_TRUE(list.GetSubDirs("/a/", "", children).ok());
  EXPECT_TRUE(children.empty());
  // Nothing moves before completion.
  EXPECT_TRUE(fs::exists(CopyPath(items[0])));

  ASSERT_TRUE(list.CompleteAsyncTask().ok());
  EXPECT_EQ(ReadText(OnVolume("/restored/x.txt")), "{a1}");
  EXPECT_EQ(ReadText(OnVolume("/restored/c/y.txt")), "{a2}");
  EXPECT_TRUE(fs::exists(CopyPath(items[2])));
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(Tasks(), 0);
  EXPECT_EQ(TableCount(catalogue_), tablesBefore);

  // A second completion has nothing left to do.
  ASSERT_TRUE(list.CompleteAsyncTask().ok());
  // With no second copy beside the first and still one row, the task ran once.
  EXPECT_FALSE(fs::exists(OnVolume("/restored/x_0.txt")));
  EXPECT_EQ(Rows(), 1);
}

// Only the items of exactly the named folder's tree, and of a search only
// the matching ones, are emptied or restored.
TEST_F(FolderTaskTest, TasksActOnExactlyTheListedItems) {
  // Each decoy folder differs from /a_b/ only by a character that '_' or '%' would match as a
  // wildcard, by letter case, or by a longer name. So only an exact, case-sensitive folder match
  // empties just these two.
  const CBinListItem emptied[] = {MakeItem("{b1}", "/a_b/", "in.txt", kTime),
                                  MakeItem("{b2}", "/a_b/sub/", "in.doc", kTime)};
  Keep({emptied[0], emptied[1], MakeItem("{b3}", "/axb/", "out.txt", kTime),
        MakeItem("{b4}", "/A_b/", "out.txt", kTime), MakeItem("{b5}", "/a_b2/", "out.txt", kTime),
        MakeItem("{b6}", "/a%b/", "out.txt", kTime), MakeItem("{c1}", "/s/", "keep.doc", kTime),
        MakeItem("{c2}", "/s/", "take.txt", kTime)});
  CBinList list(catalogue_.Volume(), "");
  ASSERT_TRUE(list.EmptyBinFolder("/a_b/", "", nullptr).ok());
  // The search filter restores only take.txt. keep.doc stays in the bin and is one of the five
  // rows left.
  ASSERT_TRUE(list.RestoreFolder("/s/", "FileName:*.txt|", "", nullptr).ok());
  // One completion runs both queued tasks.
  ASSERT_TRUE(list.CompleteAsyncTask().ok());

  EXPECT_EQ(Count(catalogue_, "SELECT COUNT(*) FROM BinFiles WHERE UniqueName IN "
                              "('{b3}','{b4}','{b5}','{b6}','{c1}');"),
            5);
  EXPECT_EQ(Rows(), 5);
  for (const CBinListItem& item : emptied) EXPECT_FALSE(fs::exists(CopyPath(item)));
  EXPECT_EQ(ReadText(OnVolume("/s/take.txt")), "{c2}");
  EXPECT_FALSE(fs::exists(OnVolume("/s/keep.doc")));
}

// Empty folders queue nothing. A task saved with a type the completion does not handle is removed
// without acting: its row and stored copy remain.
TEST_F(FolderTaskTest, NothingToDoQueuesNothingAndUnknownTaskTypesAreDropped) {
  CBinList list(catalogue_.Volume(), "");
  EXPECT_TRUE(list.RestoreFolder("/empty/", "", "", nullptr).ok());
  EXPECT_TRUE(list.EmptyBinFolder("/empty/", "", nullptr).ok());
  EXPECT_EQ(Tasks(), 0);

  Keep({MakeItem("{d1}", "/q/", "f.txt", kTime)});
  CBinItemList items;
  ASSERT_TRUE(list.GetItemsFromPath("/q/", items, true, nullptr).ok());
  ASSERT_TRUE(list.SaveBinListAsTask("ShredFolder", items, "/q/", "", nullptr).ok());
  ASSERT_TRUE(list.CompleteAsyncTask().ok());
  EXPECT_EQ(Tasks(), 0);
  EXPECT_EQ(Rows(), 1);
  EXPECT_TRUE(fs::exists(CopyPath(MakeItem("{d1}", "/q/", "f.txt", kTime))));
}

// A caller that is not privileged queues only the items it may read, and
// may not queue a restore into a folder it cannot write.
TEST_F(FolderTaskTest, UnprivilegedCallerTasksKeepToTheCallersRights) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act for another user";
  // The security descriptor grants access only to uid 1000. {e2} gets the nobody descriptor, which
  // uid 1000 has no rights under.
  constexpr const char* kAliceOnly = "O:S-1-22-1-1000G:S-1-22-2-1000D:(A;;FA;;;S-1-22-1-1000)";
  Keep({MakeItem("{e1}", "/shared/", "alice.txt", kTime, 1, kAliceOnly),
        MakeItem("{e2}", "/shared/", "bob.txt", kTime, 1, testing::kNobodySddl)});
  fs::create_directories(OnVolume("/rootonly"));
  // The volume root is opened for traversal, so the refused restore fails because /rootonly is
  // root-owned and not writable by uid 1000, not because it cannot be reached.
  ASSERT_EQ(chmod(OnVolume("/").c_str(), 0755), 0);
  ASSERT_EQ(chmod(OnVolume("/rootonly").c_str(), 0755), 0);
  const auto alice = platform::CallerIdentity::FromCredentials(1000, 1000, {1000});

  CBinList list(catalogue_.Volume(), "");
  EXPECT_EQ(list.RestoreFolder("/shared/", "", "/rootonly", &alice).code(), 5u);
  EXPECT_EQ(Tasks(), 0);

  ASSERT_TRUE(list.EmptyBinFolder("/shared/", "", &alice).ok());
  // A separate list object completes the task, so the queued items must come from the catalogue,
  // not from the list that queued them.
  CBinList worker(catalogue_.Volume(), "");
  ASSERT_TRUE(worker.CompleteAsyncTask().ok());
  EXPECT_FALSE(fs::exists(CopyPath(MakeItem("{e1}", "/shared/", "alice.txt", kTime))));
  EXPECT_TRUE(fs::exists(CopyPath(MakeItem("{e2}", "/shared/", "bob.txt", kTime))));
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(Tasks(), 0);
}

}  // namespace
}  // namespace zov

#include "Common/RpcInterfaces.h"
#include "client/calls/ClientCalls.h"
#include "tests/rpc/RpcFixture.h"

namespace zov::testing_rpc {
namespace {

using testing::MakeItem;

class BinRestoreTest : public RpcServiceTest {
 protected:
  void SetUp() override {
    RpcServiceTest::SetUp();
    fs::create_directories(raw_ + "docs");
    chown((raw_ + "docs").c_str(), kAlice, kAlice);
    Keep({mine_}, "A", kAlice);
    Keep({his_}, "B", kBob);
    Keep({all_, deep_}, "E", kAlice);
  }

  bool Kept(const CBinListItem& item) { return fs::exists(CopyPath(item)); }
  bool Restored(const std::string& relative) { return fs::exists(raw_ + relative); }

  // Runs every queued folder task, as the maintenance thread does.
  void CompleteTasks() { ASSERT_TRUE(CBinList(volume_).CompleteAsyncTask().ok()); }

  // Restores / deletes `items` as `who`.
  uint32_t RestoreAs(const Identity& who, const CBinItemList& items) {
    return AsUser(who, {"restore-items", volume_, "/", ""}, Blob(items)).status;
  }
  uint32_t DeleteAs(const Identity& who, const CBinItemList& items) {
    return AsUser(who, {"delete-items", volume_}, Blob(items)).status;
  }
  static std::string Blob(const CBinItemList& items) {
    Result<WireBytes> blob = items.ToBlob();
    EXPECT_TRUE(blob.ok());
    return blob.ok() ? std::string(blob->begin(), blob->end()) : std::string();
  }

  CBinListItem mine_ = MakeItem("{a1}", "/docs/", "mine.txt", "2024-03-01 10:00:00.000", 1, kAliceOnly);
  CBinListItem his_ = MakeItem("{b1}", "/docs/", "his.txt", "2024-03-01 10:00:00.000", 1, kBobOnly);
  CBinListItem all_ = MakeItem("{e1}", "/docs/", "all.txt", "2024-03-01 10:00:00.000", 1, kEveryone);
  CBinListItem deep_ = MakeItem("{e2}", "/docs/deep/", "all.txt", "2024-03-01 10:00:00.000", 1, kEveryone);
};

// The items as a client would send them, each changed by `forge`.
CBinItemList Sent(std::vector<CBinListItem> items,
                  const std::function<void(CBinListItem&)>& forge = {}) {
  CBinItemList list;
  for (CBinListItem& item : items) {
    if (forge) forge(item);
    list.Add(item);
  }
  return list;
}

TEST_F(BinRestoreTest, ACallerRestoresAndDeletesOnlyWhatItMayRead) {
  EXPECT_EQ(RestoreAs({kAlice}, Sent({mine_, his_})), 0u);
  EXPECT_TRUE(Restored("docs/mine.txt"));
  EXPECT_FALSE(Restored("docs/his.txt"));
  EXPECT_TRUE(Kept(his_));
  EXPECT_EQ(DeleteAs({kAlice}, Sent({his_, all_})), 0u);
  EXPECT_TRUE(Kept(his_));
  EXPECT_FALSE(Kept(all_));
  // Root acts on anything.
  EXPECT_EQ(RemoteDeleteItems("", volume_, Sent({his_})), 0u);
  EXPECT_FALSE(Kept(his_));
}

// Another user's kept file that bob may see but not restore where it lived
// (alice's folder) nor delete: the call answers the first refusal, 5, and
// his own items in the same call are done all the same. A copy already gone
// is told too, after the refusal that came first.
TEST_F(BinRestoreTest, ARefusedItemIsToldAndTheOthersAreDone) {
  fs::create_directories(raw_ + "bob");
  chown((raw_ + "bob").c_str(), kBob, kBob);
  const CBinListItem bobsOne = MakeItem("{b2}", "/bob/", "one.txt", "2024-03-01 10:00:00.000", 1, kBobOnly);
  const CBinListItem bobsTwo = MakeItem("{b3}", "/bob/", "two.txt", "2024-03-01 10:00:00.000", 1, kBobOnly);
  const CBinListItem bobsGone = MakeItem("{b4}", "/bob/", "gone.txt", "2024-03-01 10:00:00.000", 1, kBobOnly);
  Keep({bobsOne, bobsTwo, bobsGone}, "B", kBob);
  fs::remove(CopyPath(bobsGone));

  EXPECT_EQ(RestoreAs({kBob}, Sent({all_, bobsGone, bobsOne})), win32::kAccessDenied);
  EXPECT_TRUE(Restored("bob/one.txt"));
  EXPECT_FALSE(Restored("docs/all.txt"));
  EXPECT_TRUE(Kept(all_));
  EXPECT_EQ(RestoreAs({kBob}, Sent({bobsGone})), 0u) << "the missing copy's row went with the first call";

  EXPECT_EQ(DeleteAs({kBob}, Sent({all_, bobsTwo})), win32::kAccessDenied);
  EXPECT_FALSE(Kept(bobsTwo));
  EXPECT_TRUE(Kept(all_));
  // Her own item is hers to restore; his refused call changed nothing of it.
  EXPECT_EQ(RestoreAs({kAlice}, Sent({all_})), 0u);
  EXPECT_TRUE(Restored("docs/all.txt"));
}

TEST_F(BinRestoreTest, ForgedItemsChangeNothing) {
  struct Forgery {
    const char* what;
    std::function<void(CBinListItem&)> forge;
  };
  const Forgery forgeries[] = {
      {"folder outside", [](CBinListItem& i) { i.ParentFolder = "/../../etc/"; }},
      {"name with ..", [](CBinListItem& i) { i.FileName = "../x"; }},
      {"unknown unique name", [](CBinListItem& i) { i.UniqueName = "{fffff}"; }},
      {"injected unique name", [](CBinListItem& i) { i.UniqueName = "{b1}' OR 1=1 --"; }},
      {"another volume", [](CBinListItem& i) { i.VolumeName = "Volume{00000000-0000-4000-8000-000000000000}"; }},
  };
  for (const Forgery& forgery : forgeries) {
    // bob's item sent by alice, forged: never restored, never deleted.
    EXPECT_EQ(DeleteAs({kAlice}, Sent({his_}, forgery.forge)), 0u)
        << forgery.what;
    EXPECT_EQ(RestoreAs({kAlice}, Sent({his_}, forgery.forge)), 0u)
        << forgery.what;
    EXPECT_TRUE(Kept(his_)) << forgery.what;
  }
  EXPECT_FALSE(Restored("docs/his.txt"));
  EXPECT_FALSE(fs::exists(top_ + "/x"));
  // Her own item with a forged folder and name is restored where the
  // catalogue says it lived.
  EXPECT_EQ(RestoreAs({kAlice}, Sent({mine_},
                                     [](CBinListItem& i) {
                                       i.ParentFolder = "/../../";
                                       i.FileName = "../../x";
                                     })),
            0u);
  EXPECT_TRUE(Restored("docs/mine.txt"));
}

TEST_F(BinRestoreTest, FolderTasksTakeOnlyTheCallersItemsAndOnlyTheSearchedOnes) {
  // Emptying a search node empties only what the search finds.
  EXPECT_EQ(RemoteEmptyBinFolder("", volume_, "/docs/", "FileName:all.txt|"), 0u);
  CompleteTasks();
  EXPECT_FALSE(Kept(all_));
  EXPECT_FALSE(Kept(deep_));
  EXPECT_TRUE(Kept(mine_));
  EXPECT_TRUE(Kept(his_));
  // A folder restore by alice takes her items of the tree, never bob's.
  EXPECT_EQ(AsUser({kAlice}, {"restore-folder", volume_, "/docs/", "", ""}).status, 0u);
  CompleteTasks();
  EXPECT_TRUE(Restored("docs/mine.txt"));
  EXPECT_TRUE(Kept(his_));
  // An empty of the whole tree by alice leaves bob's item.
  EXPECT_EQ(AsUser({kAlice}, {"empty-folder", volume_, "/", ""}).status, 0u);
  CompleteTasks();
  EXPECT_TRUE(Kept(his_));
  EXPECT_EQ(RemoteEmptyBinFolder("", "../x", "/", ""), win32::kObjectNotFound);
}

// Deleting a kept item for good takes what deleting the original took:
// being its owner, DELETE in its descriptor, the right to remove entries from
// its folder (not in another user's sticky folder), or an administrator.
// Reading it is not enough, nor is the backup right.
TEST_F(BinRestoreTest, PurgingAKeptItemNeedsTheRightToDeleteTheOriginal) {
  fs::create_directories(raw_ + "open");
  chmod((raw_ + "open").c_str(), 0777);
  fs::create_directories(raw_ + "sticky");
  chmod((raw_ + "sticky").c_str(), 01777);
  const std::string bobMayDelete =
      "O:S-1-22-1-1000G:S-1-22-2-1000D:(A;;FR;;;WD)(A;;SD;;;S-1-22-1-1001)";
  struct Case {
    const char* what;
    const char* folder;
    std::string sddl;
    Identity who;
    bool purged;
  };
  const Case cases[] = {
      {"reader in the owner's folder", "/docs/", kEveryone, {kBob}, false},
      {"reader with the backup right", "/docs/", kEveryone, {kBob, false, true}, false},
      {"reader of a folder gone", "/gone/", kEveryone, {kBob}, false},
      {"reader in another's sticky folder", "/sticky/", kEveryone, {kBob}, false},
      {"writer of an open folder", "/open/", kEveryone, {kBob}, true},
      {"DELETE granted by the descriptor", "/docs/", bobMayDelete, {kBob}, true},
      {"owner", "/docs/", kEveryone, {kAlice}, true},
      {"owner in a sticky folder", "/sticky/", kEveryone, {kAlice}, true},
      {"administrator", "/docs/", kEveryone, {0}, true},
  };
  int index = 0;
  for (const Case& c : cases) {
    const CBinListItem item = MakeItem("{p" + std::to_string(index++) + "}", c.folder, "f.txt",
                                       "2024-03-01 10:00:00.000", 1, c.sddl);
    Keep({item}, "P", kAlice);
    EXPECT_EQ(DeleteAs(c.who, Sent({item})), c.purged ? 0u : win32::kAccessDenied) << c.what;
    EXPECT_EQ(!Kept(item), c.purged) << c.what;
  }
  // Emptying a folder purges the same way: bob may read alice's items, no
  // more; his own item goes.
  EXPECT_EQ(AsUser({kBob}, {"empty-folder", volume_, "/docs/", ""}).status, 0u);
  CompleteTasks();
  EXPECT_TRUE(Kept(all_));
  EXPECT_TRUE(Kept(deep_));
  EXPECT_FALSE(Kept(his_));
}

// A folder that a restore creates for a user belongs to that user, not to
// the kept file's owner whom the user chose.
TEST_F(BinRestoreTest, FoldersARestoreCreatesBelongToTheCaller) {
  fs::create_directories(raw_ + "pub");
  chmod((raw_ + "pub").c_str(), 01777);
  const CBinListItem bobs = MakeItem("{r1}", "/pub/planted/", "note.txt",
                                     "2024-03-01 10:00:00.000", 1, kEveryone);
  Keep({bobs}, "R", kBob);
  EXPECT_EQ(RestoreAs({kAlice}, Sent({bobs})),
            0u);
  ASSERT_TRUE(Restored("pub/planted/note.txt"));
  struct stat created {};
  ASSERT_EQ(stat((raw_ + "pub/planted").c_str(), &created), 0);
  EXPECT_EQ(created.st_uid, kAlice);
  EXPECT_EQ(created.st_gid, kAlice);
  EXPECT_EQ(created.st_mode & 07777, 0755u);
  // For an administrator the folder is the kept file's owner's, as before.
  const CBinListItem again = MakeItem("{r2}", "/pub/root/", "note.txt",
                                      "2024-03-01 10:00:00.000", 1, kEveryone);
  Keep({again}, "R", kBob);
  EXPECT_EQ(RemoteRestoreItems("", volume_, "/", "", Sent({again})), 0u);
  ASSERT_EQ(stat((raw_ + "pub/root").c_str(), &created), 0);
  EXPECT_EQ(created.st_uid, kBob);
}

}  // namespace
}  // namespace zov::testing_rpc

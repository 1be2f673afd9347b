#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <sys/mount.h>

#include <fstream>

#include "Common/BinFolderNames.h"
#include "BinStore/CatalogueDatabase.h"
#include "Common/SettingsXML.h"
#include "client/calls/ClientCalls.h"
#include "tests/rpc/RpcFixture.h"

namespace zov::testing_rpc {
namespace {

using testing::MakeItem;

class BinQueryTest : public RpcServiceTest {
 protected:
  void SetUp() override {
    RpcServiceTest::SetUp();
    Keep({MakeItem("{a1}", "/docs/", "mine.txt", "2024-03-01 10:00:00.000", 10, kAliceOnly),
          MakeItem("{b1}", "/docs/", "his.txt", "2024-03-02 10:00:00.000", 20, kBobOnly),
          MakeItem("{e1}", "/docs/", "all.txt", "2024-03-03 10:00:00.000", 30, kEveryone),
          MakeItem("{e2}", "/docs/deep/", "all.txt", "2024-03-04 10:00:00.000", 40, kEveryone)});
  }

  // The unique names `who` lists in /docs/ (search empty) or by a search.
  std::vector<std::string> Listed(Identity who, const std::string& search = "") {
    std::vector<std::string> names;
    const UserCall listed = AsUser(who, {"items", volume_, "docs", search});
    EXPECT_EQ(listed.status, 0u);
    const std::string& joined = listed.output;
    for (size_t at = 0, comma; (comma = joined.find(',', at)) != std::string::npos; at = comma + 1) {
      names.push_back(joined.substr(at, comma - at));
    }
    return names;
  }
};

TEST_F(BinQueryTest, EachCallerListsExactlyWhatItMayRead) {
  using V = std::vector<std::string>;
  // Rows come by name, newest first; a plain folder listing is not recursive.
  EXPECT_EQ(Listed({0}), (V{"{e1}", "{b1}", "{a1}"}));
  EXPECT_EQ(Listed({kAlice}), (V{"{e1}", "{a1}"}));
  EXPECT_EQ(Listed({kBob}), (V{"{e1}", "{b1}"}));
  // A search lists every match below the folder.
  EXPECT_EQ(Listed({kAlice}, "FileName:all.txt|"), (V{"{e1}", "{e2}"}));
  // The backup right of a process of the service's own namespace counts...
  EXPECT_EQ(Listed({kAlice, false, true}), (V{"{e1}", "{b1}", "{a1}"}));
}

TEST_F(BinQueryTest, CapabilitiesOfAUserNamespaceOfTheCallersOwnDoNotCount) {
  // In a namespace of its own the caller holds every capability there.
  if (AsUser({kAlice, true}, {"none"}).status == kIdentityNotTaken) GTEST_SKIP() << "unprivileged user namespaces are not available";
  EXPECT_EQ(Listed({kAlice, true}), (std::vector<std::string>{"{e1}", "{a1}"}));
}

TEST_F(BinQueryTest, SummaryCountsOnlyTheCallersItems) {
  BinFolderSummary root, alice;
  EXPECT_EQ(RemoteGetBinListProperties("", volume_, "/docs/", "", root), 0u);
  EXPECT_EQ(root.FileCount, 4);
  EXPECT_EQ(root.TotalFileSize, 100);
  const UserCall summary = AsUser({kAlice}, {"summary", volume_, "docs", ""});
  EXPECT_EQ(summary.status, 0u);
  EXPECT_EQ(summary.output, "3 80") << "items and their total size";
}

TEST_F(BinQueryTest, PathsSubFoldersAndBins) {
  std::string volume = "unchanged", path = "unchanged";
  // The bin has no catalogue yet until something was kept: it has one here.
  EXPECT_EQ(RemoteResolvePath("", root_ + "/sub", volume, path), 0u);
  EXPECT_EQ(volume, volume_);
  EXPECT_EQ(path, "/sub");
  std::string other = "unchanged";
  EXPECT_EQ(RemoteResolvePath("", top_ + "/roots/Another/x", other, path), win32::kNotFound);
  EXPECT_EQ(other, "unchanged");

  std::vector<std::string> names{"kept"};
  EXPECT_EQ(RemoteGetSubDirs("", volume_, "/", "", names), 0u);
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "docs"}));
  names.clear();
  EXPECT_EQ(RemoteGetSubDirs("", volume_, "/docs/deep/", "", names), 0u);
  EXPECT_TRUE(names.empty());

  SLVins bins(SLVins::Contents::kEmpty);
  EXPECT_EQ(RemoteGetBins("", bins), 0u);
  ASSERT_EQ(bins.Volumes.size(), 1u);
  EXPECT_EQ(bins.Volumes[0]->GetGuidName(), volume_);
}

// A catalogue that cannot be read answers every listing, search, summary and
// sub-folder list with an error, never with an empty bin; a volume whose bin
// was never made has simply kept nothing.
TEST_F(BinQueryTest, AnUnreadableCatalogueIsAnErrorAndAVolumeWithoutABinIsEmpty) {
  const std::string bin = raw_ + kBinFolderName;
  const std::string catalogue = bin + "/" + std::string(kCatalogueFileName);
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(catalogue + suffix);
  std::ofstream(catalogue, std::ios::binary | std::ios::trunc) << std::string(8192, 'x');

  CBinItemList items;
  EXPECT_EQ(RemoteGetBinItems("", volume_, "/docs/", "", items), win32::kIoDevice);
  EXPECT_EQ(RemoteGetBinItems("", volume_, "/", "FileName:all.txt|", items), win32::kIoDevice);
  std::vector<std::string> names;
  EXPECT_EQ(RemoteGetSubDirs("", volume_, "/", "", names), win32::kIoDevice);
  BinFolderSummary summary;
  EXPECT_EQ(RemoteGetBinListProperties("", volume_, "/docs/", "", summary), win32::kNotFound);

  fs::remove_all(bin);
  EXPECT_EQ(RemoteGetBinItems("", volume_, "/docs/", "", items), 0u);
  EXPECT_EQ(items.size(), 0u);
  EXPECT_EQ(RemoteGetSubDirs("", volume_, "/", "", names), 0u);
  EXPECT_TRUE(names.empty());
}

// On a full disk the catalogue cannot be opened (SQLite reports a disk I/O
// error): the listing answers "disk full".
TEST_F(BinQueryTest, ACatalogueOnAFullDiskAnswersDiskFull) {
  // The volume's raw view on a small file system of its own, then filled.
  const std::string view = raw_.substr(0, raw_.size() - 1);
  if (mount("zov-full", view.c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs (mount(2) as root)";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{view};
  const std::string bin = raw_ + kBinFolderName;
  fs::create_directories(bin);
  chmod(bin.c_str(), 0700);
  Keep({MakeItem("{f1}", "/docs/", "full.txt", "2024-03-01 10:00:00.000", 10, kEveryone)});
  const std::string catalogue = bin + "/" + std::string(kCatalogueFileName);
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(catalogue + suffix);
  {
    std::ofstream filler(bin + "/filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
  }
  CBinItemList items;
  EXPECT_EQ(RemoteGetBinItems("", volume_, "/docs/", "", items), win32::kDiskFull);
}

// Sub-folder names and the searches that keep them tell only of what the
// caller may read: bob's private folder is no oracle for alice.
TEST_F(BinQueryTest, SubFoldersOfAnotherUsersPrivateFolderStayHidden) {
  Keep({MakeItem("{b2}", "/home/bob/secret/", "plans.txt", "2024-03-05 10:00:00.000", 7, kBobOnly),
        MakeItem("{b3}", "/home/bob/secret/inner/", "x.txt", "2024-03-05 10:00:00.000", 7, kBobOnly),
        MakeItem("{e3}", "/home/bob/public/", "y.txt", "2024-03-05 10:00:00.000", 7, kEveryone)},
       "B", kBob);
  // The names `who` gets for `folder` and `search`, joined by ",".
  auto subDirs = [&](Identity who, const std::string& folder, const std::string& search) {
    const UserCall listed = AsUser(who, {"subdirs", volume_, folder, search});
    EXPECT_EQ(listed.status, 0u);
    return listed.output;
  };
  struct Case {
    Identity who;
    const char* folder;
    const char* search;
    const char* names;
  };
  const Case cases[] = {
      {{kBob}, "/home/bob/", "", "public,secret,"},
      {{kAlice}, "/home/bob/", "", "public,"},
      {{kAlice}, "/home/bob/secret/", "", ""},
      // A search that matches only bob's private file leaves nothing to see.
      {{kAlice}, "/home/bob/", "FileName:plans*|", ""},
      {{kAlice}, "/home/bob/", "FileName:*|", "public,"},
      {{kBob}, "/home/bob/", "FileName:plans*|", "secret,"},
      {{kBob}, "/home/bob/secret/", "", "inner,"},
      {{0}, "/home/bob/", "", "public,secret,"},
      {{kAlice, false, true}, "/home/bob/", "", "public,secret,"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(subDirs(c.who, c.folder, c.search), c.names)
        << c.who.uid << " " << c.folder << " " << c.search;
  }
}

TEST_F(BinQueryTest, SettingsAreReadByAnyCallerAndChangedByAnAdministratorOnly) {
  CSettingsXML settings;
  ASSERT_EQ(RemoteGetSettings("", volume_, settings), 0u);
  EXPECT_TRUE(settings.BinEnabled);
  settings.BinSizeLimit_MaxVersions = 7;
  Result<std::string> xml = settings.ToXml();
  ASSERT_TRUE(xml.ok());
  EXPECT_EQ(AsUser({kAlice}, {"set-settings", volume_}, *xml).status, win32::kAccessDenied);
  CSettingsXML unchanged;
  ASSERT_EQ(RemoteGetSettings("", volume_, unchanged), 0u);
  EXPECT_NE(unchanged.BinSizeLimit_MaxVersions, 7);

  EXPECT_EQ(RemoteSetSettings("", volume_, settings), 0u);
  CSettingsXML changed;
  ASSERT_EQ(RemoteGetSettings("", volume_, changed), 0u);
  EXPECT_EQ(changed.BinSizeLimit_MaxVersions, 7);
  // The volume is matched without regard to case; an unknown one is 4312.
  std::string upper = volume_;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(RemoteGetSettings("", upper, changed), 0u);
  EXPECT_EQ(RemoteGetSettings("", "Volume{00000000-0000-0000-0000-000000000000}", changed),
            win32::kObjectNotFound);
}

TEST_F(BinQueryTest, NoServiceAnswersEveryCallWith1722) {
  server_.Stop();
  std::string volume, path;
  CBinItemList items;
  items.Add(MakeItem("{a1}", "/docs/", "mine.txt", "2024-03-01 10:00:00.000"));
  BinFolderSummary summary;
  std::vector<std::string> names;
  SLVins bins(SLVins::Contents::kEmpty);
  CSettingsXML settings;
  EXPECT_EQ(RemoteResolvePath("", "/x", volume, path), 1722u);
  EXPECT_EQ(RemoteGetBinItems("", volume_, "/", "", items), 1722u);
  EXPECT_EQ(items.size(), 1u);  // unchanged
  EXPECT_EQ(RemoteGetBinListProperties("", volume_, "/", "", summary), 1722u);
  EXPECT_EQ(RemoteGetSubDirs("", volume_, "/", "", names), 1722u);
  EXPECT_EQ(RemoteGetBins("", bins), 1722u);
  EXPECT_EQ(RemoteGetSettings("", volume_, settings), 1722u);
  EXPECT_EQ(RemoteSetSettings("", volume_, settings), 1722u);
  EXPECT_EQ(RemoteRestoreItems("", volume_, "/", "", items), 1722u);
  EXPECT_EQ(RemoteDeleteItems("", volume_, items), 1722u);
  EXPECT_EQ(RemoteRestoreFolder("", volume_, "/", "", ""), 1722u);
  EXPECT_EQ(RemoteEmptyBinFolder("", volume_, "/", ""), 1722u);
  // An empty list makes no call at all.
  EXPECT_EQ(RemoteDeleteItems("", volume_, CBinItemList()), 0u);
  EXPECT_EQ(RemoteRestoreItems("", volume_, "/", "", CBinItemList()), 0u);
}

TEST_F(BinQueryTest, ARemoteListenerThatCannotStartLeavesTheLocalSocketServing) {
  server_.Stop();
  // A keytab without the service's key: no TCP port, local calls as before.
  std::ofstream(top_ + "/empty.keytab") << "";
  server_.SetRemoteSettings({top_ + "/empty.keytab", "ldap/127.0.0.1", 0});
  EXPECT_NE(server_.Start(), 0u);
  EXPECT_TRUE(server_.IsListening());
  EXPECT_EQ(server_.TcpPort(), 0);
  CBinItemList items;
  EXPECT_EQ(RemoteGetBinItems("", volume_, "/docs/", "", items), 0u);
  EXPECT_EQ(items.size(), 3u);
  server_.Stop();
  server_.Stop();
  EXPECT_FALSE(server_.IsListening());
  EXPECT_EQ(RemoteGetBinItems("", volume_, "/docs/", "", items), 1722u);
}

}  // namespace
}  // namespace zov::testing_rpc

// The Kerberos library keeps a copy of the principal it looked for when a
// keytab holds no key for it (the failed acceptor set-up above); that copy
// is the library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:krb5_copy_principal\n"; }

// The page's rules without a service: where it is offered, and how a
// selection is sent in batches.
#include <gtest/gtest.h>

#include "shell/PagePlaces.h"
#include "shell/VersionBatches.h"
#include "tests/fixtures/TestCatalogue.h"

namespace zov::shell {
namespace {

platform::MountEntry Mount(std::string point, std::string type, std::string source) {
  platform::MountEntry entry;
  entry.mountPoint = std::move(point);
  entry.fileSystemType = std::move(type);
  entry.source = std::move(source);
  entry.root = "/";
  return entry;
}

TEST(PageRulesTest, ThePageIsOfferedOnCoveredRootsAndRememberedPlacesOnly) {
  const std::vector<std::string> covered = {"/srv/data"};
  const QStringList paths = {"/home/ann/kept/", "//filer/docs/team/"};
  const QStringList servers = {"NAS"};
  const std::vector<platform::MountEntry> mounts = {
      Mount("/", "ext4", "/dev/vda1"), Mount("/mnt/nas", "cifs", "//nas/public"),
      Mount("/mnt/filer", "cifs", "//filer/docs"), Mount("/mnt/other", "cifs", "//other/x")};
  struct Case {
    const char* path;
    bool offered;
  } cases[] = {
      {"/srv/data", true},
      {"/srv/data/a.txt", true},
      {"/srv/data2/a.txt", false},  // a name that only begins like a root
      {"/srv", false},
      {"/home/ann/kept/x/y.txt", true},
      {"/home/ann/keptx", false},
      {"/mnt/nas/any/file.txt", true},  // a remembered server, any letter case
      {"/mnt/filer/team/plan.odt", true},  // a remembered share path
      {"/mnt/filer/other/plan.odt", false},
      {"/mnt/other/x.txt", false},
      {"relative/a.txt", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsOnCoveredOrRememberedVolume(c.path, covered, paths, servers, mounts), c.offered)
        << c.path;
  }
}

// 2,500 items go as 1,000, 1,000 and 500, with a progress line every 100;
// a cancel seen after the first call sends nothing more; a failed call ends
// the walk with its status.
TEST(PageRulesTest, ASelectionIsSentInBatchesOfAThousand) {
  std::vector<SharedItem> items;
  for (int i = 0; i < 2500; ++i) {
    items.push_back(std::make_shared<const CBinListItem>(zov::testing::MakeItem(
        "{" + std::to_string(i) + "}", "/", "f.txt", "2024-03-01 10:00:00.000")));
  }
  struct Case {
    bool cancelAfterFirst;
    uint32_t failSecondWith;
    std::vector<size_t> calls;
    size_t sent;
    uint32_t status;
    bool cancelled;
  } cases[] = {
      {false, 0, {1000, 1000, 500}, 2500, 0, false},
      {true, 0, {1000}, 1000, 0, true},
      {false, 1722, {1000, 1000}, 1000, 1722, false},
  };
  for (const Case& c : cases) {
    std::vector<size_t> calls;
    size_t lines = 0;
    const BatchOutcome outcome = SendInBatches(
        items,
        [&](const CBinItemList& batch) {
          calls.push_back(batch.size());
          return calls.size() == 2 ? c.failSecondWith : 0u;
        },
        [&] { return c.cancelAfterFirst && !calls.empty(); },
        [&](size_t index, size_t total) {
          EXPECT_EQ(index % 100, 0u);
          EXPECT_EQ(total, 2500u);
          ++lines;
        });
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(outcome.sent, c.sent);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.cancelled, c.cancelled);
    EXPECT_GE(lines, 10u);
  }
}

}  // namespace
}  // namespace zov::shell

/*
 * Tests where CBinListItem places a kept file and which texts it refuses, with the raw view
 * pointed into a fixed test prefix through the ZOV_ROOT variable. Own items land under the bin's
 * volume in a Volume{local} folder; hosted items land in the storing volume's bin, below a folder
 * named for the volume of the bin. Hostile folders, names and volume names must all fail with
 * kInvalidName. The display accessors are checked on their own: extension, user shown and process
 * file name.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Common/BinListItem.h"

namespace zov {
namespace {

// kS uses upper-case hex letters and is still accepted as a storing volume in the second path
// case.
const std::string kG = "Volume{0000000a-000b-000c-000d-00000000000e}";
const std::string kS = "Volume{11111111-2222-3333-4444-5555555555AA}";

// Points the raw views into a test prefix for the test's duration.
class BinItemPath : public ::testing::Test {
 protected:
  // Remembers whether ZOV_ROOT was set at all, so TearDown can restore either its old value or its
  // absence.
  void SetUp() override {
    const char* old = std::getenv("ZOV_ROOT");
    hadRoot_ = old != nullptr;
    if (hadRoot_) oldRoot_ = old;
    setenv("ZOV_ROOT", "/tmp/zov-test-root", 1);
  }
  void TearDown() override {
    if (hadRoot_) {
      setenv("ZOV_ROOT", oldRoot_.c_str(), 1);
    } else {
      unsetenv("ZOV_ROOT");
    }
  }

  // Every item has the unique name "{1a}", which the expected paths show as the prefix of the
  // stored file name. An empty storing volume makes an own item.
  static CBinListItem Item(std::string folder, std::string name, std::string storingVolume = "") {
    CBinListItem item;
    item.UniqueName = "{1a}";
    item.ParentFolder = std::move(folder);
    item.FileName = std::move(name);
    item.VolumeName = std::move(storingVolume);
    return item;
  }

 private:
  bool hadRoot_ = false;
  std::string oldRoot_;
};

TEST_F(BinItemPath, OwnAndHostedStorage) {
  // The prefix is the ZOV_ROOT set in SetUp followed by run/Zovrine/raw/.
  const std::string raw = "/tmp/zov-test-root/run/Zovrine/raw/";
  // Cases: own and hosted storage; the root folder "/" adds no component; a 300-character name
  // keeps only the unique name and the extension ".log"; backslash and "|" pass through unchanged.
  struct Case {
    CBinListItem item;
    std::string path;
  } cases[] = {
      {Item("/Docs/", "a.txt"), raw + kG + "/$ZOV.Recycle.Bin/Volume{local}/Docs/{1a}a.txt"},
      {Item("/Docs/", "a.txt", kS), raw + kS + "/$ZOV.Recycle.Bin/" + kG + "/Docs/{1a}a.txt"},
      {Item("/", "a.txt"), raw + kG + "/$ZOV.Recycle.Bin/Volume{local}/{1a}a.txt"},
      {Item("/x/", std::string(300, 'n') + ".log"), raw + kG + "/$ZOV.Recycle.Bin/Volume{local}/x/{1a}.log"},
      {Item("/back\\slash/", "a\\b|c"), raw + kG + "/$ZOV.Recycle.Bin/Volume{local}/back\\slash/{1a}a\\b|c"},
  };
  for (const Case& c : cases) {
    Result<std::string> path = c.item.GetBinFilePath(kG);
    ASSERT_TRUE(path.ok()) << path.status().ToString();
    EXPECT_EQ(*path, c.path);
  }
}

// Items and volume names come from peers: a path must never leave the bin.
TEST_F(BinItemPath, RefusesTextsThatWouldLeaveTheBin) {
  // Each case is invalid on its own, in the volume, the storing volume, the folder or the name;
  // every one must give kInvalidName.
  struct Case {
    const char* label;
    CBinListItem item;
    std::string volume;
  } cases[] = {
      {"volume climbing out", Item("/Docs/", "a"), "../../home/u/x"},
      {"volume with a slash", Item("/Docs/", "a"), "Volume{0000000a-000b-000c-000d-00000000000e}/.."},
      {"volume not a GUID", Item("/Docs/", "a"), "Volume{0000000a-000b-000c-000d-00000000000g}"},
      {"empty volume", Item("/Docs/", "a"), ""},
      {"storing volume climbing out", Item("/Docs/", "a", "../etc"), kG},
      {"dot-dot in the folder", Item("/../../../etc/", "passwd"), kG},
      {"dot in the folder", Item("/./Docs/", "a"), kG},
      {"empty component", Item("/Docs//", "a"), kG},
      {"no leading slash", Item("Docs/", "a"), kG},
      {"no trailing slash", Item("/Docs", "a"), kG},
      {"empty folder", Item("", "a"), kG},
      {"slash in the name", Item("/Docs/", "x/../../y"), kG},
      {"NUL in the name", Item("/Docs/", std::string("a\0b", 3)), kG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Result<std::string> path = c.item.GetBinFilePath(c.volume);
    // The message dereferences path only when the assertion fails, that is, when path holds a
    // value.
    ASSERT_FALSE(path.ok()) << *path;
    EXPECT_EQ(path.status().code(), win32::kInvalidName);
  }
}

// Expected extensions: from the last dot on; "" without a dot; a name beginning with its only dot
// is all extension.
TEST(BinItemDisplay, Accessors) {
  CBinListItem item;
  const std::pair<const char*, const char*> extensions[] = {
      {"archive.tar.gz", ".gz"}, {"README", ""}, {"trailing.", "."}, {".bashrc", ".bashrc"}};
  for (const auto& [name, extension] : extensions) {
    item.FileName = name;
    EXPECT_EQ(item.GetExtension(), extension) << name;
  }

  // Order of preference shown here: UserDisplay, then domain\name once UserName is set, else the
  // SID.
  item.UserSID = "S-1-22-1-1000";
  item.UserDomain = "host";
  EXPECT_EQ(item.GetDisplayUser(), "S-1-22-1-1000");  // a domain alone is not enough
  item.UserName = "ann";
  EXPECT_EQ(item.GetDisplayUser(), "host\\ann");
  item.UserDisplay = "Ann Example";
  EXPECT_EQ(item.GetDisplayUser(), "Ann Example");

  // The file name is the text after the last "/"; a backslash is not a separator; a text without
  // "/" comes back as it is.
  const std::pair<const char*, const char*> processes[] = {
      {"/usr/bin/rm", "rm"}, {"(Remote machine)", "(Remote machine)"}, {"/odd\\name", "odd\\name"}};
  for (const auto& [process, file] : processes) {
    item.ProcessName = process;
    EXPECT_EQ(item.GetProcessFileName(), file) << process;
  }
}

}  // namespace
}  // namespace zov

// Walks of a tree far deeper than any path text can name, run on a thread
// with a small stack: a walk that used one stack frame per level would
// overflow it and crash the test program.
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "BinStore/FileEnumerator.h"
#include "platform/SafePath.h"
#include "tests/files/TempVolume.h"

namespace zov {
namespace {

using zov::testing::TempVolume;

constexpr int kLevels = 12000;
constexpr size_t kSmallStack = 256 * 1024;

// Runs `work` on a thread with a `kSmallStack` stack and waits for it.
void RunOnSmallStack(const std::function<void()>& work) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, kSmallStack), 0);
  pthread_t thread;
  auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)), 0);
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

// Counts every folder reported and keeps the parent path of the first one
// (bottom-up: the deepest folder comes first).
class CountingWalk : public CFileEnumerator {
 public:
  size_t folders = 0;
  size_t firstParentLength = 0;

 protected:
  bool OnFolder(const std::string& parent, int, const CEnumeratedObject&) override {
    if (folders++ == 0) firstParentLength = parent.size();
    return true;
  }
};

TEST(DeepTree, WalksAndRemovalEndOnASmallStack) {
  // Every walk holds one open folder per level.
  struct rlimit files;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  const rlim_t needed = kLevels + 256;
  if (files.rlim_cur < needed && files.rlim_max >= needed) {
    files.rlim_cur = files.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  }
  if (files.rlim_cur < needed) {
    GTEST_SKIP() << "RLIMIT_NOFILE (hard limit " << files.rlim_max << ") is below " << needed;
  }

  TempVolume volume;
  volume.MakeFolders("deep");
  volume.WriteFile("deep/top", "t");
  {
    // "deep/d/d/.../d/leaf", made one level at a time from the level above.
    platform::UniqueFd level(openat(volume.root(), "deep", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (int i = 0; i < kLevels; ++i) {
      ASSERT_EQ(mkdirat(level.get(), "d", 0755), 0) << "level " << i;
      level.reset(openat(level.get(), "d", O_PATH | O_DIRECTORY | O_CLOEXEC));
      ASSERT_TRUE(level.valid()) << "level " << i;
    }
    platform::UniqueFd leaf(openat(level.get(), "leaf", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    ASSERT_TRUE(leaf.valid());
  }

  size_t walkedFolders = 0;
  std::string leafPath;
  CountingWalk enumeration;
  Status removed;
  RunOnSmallStack([&] {
    auto top = platform::OpenFolderBeneath(volume.root(), "deep");
    if (!top) return;
    platform::WalkTree(top->get(), [&](int, const std::string& path,
                                       const platform::FolderEntry& entry) {
      if (entry.kind == platform::EntryKind::kFolder) ++walkedFolders;
      if (entry.name == "leaf") leafPath = path;
      return true;
    });

    enumeration.SetRoot(volume.raw() + "/deep");
    enumeration.Walk();

    auto deep = platform::ResolveBeneath(volume.root(), "deep");
    removed = deep ? platform::RemoveTree(*deep) : deep.status();
  });

  EXPECT_EQ(walkedFolders, static_cast<size_t>(kLevels));
  EXPECT_EQ(leafPath.size(), 2u * kLevels + 4) << "leaf path \"d/.../leaf\" has the wrong length";
  EXPECT_EQ(enumeration.folders, static_cast<size_t>(kLevels));
  EXPECT_EQ(enumeration.firstParentLength, volume.raw().size() + 5 + 2u * (kLevels - 1))
      << "the deepest folder was not reported first";
  EXPECT_TRUE(removed.ok()) << removed.ToString();
  struct stat st;
  EXPECT_NE(stat((volume.raw() + "/deep").c_str(), &st), 0);
}

}  // namespace
}  // namespace zov

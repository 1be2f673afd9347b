// Reads through the mount: requests larger than one page-cache window, the
// end of file, and a change made below the mount seen at the next open.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FilterHostFixture.h"
#include "tests/fixtures/FileContents.h"
#include "Common/StoredName.h"

namespace zov::test {
namespace {

using zov::testing::Pattern;

// The whole file read in `chunk`-sized read calls.
std::string ReadInChunks(const std::string& path, size_t chunk) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return "<open failed>";
  std::vector<char> buffer(chunk);
  ssize_t got;
  while ((got = read(fd, buffer.data(), buffer.size())) > 0) out.append(buffer.data(), static_cast<size_t>(got));
  close(fd);
  return got < 0 ? "<read failed>" : out;
}

TEST_F(FilterHostTest, ReadsReturnTheUnderlyingBytesAtEverySizeAndAfterAChangeBelow) {
  StartHost();
  ConnectEngine();
  MakeFolder("docs", 0, 0);
  // Several full requests and a short tail; an empty file; one under a page.
  const std::string large = Pattern((3u << 20) + 12345, 1);
  MakeFile("docs/large.dat", large, 0, 0);
  MakeFile("docs/empty.dat", "", 0, 0);
  MakeFile("docs/tiny.dat", "abc", 0, 0);
  for (size_t chunk : {size_t{1} << 20, size_t{4096}, size_t{1000003}, size_t{4u << 20}}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(ReadInChunks(root_ + "/docs/large.dat", chunk), large);
  }
  EXPECT_EQ(ReadInChunks(root_ + "/docs/empty.dat", 4096), "");
  EXPECT_EQ(ReadInChunks(root_ + "/docs/tiny.dat", 1u << 20), "abc");
  // Bytes changed below the mount: the next open sees the new bytes even
  // though the old ones are cached in the mount. The size stays the same: a
  // file that shrinks below the mount is seen at its old size until the
  // attribute time-out ends, which only the kernel decides.
  const std::string restored = Pattern(large.size(), 2);
  MakeFile("docs/large.dat", restored, 0, 0);
  EXPECT_EQ(ReadInChunks(root_ + "/docs/large.dat", 1u << 20), restored);
}

// The kernel keeps names and attributes for a few seconds, but never a name
// it was told is missing: a file the engine restores below the mount (always
// under a free name) shows through the mount at once, in a lookup and in a
// listing, right after the same name was deleted through the mount.
TEST_F(FilterHostTest, AFileRestoredBelowTheMountShowsAtOnce) {
  StartHost();
  ConnectEngine();
  MakeFolder("docs", 0, 0);
  MakeFile("docs/a.txt", "kept\n", 0, 0);
  struct stat st;
  ASSERT_EQ(stat((root_ + "/docs/a.txt").c_str(), &st), 0);
  ASSERT_EQ(unlink((root_ + "/docs/a.txt").c_str()), 0);
  ASSERT_NE(stat((root_ + "/docs/a.txt").c_str(), &st), 0);
  std::vector<KeptObject> kept = KeptObjects();
  ASSERT_EQ(kept.size(), 1u);

  // The restore, as the engine does it: a move in the raw view.
  ASSERT_EQ(rename((rawView_ + "/$ZOV.Recycle.Temp/" + MakeBoundedFileName("a.txt", kept[0].objectId)).c_str(),
                   (rawView_ + "/docs/a.txt").c_str()),
            0);
  MakeFile("docs/new.txt", "new\n", 0, 0);
  EXPECT_EQ(ReadFile(root_ + "/docs/a.txt"), "kept\n");
  EXPECT_EQ(stat((root_ + "/docs/new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4);
  DIR* dir = opendir((root_ + "/docs").c_str());
  ASSERT_NE(dir, nullptr);
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
  closedir(dir);
  EXPECT_NE(std::find(names.begin(), names.end(), "a.txt"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "new.txt"), names.end());
}

}  // namespace
}  // namespace zov::test

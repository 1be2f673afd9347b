// Reads through the mount: requests larger than one page-cache window, the
// end of file, and a change made below the mount seen at the next open.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FilterHostFixture.h"

namespace zov::test {
namespace {

// Bytes that differ at every offset, so a chunk read at the wrong place shows.
std::string Pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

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

}  // namespace
}  // namespace zov::test

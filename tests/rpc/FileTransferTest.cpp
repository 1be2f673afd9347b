/*
 * Exercises the service's file-transfer calls end to end: whole content comes back in chunks, the
 * caller's rights decide what may be read, malformed or forged opens and reads are refused, and
 * handles left by a vanished client are released. Each test first places items and their copies
 * with the fixture's Keep. It then reads them with FetchBinFile, with the raw Remote*BinFile calls
 * on one binding, or as another user through AsUser. The last test counts this process's open
 * descriptors, so it expects the service's open copies to show among them.
 */
#include <dirent.h>

#include <chrono>

#include "Common/RpcInterfaces.h"
#include "client/calls/ClientCalls.h"
#include "tests/fixtures/WaitFor.h"
#include "tests/rpc/CallerSide.h"
#include "tests/rpc/RpcFixture.h"

namespace zov::testing_rpc {
namespace {

using testing::MakeItem;

// Skips "." and ".." by their leading dot. The directory stream opendir holds is itself listed,
// but every call counts it alike, so comparisons between calls still hold.
size_t OpenDescriptorCount() {
  size_t count = 0;
  DIR* folder = opendir("/proc/self/fd");
  while (dirent* entry = readdir(folder)) count += entry->d_name[0] != '.';
  closedir(folder);
  return count;
}

using FileTransferTest = RpcServiceTest;

TEST_F(FileTransferTest, ContentComesBackWholeInChunks) {
  struct Case {
    size_t size;
    int reads;
  };
  // FetchBinFile reads until a read comes back shorter than a chunk, and these counts assume
  // chunks of 524288 bytes. 524287 bytes is one short read; exactly 524288 is one full read then
  // an empty one (2); 3*524288+5 is three full reads and one short (4); an empty file is one empty
  // read.
  const Case cases[] = {{0, 1}, {1, 1}, {524287, 1}, {524288, 2}, {524289, 2}, {3 * 524288 + 5, 4}};
  int index = 0;
  for (const Case& c : cases) {
    // Each case gets its own unique name, so no case reads a copy kept by an earlier one.
    const std::string unique = "{c" + std::to_string(index++) + "}";
    std::string content(c.size, '\0');
    // The bytes depend on both position and size, so a read that returns another case's file or
    // shifts by a chunk fails the comparison.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + c.size);
    Keep({MakeItem(unique, "/docs/", "f.bin", "2024-03-01 10:00:00.000", 1, kEveryone)}, content);
    std::string fetched;
    int reads = 0;
    // An empty copy: Keep writes the unique name for an empty content.
    if (c.size == 0) {
      // Truncating makes the copy zero bytes, so the size-0 case really reads an empty file.
      std::ofstream(CopyPath(MakeItem(unique, "/docs/", "f.bin", "2024-03-01 10:00:00.000")),
                    std::ios::trunc);
    }
    EXPECT_EQ(FetchBinFile(volume_, unique, fetched, &reads), 0u) << c.size;
    // Compared as a bool so that a mismatch of half a megabyte is not printed in full.
    EXPECT_EQ(fetched == content, true) << c.size;
    EXPECT_EQ(reads, c.reads) << c.size;
  }
}

TEST_F(FileTransferTest, TheCallersRightsDecideWhoReads) {
  Keep({MakeItem("{a1}", "/docs/", "mine.txt", "2024-03-01 10:00:00.000", 1, kAliceOnly)}, "A",
       kAlice);
  Keep({MakeItem("{b1}", "/docs/", "his.txt", "2024-03-01 10:00:00.000", 1, kBobOnly)}, "B", kBob);
  Keep({MakeItem("{e1}", "/docs/", "all.txt", "2024-03-01 10:00:00.000", 1, kEveryone)}, "E",
       kBob);
  // Gives the copy itself file-level read access for others, on top of the item's kEveryone
  // rights.
  chmod(CopyPath(MakeItem("{e1}", "/docs/", "all.txt", "")).c_str(), 0644);
  auto fetchAs = [&](Identity who, const std::string& unique, const std::string& expected) {
    // Runs the helper program as `who`; a nonzero status passes through, and a read that succeeds
    // with the wrong text becomes 0xBAD.
    const UserCall fetched = AsUser(who, {"fetch", volume_, unique});
    return fetched.status != 0 ? fetched.status : (fetched.output == expected ? 0u : 0xBADu);
  };
  EXPECT_EQ(fetchAs({kAlice}, "{a1}", "A"), 0u);
  // An item she may not read is answered as one that is not there.
  EXPECT_EQ(fetchAs({kAlice}, "{b1}", "B"), win32::kFileNotFound);
  // A name that does not exist gets the same status as an unreadable one, so the answer does not
  // reveal which items exist.
  EXPECT_EQ(fetchAs({kAlice}, "{ffff}", ""), win32::kFileNotFound);
  // Readable by everyone, inside the bin's root-only folders.
  EXPECT_EQ(fetchAs({kAlice}, "{e1}", "E"), 0u);
  // The backup right reads past the rights.
  EXPECT_EQ(fetchAs({kAlice, false, true}, "{b1}", "B"), 0u);
  std::string content;
  // Called from the test process itself rather than through AsUser, Bob's item is read.
  EXPECT_EQ(FetchBinFile(volume_, "{b1}", content), 0u);
}

TEST_F(FileTransferTest, HostileRequestsAreRefused) {
  Keep({MakeItem("{a1}", "/docs/", "mine.txt", "2024-03-01 10:00:00.000", 1, kEveryone)}, "A");
  std::unique_ptr<CRpcBinding> binding = MakeFileTransferBinding("");
  BinFileHandle handle{};
  uint32_t low = 0, high = 0;
  struct Open {
    std::string volume, uniqueName;
    uint32_t expected;
  };
  // Unique names carrying search syntax, quotes or a path step, and volumes that are unknown or
  // climb with "..", each fail to open.
  const Open opens[] = {
      {volume_, "{a1}|FileName:*", win32::kFileNotFound},
      {volume_, "{a1}' OR '1'='1", win32::kFileNotFound},
      {volume_, "../x", win32::kFileNotFound},
      {volume_, "{ffff}", win32::kFileNotFound},
      {"Volume{00000000-0000-4000-8000-000000000000}", "{a1}", win32::kObjectNotFound},
      {volume_ + "/../x", "{a1}", win32::kObjectNotFound},
  };
  for (const Open& open : opens) {
    EXPECT_EQ(RemoteOpenBinFile(*binding, open.volume, "/docs/", "x", open.uniqueName, handle, low,
                                high),
              open.expected)
        << open.volume << " " << open.uniqueName;
  }
  ASSERT_EQ(RemoteOpenBinFile(*binding, volume_, "/docs/", "x", "{a1}", handle, low, high), 0u);
  std::vector<uint8_t> data;
  // A size of -1 and a size above one chunk are refused, while 0 is a valid read that returns
  // nothing.
  EXPECT_EQ(RemoteReadBinFile(*binding, handle, -1, data), win32::kInvalidParameter);
  EXPECT_EQ(RemoteReadBinFile(*binding, handle, 524290, data), win32::kInvalidParameter);
  EXPECT_EQ(RemoteReadBinFile(*binding, handle, 0, data), 0u);
  EXPECT_TRUE(data.empty());
  // A handle means something only on the connection that was given it.
  std::unique_ptr<CRpcBinding> other = MakeFileTransferBinding("");
  // The same handle bytes sent on a second connection are unknown there.
  EXPECT_EQ(RemoteReadBinFile(*other, handle, 10, data), win32::kInvalidHandle);
  BinFileHandle forged{};
  // A handle the service never issued, differing from the zero handle in one byte.
  forged[0] = 1;
  EXPECT_EQ(RemoteReadBinFile(*binding, forged, 10, data), win32::kInvalidHandle);
  EXPECT_EQ(RemoteReadBinFile(*binding, handle, 10, data), 0u);
  EXPECT_EQ(std::string(data.begin(), data.end()), "A");
  EXPECT_EQ(RemoteCloseBinFile(*binding, handle), 0u);
  // Closing zeroes the caller's handle.
  EXPECT_EQ(handle, BinFileHandle{});

  // A link planted where the copy should be is never followed.
  const std::string copy = CopyPath(MakeItem("{a1}", "/docs/", "mine.txt", ""));
  ASSERT_EQ(unlink(copy.c_str()), 0);
  // The copy is replaced by a link to a system file, so the open must fail rather than follow it.
  ASSERT_EQ(symlink("/etc/hostname", copy.c_str()), 0);
  EXPECT_EQ(RemoteOpenBinFile(*binding, volume_, "/docs/", "x", "{a1}", handle, low, high),
            win32::kFileNotFound);
}

TEST_F(FileTransferTest, AClientThatGoesAwayLeavesNoOpenFileBehind) {
  Keep({MakeItem("{a1}", "/docs/", "mine.txt", "2024-03-01 10:00:00.000", 1, kEveryone)}, "A");
  const size_t before = OpenDescriptorCount();
  {
    std::unique_ptr<CRpcBinding> binding = MakeFileTransferBinding("");
    BinFileHandle handle{};
    uint32_t low = 0, high = 0;
    for (int i = 0; i < 3; ++i) {
      // Three opens without a close; each holds a file in the service, and the connection's socket
      // adds more, hence the strict greater-than below.
      ASSERT_EQ(RemoteOpenBinFile(*binding, volume_, "/docs/", "x", "{a1}", handle, low, high), 0u);
    }
    EXPECT_GT(OpenDescriptorCount(), before + 3);
  }
  // The service closes the handles once it has seen the connection end.
  EXPECT_TRUE(zov::testing::WaitFor([&] { return OpenDescriptorCount() == before; }, std::chrono::seconds(60)))
      << OpenDescriptorCount() << " descriptors open, " << before << " before";
}

}  // namespace
}  // namespace zov::testing_rpc

// Requests no client of ours would send, each on a connection of its own:
// every one gets its status (or its connection closed) and changes nothing,
// and the service goes on serving.
#include <sys/socket.h>

#include "Common/RpcInterfaces.h"
#include "client/calls/ClientCalls.h"
#include "platform/rpc/RpcChannel.h"
#include "platform/rpc/RpcSockets.h"
#include "tests/rpc/RawRequests.h"
#include "tests/rpc/RpcFixture.h"

namespace zov::testing_rpc {
namespace {

using platform::rpc::MessageWriter;
using testing::MakeItem;

void PutU32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

class HostileRequestTest : public RpcServiceTest {
 protected:
  // Sends `frame` (length header included) on a fresh connection, then
  // `close`s the sending side when asked; the reply's status, or kClosed.
  uint32_t Send(const std::vector<uint8_t>& frame, bool closeAfter = false) {
    Result<platform::UniqueFd> fd = platform::rpc::ConnectLocal(platform::RpcSocketPath());
    EXPECT_TRUE(fd.ok());
    const int socketFd = fd->get();
    EXPECT_EQ(send(socketFd, frame.data(), frame.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(frame.size()));
    if (closeAfter) shutdown(socketFd, SHUT_WR);
    platform::rpc::RpcChannel channel(std::move(fd).value());
    return StatusOf(channel.ReceiveFrame(1 << 20));
  }
  // A whole frame of `body`.
  static std::vector<uint8_t> Frame(const std::vector<uint8_t>& body) {
    std::vector<uint8_t> frame;
    PutU32(frame, static_cast<uint32_t>(body.size()));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
  }
};

TEST_F(HostileRequestTest, MalformedFramesGetTheirStatusAndTheServiceGoesOn) {
  Keep({MakeItem("{a1}", "/docs/", "mine.txt", "2024-03-01 10:00:00.000", 1, kEveryone)}, "A");
  auto items = [&](const std::string& volume, const std::string& search) {
    MessageWriter r = Header(kBinQueryInterface, binquery::kGetBinItems);
    r.PutText(volume);
    r.PutText("/docs/");
    r.PutText(search);
    return r.Take();
  };
  auto withBytes = [](std::vector<uint8_t> body, std::initializer_list<uint8_t> extra) {
    body.insert(body.end(), extra);
    return body;
  };
  // A text whose length runs past the end of the frame.
  MessageWriter pastEnd = Header(kBinQueryInterface, binquery::kResolvePath);
  pastEnd.PutU32(1000);
  pastEnd.PutRaw(std::vector<uint8_t>{'/', 'x'});
  // A NUL inside a text.
  MessageWriter nul = Header(kBinQueryInterface, binquery::kResolvePath);
  nul.PutText(std::string("/x\0y", 4));
  // The item list of a delete whose record length runs past the buffer.
  MessageWriter damaged = Header(kBinRestoreInterface, binrestore::kDeleteItems);
  damaged.PutText(volume_);
  std::vector<uint8_t> blob;
  PutU32(blob, 5000);
  blob.resize(64, 'x');
  damaged.PutBytes(blob);
  // A list without its end marker.
  MessageWriter unended = Header(kBinRestoreInterface, binrestore::kDeleteItems);
  unended.PutText(volume_);
  CBinItemList list;
  list.Add(MakeItem("{a1}", "/docs/", "mine.txt", "2024-03-01 10:00:00.000"));
  WireBytes whole = *list.ToBlob();
  whole.resize(whole.size() - 4);
  unended.PutBytes(whole);

  platform::rpc::InterfaceId version2 = kBinQueryInterface;
  version2.major = 2;
  std::vector<uint8_t> huge;
  PutU32(huge, 65 * 1024 * 1024);
  std::vector<uint8_t> truncated;
  PutU32(truncated, 100);
  truncated.resize(14, 0);

  struct Row {
    const char* what;
    std::vector<uint8_t> frame;
    bool closeAfter;
    uint32_t expected;
  };
  const std::vector<Row> rows = {
      {"unknown interface", Frame(Header(platform::rpc::MakeInterfaceId("00000000-0000-0000-0000-000000000001", 1, 0), 0).Take()), false, 1717},
      {"unknown version", Frame(Header(version2, 0).Take()), false, 1717},
      {"procedure out of range", Frame(Header(kBinQueryInterface, 7).Take()), false, 1745},
      {"header cut short", Frame({0x01, 0x02, 0x03}), false, 1783},
      {"parameters missing", Frame(Header(kBinQueryInterface, binquery::kGetBinItems).Take()), false, 1783},
      {"text past the frame", Frame(pastEnd.Take()), false, 1783},
      {"NUL in a text", Frame(nul.Take()), false, 1783},
      {"trailing bytes", Frame(withBytes(items(volume_, ""), {1, 2, 3})), false, 1783},
      {"oversized length", huge, false, 1783},
      {"truncated frame", truncated, true, kClosed},
      {"unknown volume", Frame(items("Volume{00000000-0000-4000-8000-000000000000}", "")), false, 4312},
      {"volume with ..", Frame(items(volume_ + "/../../x", "")), false, 4312},
      {"relative volume", Frame(items("../x", "")), false, 4312},
      {"empty volume", Frame(items("", "")), false, 4312},
      {"damaged item list", Frame(damaged.Take()), false, 13},
      {"item list without end", Frame(unended.Take()), false, 13},
  };
  for (const Row& row : rows) EXPECT_EQ(Send(row.frame, row.closeAfter), row.expected) << row.what;

  // Criteria that try to change the query find nothing and fail nothing.
  for (const char* search : {"UniqueName:x' OR '1'='1", "UniqueName:{a1}' OR 1=1 --|",
                             "FileName:a'b|", "UserName:x') OR ('1'='1|"}) {
    CBinItemList found;
    EXPECT_EQ(RemoteGetBinItems("", volume_, "/docs/", search, found), 0u) << search;
    EXPECT_TRUE(found.empty()) << search;
  }
  // Nothing changed and the service still serves.
  EXPECT_TRUE(fs::exists(CopyPath(MakeItem("{a1}", "/docs/", "mine.txt", ""))));
  CBinItemList found;
  EXPECT_EQ(RemoteGetBinItems("", volume_, "/docs/", "", found), 0u);
  EXPECT_EQ(found.size(), 1u);
  // No catalogue appeared outside the bins.
  for (const auto& entry : fs::recursive_directory_iterator(top_)) {
    if (entry.path().filename() == kCatalogueFileName) {
      EXPECT_EQ(entry.path().parent_path().filename(), kBinFolderName) << entry.path();
    }
  }
}

}  // namespace
}  // namespace zov::testing_rpc

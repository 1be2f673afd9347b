// The client calls against a service that answers with malformed replies:
// every call returns its status, reads nothing past what it received, and
// leaves the caller's objects as they were.
#include <gtest/gtest.h>

#include <map>

#include "Common/RpcInterfaces.h"
#include "client/calls/ClientCalls.h"
#include "platform/Places.h"
#include "platform/rpc/RpcServerRuntime.h"
#include "platform/Text.h"
#include "tests/fixtures/TempRoot.h"
#include "tests/fixtures/TestCatalogue.h"

namespace zov::testing_rpc {
namespace {

using platform::rpc::MessageWriter;

// Encodes `text` as UTF-16 little-endian bytes, the form the service's text replies take;
// `withNul` appends the two-byte terminator.
std::vector<uint8_t> Utf16(const std::string& text, bool withNul) {
  const std::string bytes = platform::Utf16ToLittleEndianBytes(platform::Utf8ToUtf16(text));
  std::vector<uint8_t> out(bytes.begin(), bytes.end());
  if (withNul) out.insert(out.end(), {0, 0});
  return out;
}

// Serves kBinQueryInterface from a scripted handler, so each client call receives whatever bytes a
// test stored for its procedure.
class HostileReplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_.RegisterInterface(
        kBinQueryInterface, binquery::kProcedureCount,
        [this](platform::rpc::CallContext&, uint32_t procedure, platform::rpc::MessageReader&,
               MessageWriter& out) -> uint32_t {
          // A procedure with no stored reply gets an empty one, because map operator[] inserts an
          // empty vector.
          out.PutRaw(replies_[procedure]);
          return 0;
        });
    // Listens on the local RPC socket, which bindings made with an empty host reach.
    ASSERT_TRUE(runtime_.ListenLocal(platform::RpcSocketPath()).ok());
    ASSERT_TRUE(runtime_.Start().ok());
  }
  void TearDown() override { runtime_.Stop(); }

  // The out parameters of the next reply of `procedure`.
  void Reply(uint32_t procedure, const MessageWriter& outs) { replies_[procedure] = outs.bytes(); }
  // Wraps `bytes` as one byte-array out parameter.
  MessageWriter Bytes(const std::vector<uint8_t>& bytes) {
    MessageWriter w;
    w.PutBytes(bytes);
    return w;
  }

  testing::TempRoot root_{"rpc-replies"};
  platform::rpc::RpcServerRuntime runtime_;
  std::map<uint32_t, std::vector<uint8_t>> replies_;
};

// Every malformed reply below yields 1783 or another failure while the caller's object keeps its
// prior contents.
TEST_F(HostileReplyTest, MalformedAnswersLeaveTheCallersObjectsAlone) {
  CBinItemList items;
  items.Add(testing::MakeItem("{a1}", "/docs/", "kept.txt", "2024-03-01 10:00:00.000"));
  WireBytes blob = *items.ToBlob();
  // The last 6 bytes of a valid list blob are dropped.
  WireBytes cut(blob.begin(), blob.end() - 6);
  Reply(binquery::kGetBinItems, Bytes(cut));
  EXPECT_EQ(RemoteGetBinItems("", "Volume{x}", "/", "", items), 1783u);
  // The list still holds the single item added before the call.
  EXPECT_EQ(items.size(), 1u);

  BinFolderSummary summary;
  summary.FileCount = 7;
  Reply(binquery::kGetBinListProperties, Bytes({1, 2, 3}));
  EXPECT_EQ(RemoteGetBinListProperties("", "Volume{x}", "/", "", summary), 1783u);
  EXPECT_EQ(summary.FileCount, 7);

  std::vector<std::string> names{"kept"};
  // An odd byte count cannot be whole UTF-16 units.
  std::vector<uint8_t> odd = Utf16("a\n", true);
  odd.push_back(0);
  // Odd length, no terminating NUL, and no bytes at all each fail.
  for (const std::vector<uint8_t>& reply : {odd, Utf16("a\n", false), std::vector<uint8_t>{}}) {
    Reply(binquery::kGetSubDirs, Bytes(reply));
    EXPECT_EQ(RemoteGetSubDirs("", "Volume{x}", "/", "", names), 1783u);
  }
  // The second name holds the separator, escaped so that it survives as part of one name.
  Reply(binquery::kGetSubDirs, Bytes(Utf16("a\n" + platform::EscapeSeparators("b\nc", "\n") + "\n", true)));
  EXPECT_EQ(RemoteGetSubDirs("", "Volume{x}", "/", "", names), 0u);
  // Names are appended after the existing entry, and the escaped separator comes back as a literal
  // newline.
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "a", "b\nc"}));

  MessageWriter resolved;
  resolved.PutText("Volume{x}");
  resolved.PutText("/p");
  // One extra word after the two expected texts makes the reply fail as a whole.
  resolved.PutU32(9);  // trailing bytes
  Reply(binquery::kResolvePath, resolved);
  std::string volume = "unchanged", path = "unchanged";
  EXPECT_EQ(RemoteResolvePath("", "/p", volume, path), 1783u);
  EXPECT_EQ(volume, "unchanged");

  // A well-formed text that holds no settings is not taken for settings.
  CSettingsXML settings;
  Reply(binquery::kGetSettings, Bytes(Utf16("<Other/>", false)));
  EXPECT_EQ(RemoteGetSettings("", "Volume{x}", settings), win32::kInvalidData);
  // Unterminated XML must fail, though the status may differ from that of a well-formed document.
  Reply(binquery::kGetSettings, Bytes(Utf16("<Salvora><Settings><BinEnabled>1", false)));
  EXPECT_NE(RemoteGetSettings("", "Volume{x}", settings), 0u);
}

}  // namespace
}  // namespace zov::testing_rpc

// Fetching kept files from the engine's real RPC service over its local
// socket, with the session the client uses outside tests.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "Common/ClashName.h"
#include "Common/DateText.h"
#include "client/RemoteGetFile.h"
#include "client/ServiceFileSession.h"
#include "tests/rpc/RpcFixture.h"

namespace zov::client {
namespace {

namespace fs = std::filesystem;
using testing::MakeItem;
using testing_rpc::kEveryone;

constexpr char kDeleted[] = "2024-03-01 10:00:00.250";

class ServiceTransferTest : public testing_rpc::RpcServiceTest {
 protected:
  void SetUp() override {
    RpcServiceTest::SetUp();
    target_ = top_ + "/saved";
    fs::create_directories(target_);
  }
  std::string target_;
};

// A kept file of several chunks comes back whole, twice over one session;
// the second copy, with the first in its place, gets the clash name. (Unique
// names are object ids: braces around hexadecimal digits, as the service
// requires.)
TEST_F(ServiceTransferTest, AKeptFileComesBackWhole) {
  std::string content(1536 * 1024 + 7, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + (i >> 12));
  Keep({MakeItem("{0b16}", "/docs/", "big.bin", kDeleted, static_cast<int64_t>(content.size()),
                 kEveryone)},
       content);
  CRemoteGetFile transfer(ConnectFileTransfer);
  std::string first = target_ + "/big.bin";
  ASSERT_EQ(transfer.GetFile("", volume_, "/docs/", "big.bin", "{0b16}", kDeleted, first), 0u);
  EXPECT_EQ(first, target_ + "/big.bin");
  EXPECT_TRUE(testing::ReadAll(first) == content);

  std::string second = target_ + "/big.bin";
  ASSERT_EQ(transfer.GetFile("", volume_, "/docs/", "big.bin", "{0b16}", kDeleted, second), 0u);
  EXPECT_EQ(second, target_ + "/" + ClashFileName("big.bin", BracketedDeleteTime(kDeleted), -1));
  EXPECT_TRUE(testing::ReadAll(second) == content);
}

TEST_F(ServiceTransferTest, AFileTheServiceDoesNotHaveLeavesNothing) {
  CRemoteGetFile transfer(ConnectFileTransfer);
  std::string path = target_ + "/gone.txt";
  EXPECT_EQ(transfer.GetFile("", volume_, "/docs/", "gone.txt", "{dead}", kDeleted, path),
            win32::kFileNotFound);
  EXPECT_FALSE(fs::exists(target_ + "/gone.txt"));
}

TEST_F(ServiceTransferTest, NoServiceIsServerUnavailable) {
  server_.Stop();
  CRemoteGetFile transfer(ConnectFileTransfer);
  std::string path = target_ + "/x.txt";
  EXPECT_EQ(transfer.GetFile("", volume_, "/docs/", "x.txt", "{x}", kDeleted, path),
            win32::kRpcServerUnavailable);
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace zov::client

// Fetching kept files from the engine's real RPC service over its local
// socket, with the session the client uses outside tests.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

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

TEST_F(ServiceTransferTest, AFileTheServiceDoesNotHaveLeavesNothing) {
  CRemoteGetFile transfer(ConnectFileTransfer);
  std::string path = target_ + "/gone.txt";
  EXPECT_NE(transfer.GetFile("", volume_, "/docs/", "gone.txt", "{none}", kDeleted, path), 0u);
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

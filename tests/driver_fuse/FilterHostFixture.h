// A filter host on a real FUSE mount over a temporary root, a fake engine on
// its port, and helpers that act on the mount as another user.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/DriverEntry.h"
#include "driver/PortMessage.h"

namespace zov::test {

// A client of the filter port, as the engine is one.
class PortClient {
 public:
  // Connects and reads the admission status (or errno as a negative value).
  explicit PortClient(const std::string& path);
  ~PortClient();
  int64_t admission() const { return admission_; }
  // Sends one frame and returns the status, or -1 when the link failed.
  int64_t Send(const std::string& message);
  int64_t SendText(PortCommand command, const std::string& utf8);
  int64_t SendValue(PortCommand command, uint64_t value);
  void Close();

 private:
  int fd_ = -1;
  int64_t admission_ = -1;
};

// One kept object as found in the temporary bin.
struct KeptObject {
  std::string objectId;
  std::string volumeName;
  std::string parentDir;
  std::string finalComponent;
  std::string userSid;
  std::string processImage;
  std::string securityDescriptor;  // self-relative bytes
  std::string data;                // the data file's bytes
};

class FilterHostTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The options StartHost starts the host with.
  ZOVFltDriver::Options HostOptions();
  // Starts the filter host over root_ (without a client).
  void StartHost();
  // Sets rawView_ to the raw view a host bound.
  void FindRawView();
  // Connects a fake engine and sends the lists: everything under the root,
  // except "*/excluded/*"; versioned type "*.txt".
  void ConnectEngine();

  // Runs `argv` in `cwd` (a path through the mount) as uid:gid; returns the
  // exit status (127 when it could not run).
  int RunAs(uid_t uid, gid_t gid, const std::string& cwd, const std::vector<std::string>& argv);
  // Runs `body` in a child as uid:gid in `cwd`; returns its result. The
  // host's threads run in this process, and a lock one of them held at the
  // fork stays held in the child: `body` makes system calls only (no
  // allocation, no strings built, no stdio).
  int RunFunctionAs(uid_t uid, gid_t gid, const std::string& cwd, const std::function<int()>& body);

  // Names in the temporary bin (through the raw view), once the records on
  // their way are written; the host's journal left out.
  std::vector<std::string> TempBinNames();
  // The published records of the temporary bin, read and checked for their
  // form (the data file named by the record exists), keyed by object id;
  // records in `before` are left out.
  std::vector<KeptObject> KeptObjects(const std::vector<std::string>& before = {});

  // Writes a file in the underlying tree (through the raw view), owned by uid:gid.
  void MakeFile(const std::string& relative, const std::string& bytes, uid_t uid, gid_t gid, mode_t mode = 0644);
  void MakeFolder(const std::string& relative, uid_t uid, gid_t gid, mode_t mode = 0755);
  std::string ReadFile(const std::string& path);

  std::string folder_;   // the temporary folder holding everything
  std::string root_;     // the covered root
  std::string rawView_;  // its raw view
  std::string floorFile_;  // the host's object-id floor ("" before SetUp)
  std::unique_ptr<ZOVFltDriver> driver_;
  std::unique_ptr<PortClient> engine_;
  mode_t savedUmask_ = 0;
};

// The file exists (lstat through the path given).
bool Exists(const std::string& path);

}  // namespace zov::test

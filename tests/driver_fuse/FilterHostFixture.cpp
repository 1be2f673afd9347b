/*
 * Runs a filter host over a temporary root and acts as a fake engine on its port. SetUp builds the
 * temporary folder and the ZOV_ROOT tree. StartHost builds the driver from HostOptions and finds
 * its raw view, and ConnectEngine then opens a PortClient and sends the filter lists. Each port
 * exchange is a frame with a 4-byte little-endian length, answered by a 4-byte status. KeptObjects
 * parses the ObjectInfo records in the temporary bin and reads each record's data file. RunAs and
 * RunFunctionAs fork children that take a user's credentials before touching the mount.
 */
#include "FilterHostFixture.h"

#include "driver/RecordWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Common/StoredName.h"
#include "platform/Places.h"
#include "platform/Text.h"
#include "tests/fixtures/TempRoot.h"

namespace zov::test {

namespace {

// Loops because a read may return fewer bytes than asked; end of file (0) or an error returns
// false and leaves `data` partly filled.
bool ReadExactly(int fd, void* data, size_t length) {
  char* bytes = static_cast<char*>(data);
  while (length > 0) {
    ssize_t got = read(fd, bytes, length);
    if (got <= 0) return false;
    bytes += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

uint32_t ToU32(const unsigned char* bytes) {
  // Builds a little-endian 32-bit value, so bytes 05 00 00 00 give 5; byte 3 is widened first
  // because shifting a promoted int by 24 could reach the sign bit.
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// One UTF-16LE string with its NUL from `bytes` at `at`; false when malformed.
bool TakeString(const std::string& bytes, size_t& at, std::string& out) {
  std::string units;
  // Walks whole two-byte units from `at`; a trailing odd byte or no NUL pair before the end
  // returns false, with `at` left past the units read.
  while (at + 1 < bytes.size()) {
    if (bytes[at] == 0 && bytes[at + 1] == 0) {
      at += 2;
      auto utf16 = platform::LittleEndianBytesToUtf16(units);
      if (!utf16.ok()) return false;
      auto utf8 = platform::Utf16ToUtf8(*utf16);
      if (!utf8.ok()) return false;
      out = *utf8;
      return true;
    }
    units += bytes.substr(at, 2);
    at += 2;
  }
  return false;
}

void ChildCredentials(uid_t uid, gid_t gid, const std::string& cwd) {
  umask(022);
  // The groups and gid must be dropped while still root, because after setresuid they could no
  // longer be changed; 126 and 125 keep these failures apart from execv's 127.
  if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) _exit(126);
  if (chdir(cwd.c_str()) != 0) _exit(125);
}

}  // namespace

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// ---- PortClient -------------------------------------------------------------

PortClient::PortClient(const std::string& path) {
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A longer path is cut to fit, and the last byte stays zero from the value-initialised address.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // A failed connect keeps the negative errno, while a status that cannot be read gives -1.
    admission_ = -errno;
    return;
  }
  unsigned char status[4];
  admission_ = ReadExactly(fd_, status, 4) ? ToU32(status) : -1;
}

PortClient::~PortClient() { Close(); }

void PortClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

int64_t PortClient::Send(const std::string& message) {
  std::string frame(4, '\0');
  // The length prefix is little-endian, so a 5-byte message is framed as 05 00 00 00 followed by
  // its bytes.
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>(message.size() >> (8 * i));
  frame += message;
  // MSG_NOSIGNAL makes a peer that has gone away show up as an error instead of SIGPIPE; a short
  // send also counts as a failed link.
  if (send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) return -1;
  unsigned char status[4];
  // The status is read as unsigned and widened, so a high-bit status stays positive and cannot be
  // mistaken for -1.
  return ReadExactly(fd_, status, 4) ? ToU32(status) : -1;
}

int64_t PortClient::SendText(PortCommand command, const std::string& utf8) {
  std::u16string text = platform::Utf8ToUtf16(utf8);
  return Send(BuildFilterMessage(command, 0, &text));
}

int64_t PortClient::SendValue(PortCommand command, uint64_t value) {
  return Send(BuildFilterMessage(command, value, nullptr));
}

// ---- Fixture ------------------------------------------------------------------

void FilterHostTest::SetUp() {
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/fuse is missing or not usable";
  if (geteuid() != 0) GTEST_SKIP() << "the filter host needs root to mount";
  if (access("/usr/bin/fusermount3", X_OK) != 0) GTEST_SKIP() << "fusermount3 is missing";
  char folder[] = "/tmp/zov-fuse-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  folder_ = folder;
  // mkdtemp makes the folder 0700; 0755 lets the unprivileged test users reach the root below it.
  chmod(folder_.c_str(), 0755);
  root_ = folder_ + "/vol";
  floorFile_ = folder_ + "/objectid";
  ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
  setenv("ZOV_ROOT", (folder_ + "/zr").c_str(), 1);
  std::system(("mkdir -p " + folder_ + "/zr/var/lib/Zovrine/SLV " + folder_ + "/zr/run/Zovrine").c_str());
  // With umask 0, the modes passed to mkdir and open land as given; TearDown restores the old
  // mask.
  savedUmask_ = umask(0);
}

void FilterHostTest::TearDown() {
  // The client and the driver go before the mounts are detached, so nothing still uses the mount
  // when it is removed.
  engine_.reset();
  driver_.reset();
  if (!folder_.empty()) {
    umask(savedUmask_);
    zov::testing::DetachMountsAndRemove(folder_);
  }
  unsetenv("ZOV_ROOT");
}

ZOVFltDriver::Options FilterHostTest::HostOptions() {
  ZOVFltDriver::Options options;
  options.cmdlineFile = folder_ + "/cmdline";
  std::ofstream(options.cmdlineFile) << "quiet\n";
  options.roots = {root_};
  options.portPath = folder_ + "/port";
  options.objectIdFloorFile = floorFile_;
  return options;
}

void FilterHostTest::StartHost() {
  driver_ = std::make_unique<ZOVFltDriver>(HostOptions());
  ASSERT_TRUE(driver_->DriverEntry().ok());
  ASSERT_EQ(driver_->AttachedVolumeCount(), 1u);
  FindRawView();
}

void FilterHostTest::FindRawView() {
  DIR* raw = opendir(platform::RawViewsFolder().c_str());
  ASSERT_NE(raw, nullptr);
  while (dirent* entry = readdir(raw)) {
    // If several entries match, the last one read wins.
    if (std::strncmp(entry->d_name, "Volume{", 7) == 0) rawView_ = platform::RawViewsFolder() + "/" + entry->d_name;
  }
  closedir(raw);
  ASSERT_FALSE(rawView_.empty());
}

void FilterHostTest::ConnectEngine() {
  engine_ = std::make_unique<PortClient>(folder_ + "/port");
  ASSERT_EQ(engine_->admission(), 0);
  ASSERT_EQ(engine_->SendText(PortCommand::SetExclusionFilter, root_ + "/*/excluded/*;"), 0);
  ASSERT_EQ(engine_->SendText(PortCommand::SetInclusionFilter, root_ + "/*;"), 0);
  ASSERT_EQ(engine_->SendText(PortCommand::SetVersionedFileTypes, "*.txt;"), 0);
  ASSERT_EQ(engine_->SendValue(PortCommand::SetMaxVersionedFileSize, 104857600), 0);
  ASSERT_EQ(engine_->SendValue(PortCommand::SetMaxDeletedFileSize, 107374182400ull), 0);
}

int FilterHostTest::RunAs(uid_t uid, gid_t gid, const std::string& cwd, const std::vector<std::string>& argv) {
  // Made before the fork: the child makes system calls only (see RunFunctionAs).
  std::vector<char*> args;
  // The pointers point into `argv`'s strings, which outlive the child's execv.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    ChildCredentials(uid, gid, cwd);
    int devnull = open("/dev/null", O_WRONLY);
    // The child's stderr goes to /dev/null, so the tools' error output stays out of the test log.
    dup2(devnull, 2);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child killed by a signal is reported as 128.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

int FilterHostTest::RunFunctionAs(uid_t uid, gid_t gid, const std::string& cwd, const std::function<int()>& body) {
  pid_t child = fork();
  if (child == 0) {
    ChildCredentials(uid, gid, cwd);
    // Only the low 8 bits of `body`'s result survive as the exit status.
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::vector<std::string> FilterHostTest::TempBinNames() {
  // Records are written off the request path: wait for those on their way.
  if (driver_) driver_->WaitForRecords();
  std::vector<std::string> names;
  DIR* dir = opendir((rawView_ + "/$ZOV.Recycle.Temp").c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    // The host's journal of records on their way (and one set aside) is no
    // kept object.
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0 &&
        std::string_view(entry->d_name).rfind(kRecordJournalName, 0) != 0) {
      names.push_back(entry->d_name);
    }
  }
  closedir(dir);
  // Sorted, so callers can compare listings taken at different times.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<KeptObject> FilterHostTest::KeptObjects(const std::vector<std::string>& before) {
  std::vector<KeptObject> kept;
  const std::string temp = rawView_ + "/$ZOV.Recycle.Temp/";
  for (const auto& name : TempBinNames()) {
    if (std::find(before.begin(), before.end(), name) != before.end()) continue;
    // Only "ObjectInfo{...}.dat" records are parsed; data files and names in `before` are skipped.
    if (name.rfind("ObjectInfo{", 0) != 0 || name.size() < 4 || name.substr(name.size() - 4) != ".dat") continue;
    const std::string bytes = ReadFile(temp + name);
    KeptObject object;
    EXPECT_GE(bytes.size(), 4u);
    if (bytes.size() < 4) continue;
    // A record holds a 4-byte little-endian descriptor length, the descriptor itself, then six
    // NUL-terminated UTF-16LE strings in the order read below.
    uint32_t sdLength = ToU32(reinterpret_cast<const unsigned char*>(bytes.data()));
    // An oversized length fails here; substr then clamps, and TakeString fails because `at` lies
    // past the end.
    EXPECT_LE(4 + sdLength, bytes.size());
    object.securityDescriptor = bytes.substr(4, sdLength);
    size_t at = 4 + sdLength;
    bool ok = TakeString(bytes, at, object.volumeName) && TakeString(bytes, at, object.parentDir) &&
              TakeString(bytes, at, object.finalComponent) && TakeString(bytes, at, object.objectId) &&
              TakeString(bytes, at, object.userSid) && TakeString(bytes, at, object.processImage);
    EXPECT_TRUE(ok) << name;
    EXPECT_EQ(at, bytes.size()) << "trailing bytes in " << name;
    // Since the name starts with "ObjectInfo{", the object id read from the record must itself
    // start with "{".
    EXPECT_EQ(name, "ObjectInfo" + object.objectId + ".dat");
    const std::string dataFile = temp + MakeBoundedFileName(object.finalComponent, object.objectId);
    EXPECT_TRUE(Exists(dataFile)) << dataFile;
    object.data = ReadFile(dataFile);
    kept.push_back(std::move(object));
  }
  return kept;
}

void FilterHostTest::MakeFile(const std::string& relative, const std::string& bytes, uid_t uid, gid_t gid,
                              mode_t mode) {
  const std::string path = rawView_ + "/" + relative;
  // The file is written as root and handed over afterwards; chown comes before chmod because chown
  // may clear set-id bits.
  std::ofstream(path, std::ios::binary) << bytes;
  ASSERT_EQ(chown(path.c_str(), uid, gid), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

void FilterHostTest::MakeFolder(const std::string& relative, uid_t uid, gid_t gid, mode_t mode) {
  const std::string path = rawView_ + "/" + relative;
  // mkdir's mode passes through the umask; chmod after chown sets it exactly.
  ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path;
  ASSERT_EQ(chown(path.c_str(), uid, gid), 0);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

std::string FilterHostTest::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  // A missing or unreadable file yields an empty string.
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace zov::test

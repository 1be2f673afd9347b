// The filter host against hostile local users, a second host and dead
// mounts, on real FUSE mounts. Users A and B are two unprivileged accounts.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <functional>
#include <thread>

#include "Common/StoredName.h"
#include "FilterHostFixture.h"
#include "tests/fixtures/ImmutableMark.h"
#include "tests/fixtures/KilledAtExit.h"
#include "tests/fixtures/WaitFor.h"

namespace zov::test {
namespace {

constexpr uid_t kUserA = 60001;
constexpr uid_t kUserB = 60002;
constexpr long kFuseSuperMagic = 0x65735546;

// The host mounts, dies and frees blocks within seconds; a loaded machine
// may take far longer.
bool WaitFor(const std::function<bool()>& condition) {
  return zov::testing::WaitFor(condition, std::chrono::seconds(60));
}

bool IsFuseMount(const std::string& path) {
  struct statfs fs;
  return statfs(path.c_str(), &fs) == 0 && fs.f_type == kFuseSuperMagic;
}

bool IsDeadMount(const std::string& path) {
  struct statfs fs;
  return statfs(path.c_str(), &fs) != 0 && errno == ENOTCONN;
}

// Whether `path` is no mount of a host (alive, dead or being torn down) any more.
bool IsUncovered(const std::string& path) {
  struct statfs fs;
  return statfs(path.c_str(), &fs) == 0 && fs.f_type != kFuseSuperMagic;
}

// The names in `path` as the caller lists them.
std::vector<std::string> Listing(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
  closedir(dir);
  return names;
}

// The text of a file under /proc, empty when it cannot be read whole: a
// process that ends while it is read makes the read fail (ESRCH), which a
// stream would throw as an exception.
std::string ProcText(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char chunk[4096];
  ssize_t got = 0;
  while ((got = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
  close(fd);
  return got < 0 ? std::string() : text;
}

// The pids of processes whose command line holds both `program` and `text`.
std::vector<pid_t> ProcessesWith(const std::string& program, const std::string& text) {
  std::vector<pid_t> pids;
  for (const std::string& name : Listing("/proc")) {
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = ProcText("/proc/" + name + "/cmdline");
    if (cmdline.find(program) != std::string::npos && cmdline.find(text) != std::string::npos) {
      pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return pids;
}

// The pids of the processes whose parent is `parent`.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> pids;
  for (const std::string& name : Listing("/proc")) {
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ProcText("/proc/" + name + "/stat");
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) continue;
    std::istringstream fields(stat.substr(nameEnd + 1));
    char state = 0;
    pid_t ppid = 0;
    if (fields >> state >> ppid && ppid == parent) pids.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return pids;
}

using zov::testing::KilledAtExit;

// The soft and hard limit of open files of process `pid`.
std::pair<std::string, std::string> OpenFileLimits(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Max open files", 0) != 0) continue;
    std::istringstream fields(line.substr(std::strlen("Max open files")));
    std::string soft, hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

// The POSIX access ACL of `path` as its extended attribute; "" for none.
std::string AccessAcl(const std::string& path) {
  char buffer[1024];
  ssize_t length = getxattr(path.c_str(), "system.posix_acl_access", buffer, sizeof buffer);
  return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

class HardeningTest : public FilterHostTest {
 protected:
  // Mounts a new 64 MiB ext4 file system with `reservePercent` % kept for
  // root on root_; false (the test skips) where that cannot be done.
  bool MountExt4Image(int reservePercent) {
    const std::string image = folder_ + "/ext4.img";
    if (std::system(("truncate -s 64M " + image + " && mkfs.ext4 -q -m " + std::to_string(reservePercent) + " " +
                     image + " 2>/dev/null")
                        .c_str()) != 0) {
      return false;
    }
    return std::system(("mount -o loop " + image + " " + root_ + " 2>/dev/null").c_str()) == 0;
  }

  // A filter host in a child process; `before` runs in the child first.
  // Returns once the host has attached its volume (or failed to).
  pid_t ForkHost(const std::function<void()>& before = {}) {
    ZOVFltDriver::Options options = HostOptions();
    int attached[2];
    if (pipe2(attached, O_CLOEXEC) != 0) return -1;
    pid_t host = fork();
    if (host == 0) {
      close(attached[0]);
      if (before) before();
      ZOVFltDriver driver(options);
      if (!driver.DriverEntry().ok()) _exit(1);
      const char byte = 1;
      [[maybe_unused]] ssize_t written = write(attached[1], &byte, 1);
      close(attached[1]);
      while (true) pause();
    }
    close(attached[1]);
    // A byte once the host is attached; end of file when it ended first.
    char byte;
    while (read(attached[0], &byte, 1) < 0 && errno == EINTR) {
    }
    close(attached[0]);
    return host;
  }
};

// With no engine connected the bin guard passes deletes and writes, yet a
// user must never get a folder of its own under a bin's name: that folder
// would become the temporary bin once the engine connects.
TEST_F(HardeningTest, NoUserMakesOrMovesABinFolderThroughTheMountEvenWithoutAnEngine) {
  StartHost();
  ASSERT_EQ(chmod(rawView_.c_str(), 0777), 0);  // a root everyone may write, not sticky
  MakeFolder("$ZOV.Recycle.Temp", 0, 0, 0700);
  MakeFolder("mine", kUserA, kUserA, 0777);
  const std::vector<std::vector<std::string>> attempts = {
      {"/usr/bin/mv", "$ZOV.Recycle.Temp", "aside"},
      {"/usr/bin/mkdir", "$ZOV.Recycle.Bin"},
      {"/usr/bin/mkdir", "$zov.recycle.temp2"},
      {"/usr/bin/mv", "mine", "$ZOV.Recycle.Mine"},
      {"/usr/bin/touch", "$ZOV.Recycle.File"},
      {"/usr/bin/ln", "-s", "mine", "$ZOV.Recycle.Link"},
      {"/usr/bin/mkdir", "mine/$ZOV.Recycle.Temp"},
  };
  for (const auto& argv : attempts) {
    EXPECT_NE(RunAs(kUserA, kUserA, root_, argv), 0) << argv[1];
  }
  std::vector<std::string> raw = Listing(rawView_);
  std::sort(raw.begin(), raw.end());
  EXPECT_EQ(raw, (std::vector<std::string>{"$ZOV.Recycle.Temp", ".", "..", "mine"}));
  EXPECT_TRUE(Listing(rawView_ + "/mine").size() == 2u);

  // Listings through the mount leave bin folders out; root still reaches
  // them by name.
  int listed = RunFunctionAs(kUserA, kUserA, root_, [] {
    // Read with system calls alone, as the child must (see RunFunctionAs);
    // glibc's dirent64 is the kernel's record.
    const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return 2;
    bool hasMine = false, hasBin = false;
    alignas(8) char buffer[8192];
    for (long got; (got = syscall(SYS_getdents64, folder, buffer, sizeof buffer)) > 0;) {
      for (long at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
        hasMine |= strcmp(entry->d_name, "mine") == 0;
        hasBin |= strncasecmp(entry->d_name, "$zov.recycle.", 13) == 0;
        at += entry->d_reclen;
      }
    }
    close(folder);
    return hasMine && !hasBin ? 0 : 1;
  });
  EXPECT_EQ(listed, 0);
  EXPECT_TRUE(Exists(root_ + "/$ZOV.Recycle.Temp"));
}

// Whatever stands under the temporary bin's name when the host keeps a file
// - planted behind the mount, where no guard of the mount sees it - is
// checked first: only root's own 0700 folder is used.
TEST_F(HardeningTest, TheTemporaryBinIsCheckedAtEveryUseNotOnlyAtAttach) {
  struct Case {
    const char* what;
    std::function<void(const std::string& temp, const std::string& userFolder)> plant;
    bool movedAside;  // the planted object is moved aside (else repaired)
  };
  const Case cases[] = {
      {"a folder of user A's",
       [](const std::string& temp, const std::string&) {
         ASSERT_EQ(mkdir(temp.c_str(), 0777), 0);
         ASSERT_EQ(chown(temp.c_str(), kUserA, kUserA), 0);
         ASSERT_EQ(chmod(temp.c_str(), 0777), 0);
       },
       true},
      {"a symlink to user A's folder",
       [](const std::string& temp, const std::string& userFolder) {
         ASSERT_EQ(symlink(userFolder.c_str(), temp.c_str()), 0);
       },
       true},
      {"root's folder opened to everyone",
       [](const std::string& temp, const std::string&) {
         ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
         ASSERT_EQ(chmod(temp.c_str(), 0777), 0);
       },
       false},
      {"the host's own folder, put back and opened to everyone",
       [](const std::string& temp, const std::string&) {
         const std::string old = temp.substr(0, temp.rfind('/')) + "/hosts-old-temp";
         ASSERT_EQ(rename(old.c_str(), temp.c_str()), 0);
         ASSERT_EQ(chmod(temp.c_str(), 0777), 0);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    StartHost();
    ConnectEngine();
    MakeFolder("b", kUserB, kUserB, 0700);
    MakeFile("b/first.txt", "first\n", kUserB, kUserB, 0600);
    MakeFile("b/secret.txt", "secret\n", kUserB, kUserB, 0600);
    MakeFile("b/version.txt", "v1\n", kUserB, kUserB, 0600);
    ASSERT_EQ(RunAs(kUserB, kUserB, root_, {"/usr/bin/rm", "b/first.txt"}), 0);  // the host's Temp exists now
    // Its record is written off the request path: into the host's folder,
    // before that folder is moved away.
    driver_->WaitForRecords();
    const std::string temp = rawView_ + "/$ZOV.Recycle.Temp";
    ASSERT_EQ(rename(temp.c_str(), (rawView_ + "/hosts-old-temp").c_str()), 0);
    const std::string userFolder = rawView_ + "/a-folder";
    MakeFolder("a-folder", kUserA, kUserA, 0777);
    c.plant(temp, userFolder);
    if (HasFatalFailure()) return;

    ASSERT_EQ(RunAs(kUserB, kUserB, root_, {"/usr/bin/rm", "b/secret.txt"}), 0);
    ASSERT_EQ(RunAs(kUserB, kUserB, root_, {"/bin/sh", "-c", "echo v2 > b/version.txt"}), 0);

    struct stat st;
    ASSERT_EQ(lstat(temp.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(Exists(rawView_ + "/$ZOV.Recycle.Temp.refused.1"), c.movedAside);
    EXPECT_EQ(Listing(userFolder).size(), 2u) << "user A's folder received kept files";
    if (c.movedAside) {
      EXPECT_EQ(Listing(rawView_ + "/$ZOV.Recycle.Temp.refused.1").size(), 2u) << "the planted folder received kept files";
    }
    // first.txt went into the host's folder before it was moved away; where
    // that folder is put back, first.txt is kept too. Only the two later
    // files are asked for here.
    std::vector<KeptObject> kept = KeptObjects();
    std::erase_if(kept, [](const KeptObject& object) { return object.finalComponent == "first.txt"; });
    ASSERT_EQ(kept.size(), 2u);
    for (const KeptObject& object : kept) {
      EXPECT_EQ(object.data, object.finalComponent == "secret.txt" ? "secret\n" : "v1\n");
    }
  }
}

TEST_F(HardeningTest, TheObjectIdFloorIsRootsAloneAndIdsStopWhileItCannotBeWritten) {
  // The floor is root's alone though the host creates with no umask: a floor
  // an earlier run left open to all is narrowed, and a link planted in its
  // place is never followed.
  const std::string victim = folder_ + "/victim";
  std::ofstream(victim) << "untouched\n";
  std::ofstream(floorFile_) << "1000\n";
  ASSERT_EQ(chmod(floorFile_.c_str(), 0666), 0);
  StartHost();
  struct stat st;
  ASSERT_EQ(lstat(floorFile_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  driver_.reset();
  ASSERT_EQ(unlink(floorFile_.c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), floorFile_.c_str()), 0);
  StartHost();
  EXPECT_EQ(ReadFile(victim), "untouched\n");
  driver_.reset();

  // A floor that cannot be written: nothing is kept under ids that could
  // come again, and the delete is refused as any failed keeping is.
  // The log says so as it happens: the delete fails with EIO.
  floorFile_ = folder_ + "/gone/objectid";
  ::testing::internal::CaptureStderr();
  StartHost();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("the object-id floor could not be kept"), std::string::npos) << log;
  EXPECT_NE(log.find("deletes of covered files fail (EIO)"), std::string::npos) << log;
  ConnectEngine();
  MakeFolder("b", kUserB, kUserB, 0700);
  MakeFile("b/a.txt", "a\n", kUserB, kUserB);
  MakeFile("b/c.txt", "c\n", kUserB, kUserB);
  EXPECT_EQ(RunFunctionAs(kUserB, kUserB, root_ + "/b", [] { return unlink("a.txt") == 0 ? 0 : errno; }), EIO);
  EXPECT_EQ(ReadFile(root_ + "/b/a.txt"), "a\n");
  EXPECT_TRUE(KeptObjects().empty());
  // Writable again: keeping resumes above the floor now kept.
  ASSERT_EQ(mkdir((folder_ + "/gone").c_str(), 0700), 0);
  ASSERT_EQ(RunAs(kUserB, kUserB, root_, {"/usr/bin/rm", "b/c.txt"}), 0);
  ASSERT_EQ(KeptObjects().size(), 1u);
  EXPECT_TRUE(Exists(floorFile_));
}

TEST_F(HardeningTest, ANameWithALineBreakCannotForgeALogLine) {
  // A keeping action that fails logs the file's name: the host's own Temp
  // refuses new entries.
  const std::string temp = root_ + "/$ZOV.Recycle.Temp";
  ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
  zov::testing::ImmutableMark refusing(temp);
  if (!refusing.ok()) GTEST_SKIP() << "the file system under " << temp << " has no immutable flag";
  StartHost();
  ConnectEngine();
  MakeFolder("a", kUserA, kUserA, 0755);
  const std::string name = "x\n[ZOV]: forged line\\";
  MakeFile("a/" + name, "x\n", kUserA, kUserA);
  ::testing::internal::CaptureStderr();
  EXPECT_NE(RunFunctionAs(kUserA, kUserA, root_ + "/a", [&] { return unlink(name.c_str()) == 0 ? 0 : 1; }), 0);
  const std::string log = ::testing::internal::GetCapturedStderr();
  refusing.Release();
  EXPECT_EQ(log.find("\n[ZOV]: forged"), std::string::npos) << log;
  EXPECT_NE(log.find("x\\x0a[ZOV]: forged line\\x5c"), std::string::npos) << log;
}

TEST_F(HardeningTest, ASecondHostRefusesToStartAndLeavesTheFirstAlone) {
  StartHost();
  {
    ZOVFltDriver second(HostOptions());
    EXPECT_FALSE(second.DriverEntry().ok());
    EXPECT_EQ(second.AttachedVolumeCount(), 0u);
  }
  // The first host's port and mount are as they were.
  EXPECT_TRUE(Exists(folder_ + "/port"));
  EXPECT_TRUE(IsFuseMount(root_));
  ConnectEngine();
  MakeFolder("b", kUserB, kUserB, 0755);
  MakeFile("b/a.txt", "a\n", kUserB, kUserB);
  ASSERT_EQ(RunAs(kUserB, kUserB, root_, {"/usr/bin/rm", "b/a.txt"}), 0);
  EXPECT_EQ(KeptObjects().size(), 1u);
}

// Killing the host with its unmount helper (what killing the whole service
// does) leaves a mount that answers "transport endpoint is not connected".
TEST_F(HardeningTest, ADeadMountOfAnEarlierHostIsDetachedAndTheRootCoveredAgain) {
  std::ofstream(root_ + "/a.txt") << "mine\n";
  KilledAtExit host(ForkHost());
  ASSERT_TRUE(WaitFor([&] { return IsFuseMount(root_); })) << "the host never mounted";
  std::vector<pid_t> helpers = ProcessesWith("fusermount3", root_);
  // What would take the mount away once the host is gone - the auto-unmount
  // helper and the host's own dead-mount guard, a child of the host - dies
  // first, then the host: the mount is left dead.
  for (pid_t helper : helpers) kill(helper, SIGKILL);
  for (pid_t child : ChildrenOf(host.pid())) kill(child, SIGKILL);
  host.Kill();
  if (helpers.empty()) GTEST_SKIP() << "no auto-unmount helper process (fusermount3) was found";
  // Dead once the kernel has torn the connection down (at once through the
  // device, a moment later through the request ring).
  ASSERT_TRUE(WaitFor([&] { return IsDeadMount(root_) || IsUncovered(root_); })) << "the mount did not die";

  StartHost();
  EXPECT_TRUE(IsFuseMount(root_));
  EXPECT_EQ(ReadFile(root_ + "/a.txt"), "mine\n");
  EXPECT_EQ(RunAs(kUserA, kUserA, root_, {"/bin/sh", "-c", "ls >/dev/null"}), 0);
}

// One descriptor per inode the kernel knows of: a user who makes thousands
// of files must not lock every user out of the root with "too many open
// files". The host takes the hard limit, and gives back the descriptors of
// idle inodes beyond its share (reopening them by handle when used again).
TEST_F(HardeningTest, ManyFilesOfOneUserNeverExhaustTheHostsDescriptors) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max < 1024) GTEST_SKIP() << "the hard limit of open files is below 1024";
  {
    KilledAtExit host{ForkHost([] {
      rlimit low{};
      getrlimit(RLIMIT_NOFILE, &low);
      low.rlim_cur = 256;
      setrlimit(RLIMIT_NOFILE, &low);
    })};
    ASSERT_TRUE(WaitFor([&] { return IsFuseMount(root_); })) << "the host never mounted";
    std::pair<std::string, std::string> limits = OpenFileLimits(host.pid());
    EXPECT_EQ(limits.first, limits.second) << "the soft limit was not raised";
  }
  ASSERT_TRUE(WaitFor([&] { return !IsFuseMount(root_); }));

  // A hard limit far below the files one user makes.
  KilledAtExit host{ForkHost([] {
    rlimit low{256, 256};
    setrlimit(RLIMIT_NOFILE, &low);
  })};
  ASSERT_TRUE(WaitFor([&] { return IsFuseMount(root_); })) << "the host never mounted";
  ASSERT_EQ(chmod(root_.c_str(), 0777), 0);
  ASSERT_EQ(RunAs(kUserB, kUserB, root_, {"/bin/sh", "-c", "echo bee > b.txt"}), 0);
  ASSERT_EQ(RunAs(kUserA, kUserA, root_, {"/bin/sh", "-c", "mkdir many && cd many && seq 1 2000 | xargs touch"}), 0);
  EXPECT_EQ(RunAs(kUserA, kUserA, root_, {"/bin/sh", "-c", "ls -l many | wc -l | grep -qx 2001"}), 0);
  EXPECT_EQ(RunAs(kUserB, kUserB, root_, {"/bin/sh", "-c", "ls -l >/dev/null && grep -qx bee b.txt && cat many/1999"}), 0);
  // Names looked up long ago still work through their reopened descriptors.
  EXPECT_EQ(RunAs(kUserA, kUserA, root_, {"/bin/sh", "-c", "echo one > many/1 && grep -qx one many/1 && rm many/2"}), 0);
  EXPECT_FALSE(Exists(root_ + "/many/2"));
}

// A file gone while the kernel still holds its entry (an O_PATH descriptor
// through the mount) leaves its inode number to the next file made once the
// host gave its idle descriptor back; ext4 hands the lowest free number out
// again. That next file, another user's, must be a file of its own, not the
// entry of the one gone.
TEST_F(HardeningTest, AReusedInodeNumberIsANewFileNotTheEntryOfTheOneGone) {
  if (!MountExt4Image(5)) GTEST_SKIP() << "mkfs.ext4 or loop devices are missing (an ext4 image cannot be mounted)";
  ASSERT_EQ(chmod(root_.c_str(), 0777), 0);
  // A descriptor budget far below the files made: idle ones are given back.
  KilledAtExit host{ForkHost([] {
    rlimit low{256, 256};
    setrlimit(RLIMIT_NOFILE, &low);
  })};
  ASSERT_TRUE(WaitFor([&] { return IsFuseMount(root_); })) << "the host never mounted";
  const std::string many = root_ + "/many";
  ASSERT_EQ(mkdir(many.c_str(), 0777), 0);
  ASSERT_EQ(mkfifo((many + "/fifo").c_str(), 0666), 0);
  const int held = open((many + "/fifo").c_str(), O_PATH | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(unlink((many + "/fifo").c_str()), 0);
  ASSERT_EQ(RunAs(kUserA, kUserA, many, {"/bin/sh", "-c", "seq 1 2000 | xargs touch"}), 0);
  EXPECT_EQ(RunAs(kUserB, kUserB, many, {"/bin/sh", "-c", "echo bee > bee && grep -qx bee bee"}), 0);
  EXPECT_EQ(RunAs(kUserA, kUserA, many, {"/bin/sh", "-c", "cat * >/dev/null && ls -l | wc -l | grep -qx 2002"}), 0)
      << "a file of the folder cannot be read or listed";
  close(held);
}

// The host serves users' writes as root, whom the file system lets use the
// blocks it keeps back for root: through the mount a user must get no more
// space than directly.
TEST_F(HardeningTest, UsersWritesThroughTheMountMeetTheRootReserve) {
  if (!MountExt4Image(25)) GTEST_SKIP() << "mkfs.ext4 or loop devices are missing (an ext4 image cannot be mounted)";
  ASSERT_EQ(chmod(root_.c_str(), 0777), 0);
  struct statvfs before;
  ASSERT_EQ(statvfs(root_.c_str(), &before), 0);
  const uint64_t available = before.f_bavail * before.f_frsize;  // what users may use
  const uint64_t free = before.f_bfree * before.f_frsize;        // root's too
  ASSERT_GT(free - available, 8u << 20);
  StartHost();
  struct Case {
    const char* what;
    std::string command;  // run as user A in the root; writes "big"
    bool rootReadsIt = false;  // root holds "big" (made empty first) open for reading meanwhile
  };
  const std::string between = std::to_string((available + free) / 2 / (1 << 20)) + "M";
  // A read-only handle makes the kernel serve the file by passthrough; a
  // writer opened next joins it, and its writes never reach the host.
  const std::string writeWhileRead = "dd if=/dev/zero of=big bs=1M conv=notrunc 2>/dev/null; true";
  const Case cases[] = {
      {"writes until the disk is full", "dd if=/dev/zero of=big bs=1M 2>/dev/null; true"},
      {"fallocate beyond what users may use", "fallocate -l " + between + " big; true"},
      {"truncate, then writes", "truncate -s 1G big && dd if=/dev/zero of=big bs=1M conv=notrunc 2>/dev/null; true"},
      {"writes while the user holds the file open for reading", ": > big && exec 3<big && " + writeWhileRead},
      {"writes while root holds the file open for reading", writeWhileRead, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int rootsReader = -1;
    if (c.rootReadsIt) {
      MakeFile("big", "", kUserA, kUserA);
      rootsReader = open((root_ + "/big").c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(rootsReader, 0);
    }
    ASSERT_EQ(RunAs(kUserA, kUserA, root_, {"/bin/sh", "-c", c.command}), 0);
    if (rootsReader >= 0) close(rootsReader);
    struct stat st {};
    if (stat((rawView_ + "/big").c_str(), &st) != 0) st.st_blocks = 0;  // nothing written at all
    EXPECT_LE(static_cast<uint64_t>(st.st_blocks) * 512, available) << "the user's file took root's reserve";
    // Removed through the mount, so that the host lets go of it and its
    // blocks are free for the next case.
    if (Exists(root_ + "/big")) {
      ASSERT_EQ(unlink((root_ + "/big").c_str()), 0);
    }
    ASSERT_TRUE(WaitFor([&] {
      struct statvfs now;
      return statvfs(rawView_.c_str(), &now) == 0 && now.f_bfree * now.f_frsize + (1 << 20) >= free;
    })) << "the blocks of the removed file were not freed";
  }
  // The image is unmounted with everything else at the end of the test.
}

// Every copy is written by root: one that needs more than users may still
// use is skipped (the user's overwrite goes on), so no user's rename or
// overwrite loop fills root's reserve.
TEST_F(HardeningTest, ACopyThatWouldTakeRootsReserveIsSkipped) {
  if (!MountExt4Image(25)) GTEST_SKIP() << "mkfs.ext4 or loop devices are missing (an ext4 image cannot be mounted)";
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  StartHost();
  ConnectEngine();
  MakeFolder("a", kUserA, kUserA, 0755);
  MakeFile("a/big.txt", std::string(4 << 20, 'b'), kUserA, kUserA);
  MakeFile("a/small.txt", "small\n", kUserA, kUserA);
  // 20 MiB long, one block of data: its copy keeps the holes and fits.
  MakeFile("a/sparse.txt", "s", kUserA, kUserA);
  ASSERT_EQ(truncate((rawView_ + "/a/sparse.txt").c_str(), 20 << 20), 0);
  struct statvfs st;
  ASSERT_EQ(statvfs(rawView_.c_str(), &st), 0);
  const uint64_t available = st.f_bavail * st.f_frsize;
  ASSERT_GT(available, 3u << 20);
  // Users may still use 2 MiB; root has its reserve besides.
  ASSERT_EQ(std::system(("fallocate -l " + std::to_string(available - (2 << 20)) + " " + rawView_ + "/filler").c_str()), 0);
  ASSERT_EQ(RunAs(kUserA, kUserA, root_,
                  {"/bin/sh", "-c", "echo new > a/big.txt && echo new > a/small.txt && echo new > a/sparse.txt"}),
            0);
  EXPECT_EQ(ReadFile(root_ + "/a/big.txt"), "new\n");
  std::map<std::string, std::string> kept;
  for (const KeptObject& object : KeptObjects()) kept[object.finalComponent] = object.data;
  std::string sparse(20 << 20, '\0');
  sparse[0] = 's';
  EXPECT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept["small.txt"], "small\n");
  EXPECT_TRUE(kept["sparse.txt"] == sparse) << "sparse copy of " << kept["sparse.txt"].size() << " bytes";
}

// A kept version is restored to its owner later: it must be the owner's file
// as it was, not root's.
TEST_F(HardeningTest, AVersionCopyKeepsTheOriginalsOwnerModeAclAndTimes) {
  StartHost();
  ConnectEngine();
  MakeFolder("b", kUserB, kUserB, 0755);
  MakeFile("b/a.txt", "v1\n", kUserB, kUserB, 0640);
  const std::string original = rawView_ + "/b/a.txt";
  if (std::system(("setfacl -m u:" + std::to_string(kUserA) + ":r " + original + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "setfacl is missing or the file system has no POSIX ACLs";
  }
  const timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, original.c_str(), times, 0), 0);
  struct stat before;
  ASSERT_EQ(stat(original.c_str(), &before), 0);
  const std::string acl = AccessAcl(original);
  ASSERT_FALSE(acl.empty());

  ASSERT_EQ(RunAs(kUserB, kUserB, root_, {"/bin/sh", "-c", "echo v2 > b/a.txt"}), 0);
  std::vector<KeptObject> kept = KeptObjects();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].data, "v1\n");
  const std::string copy =
      rawView_ + "/$ZOV.Recycle.Temp/" + MakeBoundedFileName(kept[0].finalComponent, kept[0].objectId);
  struct stat st;
  ASSERT_EQ(stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUserB);
  EXPECT_EQ(st.st_gid, kUserB);
  EXPECT_EQ(st.st_mode & 07777, before.st_mode & 07777);
  EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
  EXPECT_EQ(AccessAcl(copy), acl);
}

}  // namespace
}  // namespace zov::test

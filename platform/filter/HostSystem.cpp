// HostSystem: the host process, covered roots, callers and private files.
#include "platform/filter/HostSystem.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>

#include "platform/Errors.h"
#include "platform/SafePathAt.h"
#include "platform/MountInfo.h"
#include "platform/SmallFiles.h"

namespace zov::platform::filter {

namespace {

// The calling thread's capability sets: the raw system calls read and change
// the calling thread alone.
class ThreadCapabilities {
 public:
  bool Read() { return syscall(SYS_capget, &header_, data_) == 0; }
  bool Write() { return syscall(SYS_capset, &header_, data_) == 0; }
  bool Effective(int cap) const { return (data_[CAP_TO_INDEX(cap)].effective & CAP_TO_MASK(cap)) != 0; }
  bool Permitted(int cap) const { return (data_[CAP_TO_INDEX(cap)].permitted & CAP_TO_MASK(cap)) != 0; }
  void SetEffective(int cap, bool on) {
    if (on) data_[CAP_TO_INDEX(cap)].effective |= CAP_TO_MASK(cap);
    else data_[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
  }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data_[_LINUX_CAPABILITY_U32S_3]{};
};

sigset_t StopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void ClearFileCreationMask() { umask(0); }

void StopSignals::Block() {
  signal(SIGPIPE, SIG_IGN);
  sigset_t set = StopSignalSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::Received StopSignals::Wait(unsigned seconds) {
  sigset_t set = StopSignalSet();
  timespec interval{static_cast<time_t>(seconds), 0};
  int received = sigtimedwait(&set, nullptr, &interval);
  if (received == SIGTERM || received == SIGINT) return Received::kStop;
  if (received == SIGHUP) return Received::kHangUp;
  return Received::kNone;
}

uint64_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_cur);
}

bool DropResourceOverrideOfThisThread() {
  ThreadCapabilities caps;
  if (!caps.Read()) return false;
  caps.SetEffective(CAP_SYS_RESOURCE, false);
  return caps.Write();
}

bool LeaveOutWriteOverridesOfThisThread() {
  ThreadCapabilities caps;
  if (!caps.Read()) return false;
  if (!caps.Effective(CAP_FSETID) && !caps.Effective(CAP_SYS_RESOURCE)) return true;
  caps.SetEffective(CAP_FSETID, false);
  caps.SetEffective(CAP_SYS_RESOURCE, false);
  return caps.Write();
}

void RestoreSetIdOverrideOfThisThread() {
  ThreadCapabilities caps;
  if (!caps.Read() || caps.Effective(CAP_FSETID) || !caps.Permitted(CAP_FSETID)) return;
  // CAP_DAC_OVERRIDE permitted but not effective: the thread acts as a user.
  if (caps.Permitted(CAP_DAC_OVERRIDE) && !caps.Effective(CAP_DAC_OVERRIDE)) return;
  caps.SetEffective(CAP_FSETID, true);
  caps.Write();
}

Result<HostLock> HostLock::Acquire(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return StatusFromErrno(errno, "open " + path, MissingMeans::kPath);
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return Status::Error(win32::kSharingViolation, "another filter host holds " + path);
    }
    return StatusFromErrno(errno, "lock " + path);
  }
  return HostLock(std::move(fd));
}

Result<RootFileSystem> QueryRootFileSystem(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return StatusFromErrno(errno, "stat " + path, MissingMeans::kPath);
  struct statfs fs;
  struct statvfs vfs;
  if (statfs(path.c_str(), &fs) != 0 || statvfs(path.c_str(), &vfs) != 0) {
    return StatusFromErrno(errno, "query the file system of " + path, MissingMeans::kPath);
  }
  RootFileSystem info;
  info.type = static_cast<uint64_t>(fs.f_type);
  info.readOnly = (vfs.f_flag & ST_RDONLY) != 0;
  info.directory = S_ISDIR(st.st_mode);
  return info;
}

namespace {

// Whether the FUSE connection behind the mount at `path` has ended. A host
// that died with the request ring in use leaves its connection being torn
// down for a moment before it ends (ENOTCONN): a request then handed to a
// ring entry of the dead host ends ECANCELED, one caught in the ring as it
// is torn down ECONNABORTED. Either is looked at again, for up to 10 s,
// rather than taken as served.
bool ConnectionIsDead(const std::string& path) {
  constexpr int kLooks = 100;
  constexpr timespec kLookInterval{0, 100 * 1000 * 1000};
  for (int look = 0; look < kLooks; ++look) {
    struct statfs fs;
    if (statfs(path.c_str(), &fs) == 0) return false;
    if (errno == ENOTCONN) return true;
    if (errno != ECONNABORTED && errno != ECANCELED) return false;
    nanosleep(&kLookInterval, nullptr);
  }
  return false;
}

}  // namespace

int DetachDeadHostMounts(const std::string& path) {
  int detached = 0;
  // Mounts may be stacked: the top one goes first, then the next is looked at.
  for (int round = 0; round < 16; ++round) {
    Result<std::vector<MountEntry>> mounts = ReadMountInfo();
    if (!mounts.ok()) break;
    const MountEntry* top = FindMountHolding(*mounts, path);
    if (top == nullptr || top->mountPoint != path || top->fileSystemType != kHostMountType) break;
    if (!ConnectionIsDead(path)) break;  // still served
    if (umount2(path.c_str(), MNT_DETACH) != 0) break;
    ++detached;
  }
  return detached;
}

void MakeFolderPath(const std::string& path, uint32_t mode) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    mkdir(prefix.c_str(), static_cast<mode_t>(mode));
    if (slash == std::string::npos) break;
  }
}

Result<std::string> ProcessImagePath(int32_t pid) {
  if (pid <= 0) return Status::Error(win32::kInvalidParameter, "no process");
  char buffer[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t length = readlink(link.c_str(), buffer, sizeof buffer);
  if (length < 0) return StatusFromErrno(errno, "readlink " + link);
  return std::string(buffer, static_cast<size_t>(length));
}

Result<ExecutableFile> ProcessExecutable(int32_t pid) {
  if (pid <= 0) return Status::Error(win32::kInvalidParameter, "no process");
  char link[32];
  std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(pid));
  struct stat st;
  if (stat(link, &st) != 0) return StatusFromErrno(errno, std::string("stat ") + link);
  return ExecutableFile{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

Status ReplaceFileContents(const std::string& path, std::string_view bytes, uint32_t mode) {
  const size_t slash = path.rfind('/');
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  Location at{UniqueFd(open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), path.substr(slash + 1)};
  if (!at.folder) return StatusFromErrno(errno, "open " + parent, MissingMeans::kPath);
  // The replacement keeps the mode of the file it replaces: a file left by an
  // earlier run with a wider mode is narrowed first.
  Result<UniqueFd> existing = OpenAt(at, O_RDONLY | O_NONBLOCK);
  if (existing.ok() && fchmod(existing->get(), static_cast<mode_t>(mode)) != 0) {
    return StatusFromErrno(errno, "chmod " + path);
  }
  return ReplaceSmallFile(at, bytes, static_cast<mode_t>(mode));
}

}  // namespace zov::platform::filter

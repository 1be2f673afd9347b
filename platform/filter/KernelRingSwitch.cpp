#include "platform/filter/KernelRingSwitch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/filter/HostSystem.h"

namespace zov::platform::filter {

namespace {

// The bytes of the state file that are locked: the shares (read locks held
// for a share's life), and the change (a write lock held while a share is
// taken or given back, so that one process at a time looks and changes).
constexpr off_t kSharesByte = 0;
constexpr off_t kChangeByte = 1;

bool LockByte(int fd, short type, off_t byte, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  while (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR || !wait) return false;
  }
  return true;
}

// "Y", "N" or "" (unreadable: a kernel without the ring).
std::string ReadSwitch(const std::string& path) {
  char text[8] = {};
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return "";
  return text[0] == 'Y' || text[0] == '1' ? "Y" : "N";
}

bool WriteSwitch(const std::string& path, const std::string& value) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::string line = value + "\n";
  const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  close(fd);
  return written && ReadSwitch(path) == value;
}

// The value noted in the state file, "" for none.
std::string NotedValue(int fd) {
  char text[8] = {};
  const ssize_t got = pread(fd, text, sizeof text - 1, 0);
  if (got <= 0) return "";
  return text[0] == 'Y' || text[0] == 'N' ? std::string(1, text[0]) : "";
}

void Note(int fd, const std::string& value) {
  if (ftruncate(fd, 0) != 0) return;
  if (!value.empty()) (void)!pwrite(fd, (value + "\n").data(), value.size() + 1, 0);
}

// The state file, when it is one only root could have made.
UniqueFd OpenState(const std::string& path) {
  MakeFolderPath(path.substr(0, path.rfind('/')), 0755);
  UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || st.st_nlink != 1 ||
      (st.st_mode & 077) != 0) {
    return UniqueFd();
  }
  return fd;
}

}  // namespace

std::unique_ptr<KernelRingSwitch> KernelRingSwitch::Take(bool enable) { return Take(enable, Files()); }

std::unique_ptr<KernelRingSwitch> KernelRingSwitch::Take(bool enable, const Files& files) {
  UniqueFd state = OpenState(files.state);
  if (!state) {
    const std::string now = ReadSwitch(files.parameter);
    if (now.empty()) return nullptr;
    if (enable && now == "N") {
      std::fprintf(stderr, "ZOVFlt: the kernel's FUSE request ring is off (%s) and is left off: %s cannot be used\n",
                   files.parameter.c_str(), files.state.c_str());
    }
    return std::unique_ptr<KernelRingSwitch>(new KernelRingSwitch(files, UniqueFd(), now == "Y"));
  }
  LockByte(state.get(), F_WRLCK, kChangeByte, true);
  std::string now = ReadSwitch(files.parameter);
  if (now.empty()) {
    LockByte(state.get(), F_UNLCK, kChangeByte, false);
    return nullptr;
  }
  std::string noted = NotedValue(state.get());
  // Alone: a value noted by a host that died stays to be put back, unless
  // the switch holds it already.
  const bool alone = LockByte(state.get(), F_WRLCK, kSharesByte, false);
  if (alone && !noted.empty() && noted == now) {
    Note(state.get(), "");
    noted.clear();
  }
  if (enable && now == "N") {
    if (WriteSwitch(files.parameter, "Y")) {
      if (noted.empty()) Note(state.get(), "N");
      now = "Y";
      std::fprintf(stderr,
                   "ZOVFlt: switched the kernel's FUSE request ring on (%s was N); it is switched off again when "
                   "the last filter host stops\n",
                   files.parameter.c_str());
    } else {
      std::fprintf(stderr, "ZOVFlt: cannot switch the kernel's FUSE request ring on (%s): %s\n",
                   files.parameter.c_str(), std::strerror(errno));
    }
  }
  // Turns the write lock on the shares byte, if taken, into this share.
  LockByte(state.get(), F_RDLCK, kSharesByte, true);
  LockByte(state.get(), F_UNLCK, kChangeByte, false);
  return std::unique_ptr<KernelRingSwitch>(new KernelRingSwitch(files, std::move(state), now == "Y"));
}

KernelRingSwitch::~KernelRingSwitch() {
  if (!state_) return;
  const int fd = state_.get();
  LockByte(fd, F_UNLCK, kSharesByte, false);
  LockByte(fd, F_WRLCK, kChangeByte, true);
  if (LockByte(fd, F_WRLCK, kSharesByte, false)) {
    const std::string noted = NotedValue(fd);
    if (!noted.empty() && ReadSwitch(files_.parameter) != noted) {
      if (WriteSwitch(files_.parameter, noted)) {
        std::fprintf(stderr, "ZOVFlt: the last filter host stopped: the kernel's FUSE request ring is %s again (%s)\n",
                     noted == "Y" ? "on" : "off", files_.parameter.c_str());
      } else {
        std::fprintf(stderr, "ZOVFlt: cannot put the kernel's FUSE request ring back to %s (%s): %s\n", noted.c_str(),
                     files_.parameter.c_str(), std::strerror(errno));
      }
    }
    if (ReadSwitch(files_.parameter) == noted) Note(fd, "");
  }
  // Given back by hand, not by the close: a child forked meanwhile shares
  // the open file and would keep them until it ends.
  LockByte(fd, F_UNLCK, kSharesByte, false);
  LockByte(fd, F_UNLCK, kChangeByte, false);
}

}  // namespace zov::platform::filter

#include "platform/filter/KernelRingSwitch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/filter/HostSystem.h"
#include "platform/filter/HostTrace.h"

namespace zov::platform::filter {

namespace {

// The bytes of the state file that are locked: the shares (read locks held
// for a share's life), and the change (a write lock held while a share is
// taken or given back, so that one process at a time looks and changes).
constexpr off_t kSharesByte = 0;
constexpr off_t kChangeByte = 1;

// Everything below runs in the share's guard too, a child forked from a
// process with many threads: system calls only, no allocation, no lock.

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

// 'Y', 'N', or 0 when unreadable (a kernel without the ring).
char ReadSwitch(const char* path) {
  char text[8] = {};
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return 0;
  return text[0] == 'Y' || text[0] == '1' ? 'Y' : 'N';
}

bool WriteSwitch(const char* path, char value) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const char line[2] = {value, '\n'};
  const bool written = write(fd, line, sizeof line) == static_cast<ssize_t>(sizeof line);
  const int error = errno;
  close(fd);
  errno = error;
  return written && ReadSwitch(path) == value;
}

// The value noted in the state file, 0 for none.
char NotedValue(int fd) {
  char text[8] = {};
  const ssize_t got = pread(fd, text, sizeof text - 1, 0);
  if (got <= 0) return 0;
  return text[0] == 'Y' || text[0] == 'N' ? text[0] : 0;
}

// Notes `value` (0: none). Each is one change of the file, so a process that
// dies meanwhile leaves the old value or the new one, never half of one.
void Note(int fd, char value) {
  if (value == 0) {
    (void)!ftruncate(fd, 0);
    return;
  }
  const char line[2] = {value, '\n'};
  if (pwrite(fd, line, sizeof line, 0) == static_cast<ssize_t>(sizeof line)) (void)!ftruncate(fd, sizeof line);
}

// What giving a share back did.
struct Outcome {
  enum : char { kLeft = 'L', kPutBack = 'P', kFailed = 'F' } result = kLeft;
  char value = 0;  // the value put back, or that could not be
  unsigned char error = 0;  // errno of the failed write
};

// Gives back the share held on `fd`; the last one puts the noted value back.
Outcome GiveBack(int fd, const char* parameter) {
  Outcome outcome;
  LockByte(fd, F_UNLCK, kSharesByte, false);
  LockByte(fd, F_WRLCK, kChangeByte, true);
  if (LockByte(fd, F_WRLCK, kSharesByte, false)) {
    const char noted = NotedValue(fd);
    if (noted != 0 && ReadSwitch(parameter) != noted) {
      outcome.value = noted;
      if (WriteSwitch(parameter, noted)) {
        outcome.result = Outcome::kPutBack;
      } else {
        outcome.result = Outcome::kFailed;
        outcome.error = static_cast<unsigned char>(std::min(errno, 255));
      }
    }
    if (noted != 0 && ReadSwitch(parameter) == noted) Note(fd, 0);
  }
  // Given back by hand, not by the close: a child forked meanwhile shares
  // the open file and would keep them until it ends.
  LockByte(fd, F_UNLCK, kSharesByte, false);
  LockByte(fd, F_UNLCK, kChangeByte, false);
  return outcome;
}

void WriteText(char* line, size_t capacity, size_t& length, const char* text) {
  while (*text != '\0' && length + 1 < capacity) line[length++] = *text++;
}

// Closes every descriptor but standard error and `a` and `b`.
void CloseAllBut(int a, int b) {
  int keep[3] = {2, a, b};
  std::sort(keep, keep + 3);
  unsigned from = 0;
  for (int fd : keep) {
    if (static_cast<unsigned>(fd) > from) close_range(from, static_cast<unsigned>(fd) - 1, 0);
    from = std::max(from, static_cast<unsigned>(fd) + 1);
  }
  close_range(from, ~0u, 0);
}

// The guard's life: it holds the share's open file (and so the share) until
// the host asks it to give the share back, and answers with the outcome;
// when the host ends without asking (killed, crashed), it gives the share
// back itself and says so on standard error.
[[noreturn]] void Guard(int state, int host, const char* parameter) {
  CloseAllBut(state, host);
  setsid();  // a stop signal to the host's process group is not for the guard
  for (int stop : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) signal(stop, SIG_IGN);
  if (chdir("/") != 0) _exit(1);
  char asked = 0;
  ssize_t got;
  while ((got = read(host, &asked, 1)) < 0 && errno == EINTR) {
  }
  const Outcome outcome = GiveBack(state, parameter);
  if (got == 1) {
    (void)!send(host, &outcome, sizeof outcome, MSG_NOSIGNAL);
    _exit(0);
  }
  if (outcome.result != Outcome::kLeft) {
    char line[512];
    size_t length = 0;
    WriteText(line, sizeof line, length, "ZOVFlt: a filter host ended without stopping: ");
    WriteText(line, sizeof line, length,
              outcome.result == Outcome::kFailed ? "cannot put the kernel's FUSE request ring back to "
              : outcome.value == 'Y'             ? "the kernel's FUSE request ring is on again, "
                                                 : "the kernel's FUSE request ring is off again, ");
    if (outcome.result == Outcome::kFailed) WriteText(line, sizeof line, length, outcome.value == 'Y' ? "Y, " : "N, ");
    WriteText(line, sizeof line, length, parameter);
    WriteText(line, sizeof line, length, "\n");
    (void)!write(2, line, length);
  }
  _exit(0);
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
  const char* parameter = files.parameter.c_str();
  if (ReadSwitch(parameter) == 0) return nullptr;
  UniqueFd state = OpenState(files.state);
  if (!state) {
    const char now = ReadSwitch(parameter);
    if (enable && now == 'N') {
      HostTrace("ZOVFlt: the kernel's FUSE request ring is off (%s) and is left off: %s cannot be used\n",
                parameter, files.state.c_str());
    }
    return std::unique_ptr<KernelRingSwitch>(new KernelRingSwitch(files, UniqueFd(), UniqueFd(), -1, now == 'Y'));
  }
  // The guard starts first: from now on a share this process holds is given
  // back, and a value it notes put back, even if the process dies.
  UniqueFd guard;
  pid_t guardPid = -1;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
    guardPid = fork();
    if (guardPid == 0) Guard(state.get(), ends[1], parameter);
    close(ends[1]);
    guard.reset(ends[0]);
    if (guardPid < 0) guard.reset();
  }
  if (!guard) {
    HostTrace("ZOVFlt: no guard for the kernel's FUSE request ring switch (%s): should this host die, the next "
              "one to stop puts the switch back\n",
              std::strerror(errno));
  }

  LockByte(state.get(), F_WRLCK, kChangeByte, true);
  char now = ReadSwitch(parameter);
  char noted = NotedValue(state.get());
  // Alone: a value noted by a host that died stays to be put back, unless
  // the switch holds it already.
  const bool alone = LockByte(state.get(), F_WRLCK, kSharesByte, false);
  if (alone && noted != 0 && noted == now) {
    Note(state.get(), 0);
    noted = 0;
  }
  if (enable && now == 'N') {
    // Noted before the switch changes: whoever dies in between leaves a
    // value to put back, never a change that nobody knows of.
    const bool noting = noted == 0;
    if (noting) Note(state.get(), 'N');
    if (WriteSwitch(parameter, 'Y')) {
      now = 'Y';
      HostTrace("ZOVFlt: switched the kernel's FUSE request ring on (%s was N); it is switched off again when "
                "the last filter host stops\n",
                parameter);
    } else {
      const int error = errno;
      if (noting) Note(state.get(), 0);
      HostTrace("ZOVFlt: cannot switch the kernel's FUSE request ring on (%s): %s\n", parameter,
                std::strerror(error));
    }
  }
  // Turns the write lock on the shares byte, if taken, into this share.
  LockByte(state.get(), F_RDLCK, kSharesByte, true);
  LockByte(state.get(), F_UNLCK, kChangeByte, false);
  return std::unique_ptr<KernelRingSwitch>(
      new KernelRingSwitch(files, std::move(state), std::move(guard), guardPid, now == 'Y'));
}

KernelRingSwitch::~KernelRingSwitch() {
  if (!state_) return;
  // The guard gives the share back and answers; when it cannot (gone, or
  // never started), this process does.
  Outcome outcome;
  bool answered = false;
  if (guard_) {
    const char ask = 'G';
    answered = send(guard_.get(), &ask, 1, MSG_NOSIGNAL) == 1 &&
               recv(guard_.get(), &outcome, sizeof outcome, MSG_WAITALL) == static_cast<ssize_t>(sizeof outcome);
    guard_.reset();
  }
  if (guardPid_ > 0) {
    while (waitpid(guardPid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (!answered) outcome = GiveBack(state_.get(), files_.parameter.c_str());
  if (outcome.result == Outcome::kPutBack) {
    HostTrace("ZOVFlt: the last filter host stopped: the kernel's FUSE request ring is %s again (%s)\n",
              outcome.value == 'Y' ? "on" : "off", files_.parameter.c_str());
  } else if (outcome.result == Outcome::kFailed) {
    HostTrace("ZOVFlt: cannot put the kernel's FUSE request ring back to %c (%s): %s\n", outcome.value,
              files_.parameter.c_str(), std::strerror(outcome.error));
  }
}

}  // namespace zov::platform::filter

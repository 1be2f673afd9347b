// HostSystem: what the filter host asks of the system outside its FUSE
// sessions: the process it runs as (file-creation mask, stop signals,
// descriptor limit, the lock that keeps a second host from starting), the
// file systems of the roots it covers, the program image of a caller and the
// small private files it keeps for itself.
//
// Threads: StopSignals from the controlling thread; the rest from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Status.h"
#include "platform/SafePath.h"

namespace zov::platform::filter {

// ---- The host process ---------------------------------------------------------

// Creates files with exactly the modes asked: the kernel has already applied
// each caller's own mask to the creates that arrive through a mount.
void ClearFileCreationMask();

// The stop requests of the host (SIGTERM, SIGINT, SIGHUP), taken only by the
// controlling thread: Block() before any thread starts, then Wait() in a loop.
// A broken pipe never kills the host.
class StopSignals {
 public:
  enum class Received { kNone, kStop, kHangUp };
  static void Block();
  // Waits up to `seconds` for one of them.
  static Received Wait(unsigned seconds);
};

// Raises the soft limit of open descriptors to the hard limit; returns the
// limit now in force (0 when it cannot be read).
uint64_t RaiseDescriptorLimit();

// Drops CAP_SYS_RESOURCE from the calling thread's effective set (threads it
// starts later inherit that): requests the host serves for users must meet
// the quotas and the root reserve of the file system as the users would.
// False when the capabilities could not be changed.
bool DropResourceOverrideOfThisThread();

// Takes CAP_FSETID and CAP_SYS_RESOURCE out of the calling thread's effective
// set, unless it lacks both already (a change allocates new credentials in
// the kernel), and leaves them out: a file registered for passthrough keeps
// the credentials of the thread that registered it, and users' writes
// through it must drop set-id bits and meet reserves and quotas. False when
// the capabilities could not be read or changed.
bool LeaveOutWriteOverridesOfThisThread();

// Puts CAP_FSETID back into the calling thread's effective set after a
// registration left it out, so that what the host changes as root (writes,
// truncation, mode and owner, copies of kept versions, files made in a
// set-group-id folder) keeps set-id bits as root's own calls do. Changes
// nothing while the thread acts as a user towards the file system (the
// kernel takes the file-system capabilities away then, and a user must not
// get CAP_FSETID back), nor when the thread may not hold it.
void RestoreSetIdOverrideOfThisThread();

// A lock held for the life of the running host: a second host finds it
// taken and refuses to start. Released when the object (or the process) ends.
class HostLock {
 public:
  // Takes the lock on `path` (created root-only when missing) without
  // waiting. 32 (in use) when another process holds it.
  static Result<HostLock> Acquire(const std::string& path);

 private:
  explicit HostLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// ---- Covered roots ------------------------------------------------------------

struct RootFileSystem {
  uint64_t type = 0;      // the file system's magic number
  bool readOnly = false;
  bool directory = false;  // a real folder, not a symbolic link
};

// The file system holding the folder `path` (not following a final symlink).
Result<RootFileSystem> QueryRootFileSystem(const std::string& path);

// The type name /proc/self/mountinfo gives the host's own FUSE mounts.
inline constexpr std::string_view kHostMountType = "fuse.zovflt";

// Detaches, lazily, every mount of the host's own type stacked exactly on
// `path` that no host serves any more (its requests fail with "transport
// endpoint is not connected"). Returns how many were detached.
int DetachDeadHostMounts(const std::string& path);

// Makes every missing folder of the absolute `path`, root-owned, `mode`.
void MakeFolderPath(const std::string& path, uint32_t mode);

// ---- Callers ------------------------------------------------------------------

// The program image of process `pid` as /proc/<pid>/exe names it
// (" (deleted)" included); fails for pid 0 and for a process that is gone.
Result<std::string> ProcessImagePath(int32_t pid);

// The file process `pid` runs: the device and inode /proc/<pid>/exe leads to.
// An exec changes them (unless the same file is run again); one look-up, no
// path made.
struct ExecutableFile {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const ExecutableFile&) const = default;
};
Result<ExecutableFile> ProcessExecutable(int32_t pid);

// ---- The host's own small files -----------------------------------------------

// Replaces the contents of `path` with `bytes` in one step (see
// ReplaceSmallFile: never through a symbolic link, old or new contents after
// a crash); the file has exactly `mode` afterwards, whatever it had before.
// A failure leaves `path` as it was.
Status ReplaceFileContents(const std::string& path, std::string_view bytes, uint32_t mode);

}  // namespace zov::platform::filter

// DeadMountGuard: a small process that takes a host's mount away when the
// host died and left it dead, so that the users see the underlying tree
// again, not "transport endpoint is not connected".
//
// fusermount's auto_unmount does this as long as the device's last
// descriptor closes with the process. A host served through the kernel's
// request ring also holds the device in its rings' pending commands, which
// the kernel cancels only some time after the process is gone; fusermount
// looks once, in between, finds the connection not yet dead and leaves the
// mount. The guard waits for the connection to be torn down.
//
// Threads: Start and the destructor from the thread that attaches and
// detaches the volume.
#pragma once

#include <memory>
#include <string>

namespace zov::platform::filter {

class DeadMountGuard {
 public:
  // Starts the guard of the FUSE mount on `mountPoint`; null when it could
  // not be started (the host serves on; only its death may then leave a
  // dead mount until the next start).
  static std::unique_ptr<DeadMountGuard> Start(const std::string& mountPoint);

  // Lets the guard go: a mount still served, or already unmounted, is left
  // as it is.
  ~DeadMountGuard();
  DeadMountGuard(const DeadMountGuard&) = delete;
  DeadMountGuard& operator=(const DeadMountGuard&) = delete;

 private:
  DeadMountGuard(int pid, int lifeline) : pid_(pid), lifeline_(lifeline) {}
  int pid_;
  int lifeline_;  // its other end reads end-of-file once the host has gone or let it go
};

}  // namespace zov::platform::filter

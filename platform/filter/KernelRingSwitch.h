// KernelRingSwitch: the fuse module's machine-wide switch "enable_uring".
// The kernel reads it when a FUSE mount starts, for every FUSE server of the
// machine, not only for the filter host's.
//
// A volume that may be served through the request ring holds a share of the
// switch for its life. The first share taken while the switch is off turns
// it on when asked to (logged) and notes the value it had; the last share
// given back, in whichever process, puts that value back (logged). Shares
// are open-file-description read locks on one byte of a machine-wide state
// file, which also holds the noted value. The value is noted before the
// switch changes, and only a share that found the switch off and could note
// it changes it: a host that cannot know the former value leaves the switch
// as it found it.
//
// Each share has a guard: a small process forked when the share is taken,
// which holds the state file with it. The share is given back by its guard,
// at the host's asking or, should the host die (killed, crashed), at once
// by the guard alone: the former value is put back when the last host ends,
// whichever way it ends. Where no guard could be started, the process gives
// its share back itself, and a share of a host that died is given back with
// its descriptors, the value being put back by the next host to stop.
//
// Thread-safe; one object per share.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/UniqueFd.h"

namespace zov::platform::filter {

class KernelRingSwitch {
 public:
  struct Files {
    std::string parameter = "/sys/module/fuse/parameters/enable_uring";
    std::string state = "/run/Zovrine/ZOVFlt.enable_uring";  // root's, 0600
  };

  // Takes a share; with `enable`, turns the switch on when it is off (needs
  // root). Null when the kernel has no request ring (no such parameter).
  // Where the state file cannot be used the switch is left as it is.
  static std::unique_ptr<KernelRingSwitch> Take(bool enable);
  static std::unique_ptr<KernelRingSwitch> Take(bool enable, const Files& files);

  // Gives the share back; the last one puts the noted value back.
  ~KernelRingSwitch();
  KernelRingSwitch(const KernelRingSwitch&) = delete;
  KernelRingSwitch& operator=(const KernelRingSwitch&) = delete;

  // The switch was on when the share was taken: mounts made now are offered
  // the ring.
  bool On() const { return on_; }

 private:
  KernelRingSwitch(Files files, UniqueFd state, UniqueFd guard, pid_t guardPid, bool on)
      : files_(std::move(files)), state_(std::move(state)), guard_(std::move(guard)), guardPid_(guardPid), on_(on) {}

  Files files_;
  UniqueFd state_;  // holds the share; invalid when the state file could not be used
  UniqueFd guard_;  // the link to the share's guard; invalid without one
  pid_t guardPid_;
  bool on_;
};

}  // namespace zov::platform::filter

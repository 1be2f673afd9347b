// VolumeProtection: which roots of volumes.conf are protected now (their
// deletes and overwrites are kept), and why the others are not, told where
// administrators look.
//
// A root is protected when the engine is connected to the filter host, the
// host's mount is on the root, and the root's bin folders are root's own.
// Otherwise the reason is, in this order: no filter host connected; the
// folder is missing; the host refused it (its own reason, from its report,
// Common/HostVolumeReport.h: a file system it does not cover, ...); the
// host's mount is not there; a bin folder is not root's own.
//
// The reporter tells of a change only: a root that stops being protected is
// an error line in the engine's log and a warning event in the journal, once;
// its return is told the same way; and the status line the service manager
// shows (sd_notify STATUS) says how many volumes are protected and which are
// not, sent whenever it changes.
//
// Threads: CheckVolumeProtection may run on any thread; a reporter belongs
// to the one thread that uses it (the driver configuration worker).
#pragma once

#include <string>
#include <vector>

namespace zov {

struct VolumeProtectionState {
  std::string root;
  bool isProtected = false;
  std::string reason;  // why not; "" when protected
  // Protected roots: folders below the root where nothing is kept (on
  // another file system or btrfs subvolume), as the filter host met them.
  std::vector<std::string> foldersNotKept;
};

// The state of every accepted root of volumes.conf, in file order.
// `hostConnected`: the engine is connected to the filter host's port.
std::vector<VolumeProtectionState> CheckVolumeProtection(bool hostConnected);

// "Protecting 2 of 3 volumes; not protected: /X (reason)", the reasons of
// every root not protected, separated by "; ", then "; not kept: /X/sub, ...
// (on another file system or btrfs subvolume)" for the folders below
// protected roots where nothing is kept; "No volumes configured in
// <volumes.conf>" without any.
std::string ProtectionStatusText(const std::vector<VolumeProtectionState>& states);

class VolumeProtectionReporter {
 public:
  // Tells of every root whose state changed since the last call (on the
  // first call: of every root not protected), and sends the status line
  // when its text changed.
  void Report(const std::vector<VolumeProtectionState>& states);

 private:
  std::string lastStatus_;
};

}  // namespace zov

// DriverEntry: the filter host's start and stop. It stays inert in safe boot,
// sets up the driver-wide state, attaches to every covered root that passes
// the attach rules (a FUSE mount over the root, its raw view bound first),
// and opens the port "\ZOVFltPort" through which the engine configures it.
// It cannot be stopped while the engine is connected.
//
// Threads: DriverEntry and FilterUnloadCallback from the controlling thread;
// the port and the volumes run on threads of their own.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/Status.h"
#include "driver/Callbacks.h"
#include "Common/HostVolumeReport.h"
#include "driver/DriverData.h"
#include "platform/filter/FilterPort.h"
#include "platform/filter/FilterVolume.h"
#include "platform/filter/HostSystem.h"

namespace zov {

// File-system types a covered root may live on: local, with Unix owners.
inline constexpr uint64_t kExt4SuperMagic = 0xEF53;
inline constexpr uint64_t kXfsSuperMagic = 0x58465342;
inline constexpr uint64_t kBtrfsSuperMagic = 0x9123683E;
inline constexpr uint64_t kF2fsSuperMagic = 0xF2F52010;
inline constexpr uint64_t kTmpfsMagic = 0x01021994;

// "ext4", ..., "tmpfs" for the file systems named above, else "type 0x...".
std::string FileSystemTypeName(uint64_t fileSystemType);

// The attach rule on a root's file system: kSuccess, or
// STATUS_FLT_DO_NOT_ATTACH for other file systems (tmpfs only when
// `allowTestFileSystems`) and read-only ones.
inline constexpr NtStatus kStatusFltDoNotAttach = 0xC01C000F;
NtStatus CheckAttachFileSystem(uint64_t fileSystemType, bool readOnly, bool allowTestFileSystems);

// True when the kernel command line in `cmdlineFile` holds "zov.safeboot".
bool IsSafeBoot(const std::string& cmdlineFile);

// How the installed host serves its volumes: "KernelRequestRing" in the
// service's configuration file `configFile` (ZOVFltSvc.conf). "enable" (the
// default) switches the kernel's request ring on while a filter host runs
// and back off when the last one stops; "when-enabled" uses it only when the
// administrator switched it on; "off" never uses it. Case is ignored; any
// other value is the default, logged.
platform::filter::FilterVolume::KernelRing ReadKernelRingSetting(const std::string& configFile);

class ZOVFltDriver {
 public:
  struct Options {
    std::string cmdlineFile = "/proc/cmdline";
    std::vector<std::string> roots;  // empty: the roots of volumes.conf
    std::string portPath;            // empty: platform::FilterPortPath()
    std::string objectIdFloorFile;   // empty: ZOVFlt.objectid in the data folder
    bool allowTestFileSystems = false;
    // Tests: records are noted but not written until the host stops.
    bool holdRecords = false;
    // Started by an engine: requests that may need keeping wait up to this
    // long after the start for the engine's lists (0: no wait).
    std::chrono::milliseconds waitForEngineLists{0};
    // Requests through the kernel's per-CPU request ring where it is offered.
    platform::filter::FilterVolume::KernelRing kernelRing = platform::filter::FilterVolume::KernelRing::kWhenEnabled;
  };

  explicit ZOVFltDriver(Options options);
  ~ZOVFltDriver();

  // Starts the filter. Safe boot: prints "SAFEBOOT: skipping filter =
  // ZOVFlt.sys" and stays inert (no mount, no port). Fails, touching no
  // mount and no port, while another host runs (the lock "ZOVFlt.lock" in the
  // runtime folder is held for the host's life). A root that fails the
  // attach rules is logged and left alone; a dead mount of an earlier host on
  // a root is detached first. With `waitForEngineLists`, the wait for the
  // engine's lists begins before the first root is mounted. Fails when the
  // port cannot be made (then nothing stays mounted).
  Status DriverEntry();

  // Stops the filter: refused (STATUS_FLT_DO_NOT_DETACH) while a client is
  // connected; else closes the port and unmounts every volume.
  NtStatus FilterUnloadCallback();

  // Drops volumes whose mount went away (an administrator's unmount).
  void DropEndedVolumes();

  // Adds to the host's report the folders below covered roots met since the
  // last call where nothing is kept (on another file system or btrfs
  // subvolume), so the engine can tell administrators.
  void ReportFoldersNotKept();

  // Waits until the records of everything kept so far are written.
  void WaitForRecords();

  // Benchmarks: from now on every request's handling is timed;
  // RequestTimes gives the mean handling time of each kind of request timed
  // so far, per volume.
  void MeasureRequests();
  std::string RequestTimes() const;
  // Requests served through the kernel's request ring, all volumes.
  uint64_t RingRequests() const;
  // Requests held now until the engine's lists arrive, all volumes.
  size_t HeldRequests() const;

  DriverData& Data() { return data_; }
  bool Inert() const { return inert_; }
  size_t AttachedVolumeCount() const { return volumes_.size(); }

 private:
  Status InstanceSetup(const std::string& root);
  // Replaces the host's report of what it covers and why not (see
  // Common/HostVolumeReport.h), so the engine can tell administrators.
  void WriteVolumeReport();
  void PortConnect();
  void PortDisconnect();

  Options options_;
  std::unique_ptr<platform::filter::HostLock> hostLock_;
  uint64_t descriptorLimit_ = 0;
  size_t rootCount_ = 0;
  std::vector<HostVolumeState> rootStates_;  // one per root tried, in order
  DriverData data_;
  FilterCallbacks callbacks_{data_};
  std::vector<std::unique_ptr<platform::filter::FilterVolume>> volumes_;
  std::unique_ptr<platform::filter::FilterPort> port_;
  bool inert_ = false;
};

inline constexpr NtStatus kStatusFltDoNotDetach = 0xC01C0010;

}  // namespace zov

// ZOVFlt: the filter host program. Runs as root in the foreground (the
// service manager keeps it running); SIGTERM or SIGINT stops it unless the
// engine is connected. It reports to whoever started it (systemd, or the
// engine) when it is ready, or that it could not start.
//
// It serves its volumes as "KernelRequestRing" in the service's
// configuration says (see ReadKernelRingSetting): by default through the
// kernel's per-CPU FUSE request ring, switched on in the fuse module while a
// filter host runs (logged); never when started with --no-kernel-ring; where
// the ring cannot be had, through the device.
#include <cerrno>
#include <cstring>
#include <string>

#include "driver/DbgPrint.h"
#include "driver/DriverEntry.h"
#include "platform/Places.h"
#include "platform/ServiceControl.h"
#include "platform/filter/HostSystem.h"

int main(int argc, char** argv) {
  using zov::platform::filter::StopSignals;
  using KernelRing = zov::platform::filter::FilterVolume::KernelRing;
  zov::ZOVFltDriver::Options options;
  options.kernelRing = zov::ReadKernelRingSetting(zov::platform::ServiceConfigFile());
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--allow-test-file-systems") == 0) options.allowTestFileSystems = true;
    if (std::strcmp(argv[i], "--no-kernel-ring") == 0) options.kernelRing = KernelRing::kNever;
  }
  // The kernel already applied the caller's umask to every create.
  zov::platform::filter::ClearFileCreationMask();
  // Blocked before any thread starts, so only this thread takes them.
  StopSignals::Block();

  zov::ZOVFltDriver driver(options);
  zov::Status started = driver.DriverEntry();
  if (!started.ok()) {
    zov::DbgPrint("[ZOV]: the filter could not start: %s\n", started.ToString().c_str());
    zov::platform::NotifyStarter("STATUS=The filter could not start: " + started.ToString() + "\nERRNO=" +
                                 std::to_string(EIO));
    return 1;
  }
  // Its folders are mounted and its port is open: the service manager (or
  // the engine that started it) need not guess when it is ready.
  zov::platform::NotifyStarter("READY=1\nSTATUS=Covering " + std::to_string(driver.AttachedVolumeCount()) +
                               " folder(s)");
  while (true) {
    StopSignals::Received received = StopSignals::Wait(1);
    driver.DropEndedVolumes();
    if (received != StopSignals::Received::kStop) continue;
    if (driver.FilterUnloadCallback() == zov::kStatusFltDoNotDetach) {
      zov::DbgPrint("[ZOV]: stop refused while the engine is connected\n");
      continue;
    }
    return 0;
  }
}

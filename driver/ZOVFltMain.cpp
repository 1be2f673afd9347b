// ZOVFlt: the filter host program. Runs as root in the foreground (the
// service manager keeps it running); SIGTERM or SIGINT stops it unless the
// engine is connected. It reports to whoever started it (systemd, or the
// engine) when it is ready, or that it could not start.
//
// Started by the engine (--await-engine, which the engine and the unit
// give), the deletes and changes made as its mounts appear wait until the
// engine has sent the folders to watch, at most kEngineListsWait; started
// by hand, nothing waits for an engine.
//
// It serves its volumes as "KernelRequestRing" in the service's
// configuration says (see ReadKernelRingSetting): by default through the
// kernel's per-CPU FUSE request ring, switched on in the fuse module while a
// filter host runs (logged); never when started with --no-kernel-ring; where
// the ring cannot be had, through the device.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "driver/DbgPrint.h"
#include "driver/DriverEntry.h"
#include "platform/Places.h"
#include "platform/ServiceControl.h"
#include "platform/filter/HostSystem.h"

namespace {

// Long enough for an engine on a busy machine to connect and send its lists
// after the host reported ready; short enough that users are not held long
// by a host whose engine never came.
constexpr std::chrono::seconds kEngineListsWait{20};

}  // namespace

int main(int argc, char** argv) {
  using zov::platform::filter::StopSignals;
  using KernelRing = zov::platform::filter::FilterVolume::KernelRing;
  zov::ZOVFltDriver::Options options;
  options.kernelRing = zov::ReadKernelRingSetting(zov::platform::ServiceConfigFile());
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--allow-test-file-systems") == 0) options.allowTestFileSystems = true;
    if (std::strcmp(argv[i], "--no-kernel-ring") == 0) options.kernelRing = KernelRing::kNever;
    if (std::strcmp(argv[i], "--await-engine") == 0) options.waitForEngineLists = kEngineListsWait;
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
    driver.ReportFoldersNotKept();
    (void)driver.Data().ListsAtStart.Ended();  // says so when the engine's lists never came
    if (received != StopSignals::Received::kStop) continue;
    if (driver.FilterUnloadCallback() == zov::kStatusFltDoNotDetach) {
      zov::DbgPrint("[ZOV]: stop refused while the engine is connected\n");
      continue;
    }
    return 0;
  }
}

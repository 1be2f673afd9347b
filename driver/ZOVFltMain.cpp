// ZOVFlt: the filter host program. Runs as root in the foreground (the
// service manager keeps it running); SIGTERM or SIGINT stops it unless the
// engine is connected.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "driver/DbgPrint.h"
#include "driver/DriverEntry.h"

int main(int argc, char** argv) {
  zov::ZOVFltDriver::Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--allow-test-file-systems") == 0) options.allowTestFileSystems = true;
  }
  // The kernel already applied the caller's umask to every create.
  umask(0);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGHUP);
  signal(SIGPIPE, SIG_IGN);
  // Blocked before any thread starts, so only this thread takes them.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  zov::ZOVFltDriver driver(options);
  zov::Status started = driver.DriverEntry();
  if (!started.ok()) {
    zov::DbgPrint("[ZOV]: the filter could not start: %s\n", started.ToString().c_str());
    return 1;
  }
  while (true) {
    timespec pollInterval{1, 0};
    int signal = sigtimedwait(&stopSignals, nullptr, &pollInterval);
    driver.DropEndedVolumes();
    if (signal != SIGTERM && signal != SIGINT) continue;
    if (driver.FilterUnloadCallback() == zov::kStatusFltDoNotDetach) {
      zov::DbgPrint("[ZOV]: stop refused while the engine is connected\n");
      continue;
    }
    return 0;
  }
}

// CMyService: the service ZOVFltSvc that hosts the keeping engine. It names
// the service and, in ServiceMain, starts the engine, reports that it runs,
// waits for a stop and stops the engine again. It also installs the filter
// host's unit beside its own, since the engine starts the filter host by
// that unit.
//
// Threads: ServiceMain on the program's main thread; OnStop on the signal
// thread, at any moment, also while the engine is still starting.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/service/NTService.h"

namespace zov {

inline constexpr const char* kServiceName = "ZOVFltSvc";
inline constexpr const char* kServiceDisplayName = "Salvora Service";
inline constexpr const char* kFilterHostUnitName = "ZOVFlt";
inline constexpr uint32_t kServiceRunningEvent = 0x40000001;
inline constexpr uint32_t kServiceStoppedEvent = 0x40000003;
inline constexpr const char* kServiceUsage =
    "Usage: ZOVFltSvc [ -install | -uninstall | -start | -stop | -console | -help ]\n"
    "  (none)      run as the service, started by systemd\n"
    "  -console    run the service in this terminal; Ctrl+C stops it\n"
    "  -install    write and enable the units of the service and the filter host\n"
    "  -uninstall  stop, disable and remove them\n"
    "  -start      start the installed service; -stop stops it\n"
    "  -help, -?   show this text\n"
    "Exit codes: 0 done, 1 failed, 2 bad switch, 3 not supported, 4 not root,\n"
    "5 not installed, 6 no service manager; the message names the full status.\n";

// A manual-reset event: once set it stays set, and every wait returns.
class StopEvent {
 public:
  void Set();
  void Wait();
  bool IsSet();

 private:
  std::mutex lock_;
  std::condition_variable set_;
  bool isSet_ = false;
};

class CMyService : public platform::CNTService {
 public:
  CMyService();

  void ServiceMain() override;
  void OnStop() override;
  void OnPause() override { pause_.exchange(1); }
  void OnContinue() override { pause_.exchange(0); }
  void OnUserDefinedRequest(uint32_t /*control*/) override {}
  uint32_t Install(const platform::ServiceCommandLineInfo& info) override;
  uint32_t Uninstall(const platform::ServiceCommandLineInfo& info) override;
  void ShowHelp() override;
  platform::EventMessage EventMessageFor(uint32_t id) const override;

  // The filter host's unit, as -install writes it.
  static platform::UnitDefinition FilterHostUnit();

 protected:
  platform::UnitDefinition ServiceUnit() const override;

 private:
  std::atomic<int32_t> stop_{0};
  std::atomic<int32_t> pause_{0};
  // Made with the object, not in ServiceMain, so a stop that arrives while
  // the engine is still starting is kept and ends the wait at once.
  StopEvent stopEvent_;
};

// The program: reads the command line and carries it out; the exit code.
int ZOVFltSvcMain(int argc, char** argv);

}  // namespace zov

// CFilterPortClient: the engine's end of the link to the filter host. It
// starts the host (FilterLoad), holds the connection to the host's port
// "\ZOVFltPort" (the Unix socket <run>/ZOVFltPort) and sends the
// configuration messages (Common/FilterMessage.h).
//
// Results are HRESULTs as the engine logs them: 0 for success, the host's
// NTSTATUS with 0x10000000 set for a refusal by the host, 0x8007xxxx for a
// system failure (0x80070006 when not connected, 0x800705B4 on a time-out,
// 0x8007006D when the host went away, 0x80070420 when the host was already
// running at a load).
//
// The host can end while the engine runs (a crash, a kill): HostHasGone
// tells it from the connection at once, a send that finds the link broken,
// or that times out, closes it, and the configuration worker then starts the
// host again (LoadDriver) and connects anew.
//
// Threads: one client is used by one thread at a time (the configuration
// thread); LoadDriver/UnloadDriver may run on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Common/FilterMessage.h"
#include "platform/Ids.h"
#include "platform/Status.h"
#include "platform/SafePath.h"

namespace zov {

// A result as the engine logs it (see above). A value of its own, so that
// the compiler flags a call whose result is dropped and a filter host status
// never passes for one without HResultFromNtStatus; it reads as its number
// wherever one is needed.
class [[nodiscard]] HResult {
 public:
  constexpr HResult() = default;
  constexpr HResult(uint32_t value) : value_(value) {}  // NOLINT: the codes are plain numbers
  constexpr operator uint32_t() const { return value_; }  // NOLINT
  constexpr uint32_t value() const { return value_; }

 private:
  uint32_t value_ = 0;
};

inline constexpr HResult kHResultOk = 0;
inline constexpr HResult kHResultServiceAlreadyRunning = 0x80070420;

inline HResult HResultFromWin32(uint32_t code) { return code == 0 ? 0 : (0x80070000u | (code & 0xFFFFu)); }
inline HResult HResultFromNtStatus(uint32_t status) { return status == 0 ? 0 : (status | 0x10000000u); }
inline bool HResultFailed(HResult result) { return (result & 0x80000000u) != 0; }

class CFilterPortClient {
 public:
  struct Options {
    std::string portPath;       // "" = the system's port path
    std::string programFolder;  // "" = the program folder (where ZOVFlt lies)
    bool useSystemd;            // start the host's unit rather than the program
    std::chrono::milliseconds sendTimeout{10000};
    // Mounting many folders can take a while; the wait ends when the host
    // reports.
    std::chrono::milliseconds startTimeout{90000};
    Options();  // systemd when it is the init system
  };

  CFilterPortClient();
  explicit CFilterPortClient(Options options);
  // Closes the connection when there is one.
  ~CFilterPortClient();

  CFilterPortClient(const CFilterPortClient&) = delete;
  CFilterPortClient& operator=(const CFilterPortClient&) = delete;

  // Starts the filter host: its unit "ZOVFlt.service" where systemd runs the
  // machine, otherwise the program "ZOVFlt" from the program folder; then
  // waits (bounded by the start time-out) until the host reports that it is
  // ready: its unit becomes active, or the program reports on a notification
  // socket of this start's own. 0x80070420 when a host already serves the
  // port (or its unit is active); such a host becomes this client's own
  // when it was started for an engine (see OwnsHost). 0x80070005 for a
  // caller that is not root; 0x8007041D when the host did not report in
  // time or failed to start.
  HResult LoadDriver();
  // As LoadDriver, but the wait for the port also ends (0x8007041D) as soon
  // as `keepWaiting` answers false, so a stopping engine is not held.
  HResult LoadDriver(const std::function<bool()>& keepWaiting);

  // Stops the filter host (its unit, or SIGTERM to the process serving the
  // port; the host refuses while a client is connected). 0x80070002 when no
  // host runs.
  HResult UnloadDriver();

  // True once a LoadDriver of this client started a host, or found running
  // one that was started for an engine (with --await-engine, as the engine
  // and the host's unit start it): left by an earlier engine that was
  // killed before it could stop it, it keeps nothing without an engine. The
  // host that this client's owner should stop at its end; a host started by
  // hand is not.
  bool OwnsHost() const { return ownsHost_; }

  // Connects to the port: the socket must be served by root, and the host's
  // admission status must be 0. Closes an earlier connection first.
  HResult Connect();

  // Connects when not connected; 0 when connected already.
  HResult Reconnect();

  // Sends one message and returns the host's answer.
  HResult SendCommand(PortCommand command, uint64_t value, const std::u16string* text);

  bool IsConnected() const { return port_.valid(); }
  // True when connected and the host has closed its end of the connection
  // (it ended or died); the connection is then of no further use.
  bool HostHasGone() const;
  void Disconnect() { port_.reset(); }
  const std::string& DriverName() const { return driverName_; }

 private:
  // The process of the host that admits clients (or refuses one more) on
  // the port; nullopt when none does.
  std::optional<platform::ProcessId> PortHost() const;
  bool PortAnswers() const { return PortHost().has_value(); }
  // LoadDriver once no host answers on the port: starts one and waits.
  HResult StartHost(const std::function<bool()>& keepWaiting);

  Options options_;
  std::string driverName_ = "ZOVFlt";
  platform::UniqueFd port_;
  bool ownsHost_ = false;
};

}  // namespace zov

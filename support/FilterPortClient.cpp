// CFilterPortClient: starting the host, admission, framed sends with
// time-outs, and dropping a broken link so that the next pass reconnects.
#include "support/FilterPortClient.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "platform/Places.h"
#include "platform/Random.h"
#include "platform/ServiceControl.h"
#include "platform/UnixSocket.h"

namespace zov {

namespace {

constexpr std::chrono::milliseconds kStartPoll{100};

// The host's option for a start by an engine.
constexpr const char kAwaitEngineOption[] = "--await-engine";

uint32_t ReadLittleEndian32(std::string_view bytes) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return value;
}

std::string LittleEndian32(uint32_t value) {
  std::string bytes(4, '\0');
  for (size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

// A notification socket path of one start's own: two starts at once (the
// engine starting its host again while a tool asks for it too) each hear
// only the host they started, and neither replaces or removes the other's
// socket.
std::string OwnNotificationSocketPath(const std::string& driverName) {
  uint64_t unique = 0;
  (void)platform::FillRandomBytes(&unique, sizeof unique);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(unique));
  return platform::RuntimeFolder() + "/" + driverName + "." + hex + ".notify";
}

// True when the host process `host` was started for an engine: with the
// option that makes it hold changes until the engine's lists arrive, which
// the engine and the host's unit give and a start by hand does not.
bool StartedForAnEngine(platform::ProcessId host) {
  Result<std::vector<std::string>> arguments = platform::ProcessArguments(host);
  if (!arguments.ok()) return false;  // gone meanwhile: nothing left to stop
  return std::find(arguments->begin(), arguments->end(), kAwaitEngineOption) != arguments->end();
}

}  // namespace

CFilterPortClient::Options::Options() : useSystemd(platform::SystemdIsInit()) {}

CFilterPortClient::CFilterPortClient() : CFilterPortClient(Options()) {}

CFilterPortClient::CFilterPortClient(Options options) : options_(std::move(options)) {
  if (options_.portPath.empty()) options_.portPath = platform::FilterPortPath();
  if (options_.programFolder.empty()) options_.programFolder = platform::ProgramFolder();
}

CFilterPortClient::~CFilterPortClient() = default;

std::optional<platform::ProcessId> CFilterPortClient::PortHost() const {
  Result<platform::UniqueFd> probe = platform::ConnectUnixSocket(options_.portPath, options_.sendTimeout);
  if (!probe.ok()) return std::nullopt;
  Result<platform::PeerCredentials> peer = platform::SocketPeerCredentials(probe->get());
  if (!peer.ok() || peer->uid != 0) return std::nullopt;
  if (!platform::ReceiveBytes(probe->get(), 4).ok()) return std::nullopt;
  return peer->pid;
}

HResult CFilterPortClient::LoadDriver() {
  return LoadDriver([] { return true; });
}

HResult CFilterPortClient::LoadDriver(const std::function<bool()>& keepWaiting) {
  if (!platform::ProcessIsPrivileged()) return HResultFromWin32(win32::kAccessDenied);
  if (IsConnected()) return kHResultServiceAlreadyRunning;
  if (const std::optional<platform::ProcessId> running = PortHost()) {
    if (StartedForAnEngine(*running)) ownsHost_ = true;
    return kHResultServiceAlreadyRunning;
  }
  const HResult loaded = StartHost(keepWaiting);
  if (loaded == kHResultOk) ownsHost_ = true;
  return loaded;
}

HResult CFilterPortClient::StartHost(const std::function<bool()>& keepWaiting) {
  const auto deadline = std::chrono::steady_clock::now() + options_.startTimeout;
  if (options_.useSystemd) {
    // The unit is of the type that reports readiness: it stays "activating"
    // until the host has mounted its folders and opened its port.
    const std::string unit = driverName_ + ".service";
    Result<bool> active = platform::SystemdUnitActive(unit);
    if (active.ok() && *active) {
      // Only an engine starts the unit, and always for an engine.
      ownsHost_ = true;
      return kHResultServiceAlreadyRunning;
    }
    Status started = platform::StartSystemdUnit(unit);
    if (!started.ok()) return HResultFromWin32(started.code());
    while (keepWaiting() && std::chrono::steady_clock::now() < deadline) {
      Result<std::string> state = platform::SystemdUnitState(unit);
      if (state.ok() && *state == "active") return kHResultOk;
      if (state.ok() && (*state == "failed" || *state == "inactive")) {
        return HResultFromWin32(win32::kServiceRequestTimeout);
      }
      std::this_thread::sleep_for(kStartPoll);
    }
    return HResultFromWin32(win32::kServiceRequestTimeout);
  }
  // Started directly, the host reports its readiness (or its failure) on a
  // notification socket of the engine's, as it would to systemd.
  Result<platform::ReadinessSocket> readiness =
      platform::ReadinessSocket::Create(OwnNotificationSocketPath(driverName_));
  std::vector<std::string> environment;
  if (readiness.ok()) environment.push_back(readiness->EnvironmentEntry());
  platform::ProcessId host = 0;
  Status started =
      platform::SpawnDaemon(options_.programFolder + "/" + driverName_, {kAwaitEngineOption}, environment, &host);
  if (!started.ok()) return HResultFromWin32(started.code());
  // A report that the host could not start, or its end, ends the wait at
  // once; the port answering counts as ready too (a report can be lost).
  while (!PortAnswers()) {
    if (!platform::ProcessExists(host)) return HResultFromWin32(win32::kServiceRequestTimeout);
    if (readiness.ok()) {
      Status ready = readiness->WaitForReady(kStartPoll, keepWaiting);
      if (ready.ok()) return kHResultOk;
      if (ready.code() != win32::kServiceRequestTimeout) return HResultFromWin32(ready.code());
    }
    if (std::chrono::steady_clock::now() > deadline || !keepWaiting()) {
      return HResultFromWin32(win32::kServiceRequestTimeout);
    }
    if (!readiness.ok()) std::this_thread::sleep_for(kStartPoll);
  }
  return kHResultOk;
}

HResult CFilterPortClient::UnloadDriver() {
  if (!platform::ProcessIsPrivileged()) return HResultFromWin32(win32::kAccessDenied);
  if (options_.useSystemd) return HResultFromWin32(platform::StopSystemdUnit(driverName_ + ".service").code());
  platform::ProcessId host = 0;
  {
    Result<platform::UniqueFd> probe = platform::ConnectUnixSocket(options_.portPath, options_.sendTimeout);
    if (!probe.ok()) return HResultFromWin32(win32::kFileNotFound);
    Result<platform::PeerCredentials> peer = platform::SocketPeerCredentials(probe->get());
    if (!peer.ok() || peer->uid != 0) return HResultFromWin32(win32::kAccessDenied);
    host = peer->pid;
  }  // the probe is closed: the host refuses to stop while any client is connected
  // The host may not have seen the last client go yet and refuse once:
  // ask again until it has gone or the time is up.
  const auto deadline = std::chrono::steady_clock::now() + options_.startTimeout;
  do {
    Status asked = platform::AskProcessToStop(host);
    if (!asked.ok()) return asked.code() == win32::kFileNotFound ? kHResultOk : HResultFromWin32(asked.code());
    std::this_thread::sleep_for(5 * kStartPoll);
    if (!platform::ProcessExists(host)) return kHResultOk;
  } while (std::chrono::steady_clock::now() < deadline);
  return HResultFromWin32(win32::kServiceRequestTimeout);
}

HResult CFilterPortClient::Connect() {
  port_.reset();
  Result<platform::UniqueFd> connection = platform::ConnectUnixSocket(options_.portPath, options_.sendTimeout);
  if (!connection.ok()) return HResultFromWin32(connection.status().code());
  // Only a port served by root is the filter host: a socket left by anyone
  // else at that path is never sent the configuration.
  Result<platform::PeerCredentials> peer = platform::SocketPeerCredentials(connection->get());
  if (!peer.ok() || peer->uid != 0) return HResultFromWin32(win32::kAccessDenied);
  Result<std::string> admission = platform::ReceiveBytes(connection->get(), 4);
  if (!admission.ok()) return HResultFromWin32(admission.status().code());
  const uint32_t status = ReadLittleEndian32(*admission);
  if (status != 0) return HResultFromNtStatus(status);
  port_ = std::move(*connection);
  return kHResultOk;
}

bool CFilterPortClient::HostHasGone() const { return IsConnected() && platform::PeerHasClosed(port_.get()); }

HResult CFilterPortClient::Reconnect() { return IsConnected() ? kHResultOk : Connect(); }

HResult CFilterPortClient::SendCommand(PortCommand command, uint64_t value, const std::u16string* text) {
  if (!IsConnected()) return HResultFromWin32(win32::kInvalidHandle);
  const std::string message = BuildFilterMessage(command, value, text);
  Status sent = platform::SendAllBytes(port_.get(), LittleEndian32(static_cast<uint32_t>(message.size())) + message);
  Result<std::string> reply = sent.ok() ? platform::ReceiveBytes(port_.get(), 4) : Result<std::string>(sent);
  if (!reply.ok()) {
    // A link that failed or timed out part-way cannot be trusted to be in
    // step again: drop it; the next pass connects afresh.
    port_.reset();
    return HResultFromWin32(reply.status().code());
  }
  return HResultFromNtStatus(ReadLittleEndian32(*reply));
}

}  // namespace zov

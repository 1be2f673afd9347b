/*
 * Builds and runs the engine's RPC service. AddInterface collects interface specs, and Start
 * registers them with a fresh RpcServerRuntime, wrapping each handler so that unexpected
 * exceptions are logged with the procedure name and the caller. Start listens on the local socket
 * first. Only when a keytab is configured does it also listen on TCP through a GSS authenticator,
 * and it then starts the runtime. Remote settings come from SetRemoteSettings when given, and
 * otherwise from the service configuration file, read again at each Start.
 */
#include "support/RpcServer.h"

#include <exception>

#include "Common/KeyValueFile.h"
#include "Common/RpcInterfaces.h"
#include "Utils/LogData.h"
#include "platform/Places.h"
#include "platform/rpc/RpcGss.h"
#include "platform/rpc/RpcSockets.h"

namespace zov {

RpcRemoteSettings ReadRpcRemoteSettings() {
  RpcRemoteSettings settings;
  // A missing key reads as an empty text, and an empty keytab later means no TCP listener is
  // opened.
  const std::string config = platform::ServiceConfigFile();
  settings.keytab = ReadKeyValue(config, "RpcKeytab").value_or("");
  settings.servicePrincipal = ReadKeyValue(config, "RpcServicePrincipal").value_or("");
  return settings;
}

namespace {

using platform::rpc::CallContext;
using platform::rpc::MessageReader;
using platform::rpc::MessageWriter;

// The name of `procedure` of `interface`, for the log.
std::string ProcedureName(const platform::rpc::InterfaceId& interface, uint32_t procedure) {
  const auto named = [&](const char* const* names, uint32_t count) -> std::string {
    // An index past the table gives only the number, so it never reads beyond the names array. For
    // example, procedure 7 of a five-name table logs "procedure 7".
    return procedure < count ? names[procedure] : "procedure " + std::to_string(procedure);
  };
  if (interface == kBinQueryInterface) return named(binquery::kNames, binquery::kProcedureCount);
  if (interface == kBinFileTransferInterface) {
    return named(binfiletransfer::kNames, binfiletransfer::kProcedureCount);
  }
  if (interface == kBinRestoreInterface) {
    return named(binrestore::kNames, binrestore::kProcedureCount);
  }
  // An interface other than the three known ones is logged by number alone.
  return "procedure " + std::to_string(procedure);
}

void LogFailedCall(const CallContext& call, uint32_t procedure, const char* what) {
  const std::string name = ProcedureName(call.interface, procedure);
  if (call.remote) {
    ZOV_LOG_ERROR("RPC: %s failed for remote caller %s (uid %u): %s", name.c_str(),
                  call.principal.c_str(), call.caller.uid(), what);
  } else {
    ZOV_LOG_ERROR("RPC: %s failed for local caller uid %u: %s", name.c_str(), call.caller.uid(),
                  what);
  }
}

// `handler`, with every failure that is not a code the procedure raised on
// purpose logged with the procedure and its caller; the runtime then answers
// it as before (14 for a shortage of memory, 1359 for anything else).
platform::rpc::ProcedureHandler LoggingFailures(platform::rpc::ProcedureHandler handler) {
  return [handler = std::move(handler)](CallContext& call, uint32_t procedure, MessageReader& in,
                                        MessageWriter& out) -> uint32_t {
    try {
      return handler(call, procedure, in, out);
    } catch (const platform::rpc::RpcFault&) {
      throw;
    } catch (const std::exception& failure) {
      LogFailedCall(call, procedure, failure.what());
      // Rethrown unchanged, so the runtime still chooses the status answered.
      throw;
    } catch (...) {
      LogFailedCall(call, procedure, "an unknown exception");
      throw;
    }
  };
}

}  // namespace

CRpcServer::CRpcServer() = default;

CRpcServer::~CRpcServer() { Stop(); }

void CRpcServer::AddInterface(RpcInterfaceSpec spec) { interfaces_.push_back(std::move(spec)); }

void CRpcServer::AddEngineInterfaces() {
  AddInterface(BinFileTransferInterfaceSpec());
  AddInterface(BinQueryInterfaceSpec());
  AddInterface(BinRestoreInterfaceSpec());
}

uint32_t CRpcServer::Start() {
  // A Start while listening does nothing and reports success. Otherwise runtime_ is replaced, so a
  // stopped server gets a new runtime and registers every interface again.
  if (IsListening()) return 0;
  runtime_ = std::make_unique<platform::rpc::RpcServerRuntime>();
  for (const RpcInterfaceSpec& spec : interfaces_) {
    // Interfaces appended after this loop are not served until a later Start builds a new runtime.
    runtime_->RegisterInterface(spec.id, spec.procedureCount, LoggingFailures(spec.handler));
  }
  const std::string socketPath = socketPath_.empty() ? platform::RpcSocketPath() : socketPath_;
  // A local socket failure returns before the runtime starts, so nothing is served.
  if (Status local = runtime_->ListenLocal(socketPath); !local.ok()) {
    ZOV_LOG_ERROR("RPC: cannot listen on %s: %s", socketPath.c_str(), local.ToString().c_str());
    return local.code();
  }
  uint32_t firstFailure = 0;
  // Settings given through SetRemoteSettings take priority over the configuration file.
  const RpcRemoteSettings remote = remote_ ? *remote_ : ReadRpcRemoteSettings();
  if (!remote.keytab.empty()) {
    const std::string principal = remote.servicePrincipal.empty()
                                      ? "ldap/" + platform::rpc::LocalHostName()
                                      : remote.servicePrincipal;
    Result<std::shared_ptr<platform::rpc::RemoteAuthenticator>> authenticator =
        platform::rpc::MakeGssAuthenticator(remote.keytab, principal);
    // A failure to build the authenticator and a failure to listen on TCP are handled alike:
    // logged and remembered as firstFailure, while the local socket stays served.
    Status listening = authenticator.ok() ? runtime_->ListenTcp(remote.port, *authenticator)
                                          : authenticator.status();
    if (!listening.ok()) {
      ZOV_LOG_ERROR("RPC: remote calls are off: %s", listening.ToString().c_str());
      firstFailure = listening.code();
    }
  }
  // A failure of the runtime's own start is returned in place of any remote failure.
  if (Status started = runtime_->Start(); !started.ok()) {
    ZOV_LOG_ERROR("RPC: cannot start: %s", started.ToString().c_str());
    return started.code();
  }
  return firstFailure;
}

void CRpcServer::Stop() {
  // Before the first Start, runtime_ is null and nothing happens.
  if (runtime_) runtime_->Stop();
}

}  // namespace zov

#include "support/RpcServer.h"

#include "Common/KeyValueFile.h"
#include "Utils/LogData.h"
#include "platform/Places.h"
#include "platform/rpc/RpcGss.h"
#include "platform/rpc/RpcSockets.h"

namespace zov {

RpcRemoteSettings ReadRpcRemoteSettings() {
  RpcRemoteSettings settings;
  const std::string config = platform::ServiceConfigFile();
  settings.keytab = ReadKeyValue(config, "RpcKeytab").value_or("");
  settings.servicePrincipal = ReadKeyValue(config, "RpcServicePrincipal").value_or("");
  return settings;
}

CRpcServer::CRpcServer() = default;

CRpcServer::~CRpcServer() { Stop(); }

void CRpcServer::AddInterface(RpcInterfaceSpec spec) { interfaces_.push_back(std::move(spec)); }

void CRpcServer::AddEngineInterfaces() {
  AddInterface(BinFileTransferInterfaceSpec());
  AddInterface(BinQueryInterfaceSpec());
  AddInterface(BinRestoreInterfaceSpec());
}

uint32_t CRpcServer::Start() {
  if (IsListening()) return 0;
  runtime_ = std::make_unique<platform::rpc::RpcServerRuntime>();
  for (const RpcInterfaceSpec& spec : interfaces_) {
    runtime_->RegisterInterface(spec.id, spec.procedureCount, spec.handler);
  }
  const std::string socketPath = socketPath_.empty() ? platform::RpcSocketPath() : socketPath_;
  if (Status local = runtime_->ListenLocal(socketPath); !local.ok()) {
    ZOV_LOG_ERROR("RPC: cannot listen on %s: %s", socketPath.c_str(), local.ToString().c_str());
    return local.code();
  }
  uint32_t firstFailure = 0;
  const RpcRemoteSettings remote = remote_ ? *remote_ : ReadRpcRemoteSettings();
  if (!remote.keytab.empty()) {
    const std::string principal = remote.servicePrincipal.empty()
                                      ? "ldap/" + platform::rpc::LocalHostName()
                                      : remote.servicePrincipal;
    Result<std::shared_ptr<platform::rpc::RemoteAuthenticator>> authenticator =
        platform::rpc::MakeGssAuthenticator(remote.keytab, principal);
    Status listening = authenticator.ok() ? runtime_->ListenTcp(remote.port, *authenticator)
                                          : authenticator.status();
    if (!listening.ok()) {
      ZOV_LOG_ERROR("RPC: remote calls are off: %s", listening.ToString().c_str());
      firstFailure = listening.code();
    }
  }
  if (Status started = runtime_->Start(); !started.ok()) {
    ZOV_LOG_ERROR("RPC: cannot start: %s", started.ToString().c_str());
    return started.code();
  }
  return firstFailure;
}

void CRpcServer::Stop() {
  if (runtime_) runtime_->Stop();
}

}  // namespace zov

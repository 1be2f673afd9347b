// CRpcServer: the engine's RPC service. It serves the three interfaces on
// the local socket (platform::RpcSocketPath(), always) and, where a keytab is
// configured, on TCP port 32801 for remote callers authenticated by
// Kerberos, every message sealed.
//
// Remote calls are configured in the service configuration file
// (ZOVFltSvc.conf, key=value):
//   RpcKeytab=<path of the keytab holding the service principal's keys>
//   RpcServicePrincipal=<principal; default "ldap/<host name>">
// Without RpcKeytab no TCP port is opened.
//
// Life: configured (constructed, interfaces added) -> listening (Start
// succeeded) -> stopped (Stop). Start and Stop are called from one thread
// (the process object's); the calls themselves run on the runtime's threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/rpc/RpcServerRuntime.h"
#include "support/RpcProcedures.h"

namespace zov {

// Where and how remote calls are served.
struct RpcRemoteSettings {
  std::string keytab;            // "" : no remote calls
  std::string servicePrincipal;  // "" : "ldap/<host name>"
  uint16_t port = 32801;         // 0 : any free port (tests)
};

// The remote settings in the service configuration file.
RpcRemoteSettings ReadRpcRemoteSettings();

class CRpcServer {
 public:
  CRpcServer();
  // Stop.
  ~CRpcServer();
  CRpcServer(const CRpcServer&) = delete;
  CRpcServer& operator=(const CRpcServer&) = delete;

  // Appends an interface to the list registered at Start.
  void AddInterface(RpcInterfaceSpec spec);
  // Appends the engine's three interfaces: BinFileTransfer, BinQuery,
  // BinRestore.
  void AddEngineInterfaces();

  // Test hooks: another socket path, and remote settings given instead of
  // read from the configuration file.
  void SetLocalSocketPath(std::string path) { socketPath_ = std::move(path); }
  void SetRemoteSettings(RpcRemoteSettings settings) { remote_ = std::move(settings); }

  // Registers the interfaces and starts listening. Returns 0, or the first
  // failing status: the local socket's (nothing is served then), or the
  // remote listener's (the local socket is served all the same). Logged.
  uint32_t Start();

  // Stops listening, lets the calls in progress finish, ends every
  // connection and waits for every thread of the service. Returns at once
  // when the server is not listening; a second Stop does nothing.
  void Stop();

  bool IsListening() const { return runtime_ && runtime_->running(); }
  // The TCP port served, 0 when remote calls are off.
  uint16_t TcpPort() const { return runtime_ ? runtime_->TcpPort() : 0; }

  const std::string& ProtocolSequence() const { return protocolSequence_; }
  const std::string& Endpoint() const { return endpoint_; }

 private:
  std::string protocolSequence_ = "ncacn_ip_tcp";
  std::string endpoint_ = "32801";
  uint32_t minimumCallThreads_ = 1;
  uint32_t maximumConcurrentCalls_ = 1234;
  std::vector<RpcInterfaceSpec> interfaces_;
  std::string socketPath_;
  std::optional<RpcRemoteSettings> remote_;
  std::unique_ptr<platform::rpc::RpcServerRuntime> runtime_;
};

}  // namespace zov

// CRpcBinding: the client's binding to the engine's RPC service on this
// machine or on a remote one.
//
// "localhost" (in any case) or an empty address is the local service, reached over its
// Unix socket (the kernel names the caller to the service). Any other address
// is a remote service on TCP (endpoint "32801"), reached with the caller's
// Kerberos credentials, the service proving its name "ldap/<address>" (the
// address in lower case: host names ignore case, Kerberos names do not),
// every message sealed. The user changes that name in the setting
// RpcServicePrincipal of $XDG_CONFIG_HOME/Zovrine/SLV/rpc.conf (key=value;
// "{host}" in it stands for the address in lower case, the rest is kept as
// written), a program with SetServicePrincipal (kept as given).
//
// The connection is made by Bind, or by the first call; a binding whose
// connection broke connects again at its next call (a context handle of the
// broken connection is gone with it).
//
// A remote connect must end within 10 s. Once connected, a reply that stays
// silent longer than the call time-out (2 minutes unless set) ends the call
// with 1726, and TCP keepalive ends a call to a server that died within
// about a minute. A CallCancel set on the binding ends its connect or call
// in flight from another thread (1818).
//
// A binding belongs to one thread at a time; bindings are not shared.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/rpc/RpcCallCancel.h"
#include "platform/rpc/RpcClientRuntime.h"
#include "platform/rpc/RpcMessage.h"

namespace zov {

class CRpcBinding {
 public:
  // Packet privacy and Negotiate: what every binding asks for.
  static constexpr uint32_t kAuthenticationLevel = 6;
  static constexpr uint32_t kAuthenticationService = 9;
  // How long a reply may stay silent unless SetCallTimeout says otherwise.
  static constexpr std::chrono::milliseconds kDefaultCallTimeout{120000};

  CRpcBinding();
  ~CRpcBinding();
  CRpcBinding(const CRpcBinding&) = delete;
  CRpcBinding& operator=(const CRpcBinding&) = delete;

  // The machine whose service is asked; empty keeps "localhost".
  void SetNetworkAddress(std::string_view address);
  // The TCP endpoint (port number text) of a remote service.
  void SetEndpoint(std::string endpoint) { endpoint_ = std::move(endpoint); }
  // The principal a remote service must prove; "" restores "ldap/<address>".
  void SetServicePrincipal(std::string principal) { servicePrincipal_ = std::move(principal); }
  // The longest silence of a reply once connected; zero waits for ever.
  void SetCallTimeout(std::chrono::milliseconds timeout) { callTimeout_ = timeout; }
  // The cancel that may end this binding's calls from another thread (not
  // owned; null for none). Set before the first call.
  void SetCancel(platform::rpc::CallCancel* cancel) { cancel_ = cancel; }
  // Adds an interface the binding is used for.
  void AddInterface(const platform::rpc::InterfaceId& interface) {
    interfaces_.push_back(interface);
  }

  const std::string& NetworkAddress() const { return networkAddress_; }
  bool IsLocal() const;
  // The principal a remote service must prove.
  std::string ServicePrincipal() const;

  // Connects. 0, or the RPC status of the failure (1722 when nothing
  // answers, 5 when authentication is refused, ...).
  uint32_t Bind();

  // Makes one call (binding first when needed): the reply's status, with
  // the out parameters in `outs` when it is 0. Never throws.
  uint32_t Call(const platform::rpc::InterfaceId& interface, uint32_t procedure,
                const platform::rpc::MessageWriter& params, std::vector<uint8_t>& outs);

 private:
  std::string protocolSequence_ = "ncacn_ip_tcp";
  std::string endpoint_ = "32801";
  std::string networkAddress_ = "localhost";
  uint32_t authenticationLevel_ = kAuthenticationLevel;
  uint32_t authenticationService_ = kAuthenticationService;
  std::vector<platform::rpc::InterfaceId> interfaces_;
  std::string servicePrincipal_;
  std::chrono::milliseconds callTimeout_ = kDefaultCallTimeout;
  platform::rpc::CallCancel* cancel_ = nullptr;
  std::unique_ptr<platform::rpc::RpcClientConnection> connection_;
};

}  // namespace zov

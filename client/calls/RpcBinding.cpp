/*
 * Implements the binding. Call reuses the connection it holds, or drops a missing or broken one
 * and connects again through Bind before sending. Bind uses the local socket for an empty or
 * "localhost" address. Otherwise it parses the endpoint as a port and connects over TCP with a GSS
 * handshake for ServicePrincipal, bounded by the connect time-out and the binding's cancel. Both
 * turn allocation failures and other exceptions into RPC statuses, so neither throws.
 */
#include "client/calls/RpcBinding.h"

#include <charconv>
#include <chrono>
#include <new>

#include "Common/KeyValueFile.h"
#include "platform/Places.h"
#include "platform/Text.h"
#include "platform/rpc/RpcGss.h"

namespace zov {

namespace {

// How long a remote connect may take (the cancel time-out of a binding).
constexpr std::chrono::seconds kConnectTimeout(10);

}  // namespace

CRpcBinding::CRpcBinding() = default;
CRpcBinding::~CRpcBinding() = default;

void CRpcBinding::SetNetworkAddress(std::string_view address) {
  // An empty address keeps the current one, "localhost" unless set earlier.
  if (!address.empty()) networkAddress_ = std::string(address);
}

bool CRpcBinding::IsLocal() const {
  // Host names ignore case: "LOCALHOST" is this machine too.
  return networkAddress_.empty() || platform::EqualIgnoringAsciiCase(networkAddress_, "localhost");
}

std::string CRpcBinding::ServicePrincipal() const {
  // A principal given through SetServicePrincipal wins over the config file and the default.
  if (!servicePrincipal_.empty()) return servicePrincipal_;
  // Host names ignore case and Kerberos names do not: the service's name is
  // made from the host name in lower case, however the user typed it.
  const std::string host = platform::AsciiLower(networkAddress_);
  std::string principal =
      ReadKeyValue(platform::UserConfigFolder() + "/SLV/rpc.conf", "RpcServicePrincipal")
          .value_or("");
  if (principal.empty()) return "ldap/" + host;
  // Every "{host}" is replaced (6 is its length); e.g. "host/{host}@REALM" with address "Srv1"
  // gives "host/srv1@REALM".
  for (size_t at; (at = principal.find("{host}")) != std::string::npos;) {
    principal.replace(at, 6, host);
  }
  return principal;
}

uint32_t CRpcBinding::Bind() {
  try {
    Result<std::unique_ptr<platform::rpc::RpcClientConnection>> connected =
        Status::Error(platform::rpc::kStatusServerUnavailable, "not connected");
    if (IsLocal()) {
      connected =
          platform::rpc::RpcClientConnection::ConnectLocal(platform::RpcSocketPath(), cancel_);
    } else {
      uint16_t port = 0;
      const auto parsed =
          std::from_chars(endpoint_.data(), endpoint_.data() + endpoint_.size(), port);
      // A non-numeric, out-of-range or zero endpoint, e.g. "abc" or "0", fails as unavailable
      // without connecting.
      if (parsed.ec != std::errc() || port == 0) return platform::rpc::kStatusServerUnavailable;
      std::unique_ptr<platform::rpc::RemoteHandshake> handshake =
          platform::rpc::MakeGssHandshake(ServicePrincipal());
      connected = platform::rpc::RpcClientConnection::ConnectRemote(
          networkAddress_, port, *handshake, kConnectTimeout, cancel_);
    }
    if (!connected.ok()) return connected.status().code();
    connection_ = std::move(connected).value();
    // The time-out is applied only here, so a SetCallTimeout made after connecting takes effect at
    // the next reconnect.
    connection_->SetCallTimeout(callTimeout_);
    return 0;
  } catch (const std::bad_alloc&) {
    return platform::rpc::kStatusOutOfMemory;
  } catch (...) {
    return platform::rpc::kStatusCallFailed;
  }
}

uint32_t CRpcBinding::Call(const platform::rpc::InterfaceId& interface, uint32_t procedure,
                           const platform::rpc::MessageWriter& params,
                           std::vector<uint8_t>& outs) {
  // Emptied first so that a failing call never leaves an earlier reply in outs.
  outs.clear();
  try {
    if (!connection_ || connection_->broken()) {
      connection_.reset();
      if (const uint32_t bound = Bind(); bound != 0) return bound;
    }
    return connection_->Call(interface, procedure, params.bytes(), outs);
  } catch (const std::bad_alloc&) {
    return platform::rpc::kStatusOutOfMemory;
  } catch (...) {
    return platform::rpc::kStatusCallFailed;
  }
}

}  // namespace zov

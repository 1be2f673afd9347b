// Remote authentication: Kerberos through GSS-API, negotiated with SPNEGO
// limited to the Kerberos mechanism (no weaker mechanism can be chosen).
//
// Handshake, on a fresh TCP connection: the client sends its context tokens
// as frames; the server answers each with a frame holding a u32 state (0
// complete, 1 continue, 5 refused) and its reply token. Both frames stay
// below 64 KiB. The client asks for mutual authentication, confidentiality,
// integrity, replay and sequence detection, and refuses a service that does
// not prove its name; the server refuses a context without confidentiality
// and integrity (the "weak authentication" of a caller below packet
// privacy). Afterwards every frame either way is sealed (gss_wrap with
// confidentiality); a message that fails to unseal, or arrives replayed or
// out of order, ends the connection.
//
// The remote caller is the local account that its principal maps to
// (the Kerberos auth_to_local rules), with that account's groups; a
// principal without a local account is refused. A remote caller never holds
// the backup right.
//
// The authenticator may be shared by every connection thread; a handshake
// object belongs to one call of one thread.
#pragma once

#include <memory>
#include <string>

#include "platform/Status.h"
#include "platform/rpc/RpcClientRuntime.h"
#include "platform/rpc/RpcServerRuntime.h"

namespace zov::platform::rpc {

// The server side, accepting with the keys of `servicePrincipal`
// ("ldap/host" or "ldap/host@REALM") in the keytab at `keytabPath`. Fails
// with 1825 when the keytab holds no key for the principal.
Result<std::shared_ptr<RemoteAuthenticator>> MakeGssAuthenticator(
    const std::string& keytabPath, const std::string& servicePrincipal);

// The client side: the caller's own Kerberos credentials (its credential
// cache), for the service `servicePrincipal`. 1825 when the caller has no
// usable credentials; 5 when the service refuses or cannot prove its name;
// 1722 when no answer comes (the receive time-out passed, the connection
// closed or broke).
std::unique_ptr<RemoteHandshake> MakeGssHandshake(const std::string& servicePrincipal);

}  // namespace zov::platform::rpc

/*
 * Kerberos authentication through GSS-API, negotiated under SPNEGO with Kerberos as its only
 * mechanism, for both ends of a remote channel. The client's GssHandshake sends raw context
 * tokens. The server's GssAuthenticator answers each one with a frame made of a u32 state
 * (complete, continue or refused) followed by its own token, for at most eight rounds on each
 * side. When both ends finish, the context moves into a GssSeal set on the channel, which wraps
 * and unwraps every later body. The RAII wrappers release names, credentials and buffers on every
 * return path, and the server maps the authenticated principal to a local account and its groups.
 */
#include "platform/rpc/RpcGss.h"

#include <grp.h>
#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>
#include <pwd.h>

#include <mutex>
#include <vector>

namespace zov::platform::rpc {

namespace {

// The state word that leads each server answer.
constexpr uint32_t kStateComplete = 0;
constexpr uint32_t kStateContinue = 1;
// A refusal carries the access-denied status itself as its state.
constexpr uint32_t kStateRefused = kStatusAccessDenied;

gss_OID_desc kSpnegoOid = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};

// The mechanism sets GSS-API takes: SPNEGO to acquire, Kerberos to negotiate.
gss_OID_set_desc SpnegoSet() { return gss_OID_set_desc{1, &kSpnegoOid}; }
gss_OID_set_desc KerberosSet() { return gss_OID_set_desc{1, gss_mech_krb5}; }

// Owns a GSS name and releases it on destruction; out() hands its slot to the functions that fill
// it.
class GssName {
 public:
  ~GssName() {
    OM_uint32 minor;
    if (name_ != GSS_C_NO_NAME) gss_release_name(&minor, &name_);
  }
  gss_name_t* out() { return &name_; }
  gss_name_t get() const { return name_; }

 private:
  gss_name_t name_ = GSS_C_NO_NAME;
};

class GssCredential {
 public:
  ~GssCredential() {
    OM_uint32 minor;
    if (cred_ != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &cred_);
  }
  gss_cred_id_t* out() { return &cred_; }
  gss_cred_id_t get() const { return cred_; }

 private:
  gss_cred_id_t cred_ = GSS_C_NO_CREDENTIAL;
};

// Owns an output buffer the library allocates and frees it on destruction; bytes() views it
// without copying.
class GssBuffer {
 public:
  ~GssBuffer() {
    OM_uint32 minor;
    gss_release_buffer(&minor, &buffer_);
  }
  gss_buffer_t out() { return &buffer_; }
  const gss_buffer_desc& get() const { return buffer_; }
  std::span<const uint8_t> bytes() const {
    return {static_cast<const uint8_t*>(buffer_.value), buffer_.length};
  }

 private:
  gss_buffer_desc buffer_ = GSS_C_EMPTY_BUFFER;
};

gss_buffer_desc BufferOf(std::span<const uint8_t> bytes) {
  // GSS-API's buffer type holds a non-const pointer even for inputs.
  return gss_buffer_desc{bytes.size(), const_cast<uint8_t*>(bytes.data())};
}

Status ImportPrincipal(const std::string& principal, GssName& name) {
  gss_buffer_desc text{principal.size(), const_cast<char*>(principal.data())};
  OM_uint32 minor;
  // Parsed as a Kerberos principal name, not as a host-based service name.
  if (GSS_ERROR(gss_import_name(&minor, &text, GSS_KRB5_NT_PRINCIPAL_NAME, name.out()))) {
    return Status::Error(kStatusSecurityPackageError, "bad principal name " + principal);
  }
  return Status::Ok();
}

// The sealed-message layer of an established context.
class GssSeal : public MessageSeal {
 public:
  // Takes ownership of the established context and deletes it on destruction.
  explicit GssSeal(gss_ctx_id_t context) : context_(context) {}
  ~GssSeal() override {
    OM_uint32 minor;
    gss_delete_sec_context(&minor, &context_, GSS_C_NO_BUFFER);
  }

  Result<std::vector<uint8_t>> Seal(std::span<const uint8_t> body) override {
    gss_buffer_desc in = BufferOf(body);
    GssBuffer out;
    int confidential = 0;
    OM_uint32 minor;
    const OM_uint32 major =
        gss_wrap(&minor, context_, 1, GSS_C_QOP_DEFAULT, &in, &confidential, out.out());
    if (GSS_ERROR(major) || !confidential) {
      return Status::Error(kStatusSecurityPackageError, "cannot seal");
    }
    return std::vector<uint8_t>(out.bytes().begin(), out.bytes().end());
  }

  Result<std::vector<uint8_t>> Unseal(std::span<const uint8_t> sealed) override {
    gss_buffer_desc in = BufferOf(sealed);
    GssBuffer out;
    int confidential = 0;
    gss_qop_t qop = 0;
    OM_uint32 minor;
    const OM_uint32 major = gss_unwrap(&minor, context_, &in, out.out(), &confidential, &qop);
    // Replayed, duplicated or reordered messages come back as supplementary
    // information on an otherwise good message: refused all the same.
    if (major != GSS_S_COMPLETE || !confidential) {
      return Status::Error(kStatusAccessDenied, "message refused");
    }
    return std::vector<uint8_t>(out.bytes().begin(), out.bytes().end());
  }

 private:
  gss_ctx_id_t context_;
};

// The local account a remote principal maps to.
Result<CallerIdentity> LocalAccountOf(gss_name_t source, gss_OID mechanism,
                                      std::string& principal) {
  OM_uint32 minor;
  GssBuffer display;
  gss_OID type = GSS_C_NO_OID;
  // The display name only feeds messages and the accepted principal; if it fails, principal stays
  // empty and the mapping goes on.
  if (!GSS_ERROR(gss_display_name(&minor, source, display.out(), &type))) {
    principal.assign(static_cast<const char*>(display.get().value), display.get().length);
  }
  GssBuffer local;
  // The library's own mapping from principal to local name decides the account.
  if (GSS_ERROR(gss_localname(&minor, source, mechanism, local.out()))) {
    return Status::Error(kStatusAccessDenied, "no local account for " + principal);
  }
  const std::string account(static_cast<const char*>(local.get().value), local.get().length);
  passwd entry{};
  passwd* found = nullptr;
  // 16 KiB for the strings getpwnam_r copies; any nonzero result, a buffer too small included,
  // refuses the caller.
  std::vector<char> buffer(16384);
  if (getpwnam_r(account.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return Status::Error(kStatusAccessDenied, "no local account " + account);
  }
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // With more than 64 groups the first call fails and sets count to the number needed: an account
  // in 70 groups gets a 70-slot vector and a second call.
  if (getgrouplist(account.c_str(), entry.pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count));
    if (getgrouplist(account.c_str(), entry.pw_gid, groups.data(), &count) < 0) {
      return Status::Error(kStatusAccessDenied, "groups of " + account + " unreadable");
    }
  }
  // Trims the vector to the groups actually written.
  groups.resize(static_cast<size_t>(count));
  return CallerIdentity::FromCredentials(entry.pw_uid, entry.pw_gid, std::move(groups), false);
}

class GssAuthenticator : public RemoteAuthenticator {
 public:
  GssAuthenticator(std::string keytab, std::string principal)
      : keytab_(std::move(keytab)), principal_(std::move(principal)) {}

  // Called once, by MakeGssAuthenticator; the name and credential then live as long as the
  // authenticator.
  Status Acquire() {
    if (Status imported = ImportPrincipal(principal_, name_); !imported.ok()) return imported;
    // The keytab path goes through the credential store, so no environment variable is changed.
    gss_key_value_element_desc element{"keytab", keytab_.c_str()};
    gss_key_value_set_desc store{1, &element};
    gss_OID_set_desc spnego = SpnegoSet();
    OM_uint32 minor;
    if (GSS_ERROR(gss_acquire_cred_from(&minor, name_.get(), GSS_C_INDEFINITE, &spnego,
                                        GSS_C_ACCEPT, &store, credential_.out(), nullptr,
                                        nullptr))) {
      return Status::Error(kStatusSecurityPackageError,
                           "no key for " + principal_ + " in " + keytab_);
    }
    gss_OID_set_desc kerberos = KerberosSet();
    if (GSS_ERROR(gss_set_neg_mechs(&minor, credential_.get(), &kerberos))) {
      return Status::Error(kStatusSecurityPackageError, "cannot limit SPNEGO to Kerberos");
    }
    return Status::Ok();
  }

  Result<Accepted> Accept(RpcChannel& channel) override {
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    // A refusal sends the client a refused frame without checking the send, deletes any partial
    // context and returns access denied.
    auto refuse = [&](const std::string& why) -> Result<Accepted> {
      MessageWriter answer;
      answer.PutU32(kStateRefused);
      (void)channel.SendFrame(answer.bytes());
      OM_uint32 minor;
      if (context != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
      return Status::Error(kStatusAccessDenied, why);
    };
    // Eight rounds bound a client that keeps on continuing.
    for (int round = 0; round < 8; ++round) {
      RpcChannel::Received token = channel.ReceiveFrame(kMaxHandshakeFrame);
      if (!token.ok) return refuse("handshake ended");
      gss_buffer_desc in = BufferOf(token.body);
      GssBuffer out;
      GssName source;
      gss_OID mechanism = GSS_C_NO_OID;
      OM_uint32 flags = 0, minor;
      OM_uint32 major;
      {
        // The acceptor credential is shared by every connection thread.
        std::lock_guard<std::mutex> lock(mutex_);
        // The context is per connection; only the call that uses the shared credential is
        // serialised.
        major = gss_accept_sec_context(&minor, &context, credential_.get(), &in,
                                       GSS_C_NO_CHANNEL_BINDINGS, source.out(), &mechanism,
                                       out.out(), &flags, nullptr, nullptr);
      }
      if (GSS_ERROR(major)) return refuse("token refused");
      // The reply token goes out under state continue, and the loop waits for the next client
      // token.
      if (major == GSS_S_CONTINUE_NEEDED) {
        MessageWriter answer;
        answer.PutU32(kStateContinue);
        answer.PutRaw(out.bytes());
        if (!channel.SendFrame(answer.bytes()).ok()) return refuse("handshake ended");
        continue;
      }
      // Contexts that cannot both encrypt and check messages are rejected, since GssSeal depends
      // on both.
      if (!(flags & GSS_C_CONF_FLAG) || !(flags & GSS_C_INTEG_FLAG)) {
        return refuse("weak authentication");
      }
      Accepted accepted;
      Result<CallerIdentity> caller = LocalAccountOf(source.get(), mechanism, accepted.principal);
      // An authenticated principal without a local account is still refused.
      if (!caller.ok()) return refuse(caller.status().message());
      accepted.caller = caller.value();
      MessageWriter answer;
      answer.PutU32(kStateComplete);
      answer.PutRaw(out.bytes());
      // The final answer goes out before the seal is set, so it travels unsealed like the rest of
      // the handshake.
      if (!channel.SendFrame(answer.bytes()).ok()) return refuse("handshake ended");
      // From here the seal owns the context; refuse is never reached with it.
      channel.SetSeal(std::make_unique<GssSeal>(context));
      return accepted;
    }
    return refuse("handshake too long");
  }

 private:
  std::string keytab_;
  std::string principal_;
  GssName name_;
  GssCredential credential_;
  std::mutex mutex_;
};

class GssHandshake : public RemoteHandshake {
 public:
  explicit GssHandshake(std::string principal) : principal_(std::move(principal)) {}

  Status Establish(RpcChannel& channel) override {
    GssName target;
    // Imported on each Establish, so the handshake object holds only the principal's text.
    if (Status imported = ImportPrincipal(principal_, target); !imported.ok()) return imported;
    GssCredential credential;
    gss_OID_set_desc spnego = SpnegoSet();
    OM_uint32 minor;
    // No name: the caller's default Kerberos credentials.
    if (GSS_ERROR(gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &spnego,
                                   GSS_C_INITIATE, credential.out(), nullptr, nullptr))) {
      return Status::Error(kStatusSecurityPackageError, "no Kerberos credentials");
    }
    gss_OID_set_desc kerberos = KerberosSet();
    if (GSS_ERROR(gss_set_neg_mechs(&minor, credential.get(), &kerberos))) {
      return Status::Error(kStatusSecurityPackageError, "cannot limit SPNEGO to Kerberos");
    }
    // Replay and sequence detection are asked for but, unlike the three flags in needed below, not
    // required.
    const OM_uint32 wanted = GSS_C_MUTUAL_FLAG | GSS_C_CONF_FLAG | GSS_C_INTEG_FLAG |
                             GSS_C_REPLAY_FLAG | GSS_C_SEQUENCE_FLAG;
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    auto fail = [&](uint32_t code, const std::string& why) {
      if (context != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
      return Status::Error(code, why);
    };
    std::vector<uint8_t> reply;
    bool serverDone = false;
    // A typical run: round 0 sends a token and gets continue with a token; round 1 feeds that in,
    // sends another and gets complete with a final token; round 2 feeds it in, completes with no
    // output and sets the seal.
    for (int round = 0; round < 8; ++round) {
      // Round 0 starts the context with no input; later rounds feed in the service's last token.
      gss_buffer_desc in = BufferOf(reply);
      GssBuffer out;
      OM_uint32 flags = 0;
      const OM_uint32 major = gss_init_sec_context(
          &minor, credential.get(), &context, target.get(), &kSpnegoOid, wanted, 0,
          GSS_C_NO_CHANNEL_BINDINGS, round == 0 ? GSS_C_NO_BUFFER : &in, nullptr, out.out(),
          &flags, nullptr);
      if (GSS_ERROR(major)) {
        // A failure before any exchange is local (no usable credentials or service name); after
        // one, the service's token was refused.
        return fail(round == 0 ? kStatusSecurityPackageError : kStatusAccessDenied,
                    "Kerberos context failed for " + principal_);
      }
      if (out.get().length > 0) {
        // The service said complete, yet the client still has a token to send.
        if (serverDone) return fail(kStatusAccessDenied, "service ended the handshake early");
        if (!channel.SendFrame(out.bytes()).ok()) {
          return fail(kStatusServerUnavailable, "connection lost in the handshake");
        }
        // No answer (the wait ran out, the connection closed or broke, or
        // what came was no frame of ours) says nothing about the caller's
        // rights: the service is not there for calls. Only its own refusal
        // is 5.
        RpcChannel::Received answer = channel.ReceiveFrame(kMaxHandshakeFrame);
        if (!answer.ok) return fail(kStatusServerUnavailable, "no answer in the handshake");
        if (answer.body.size() < 4) return fail(kStatusAccessDenied, "service ended the handshake");
        const uint32_t state = uint32_t{answer.body[0]} | (uint32_t{answer.body[1]} << 8) |
                               (uint32_t{answer.body[2]} << 16) | (uint32_t{answer.body[3]} << 24);
        if (state != kStateComplete && state != kStateContinue) {
          return fail(kStatusAccessDenied, "service refused the caller");
        }
        serverDone = state == kStateComplete;
        // The four state bytes are dropped; the rest is the service's token.
        reply.assign(answer.body.begin() + 4, answer.body.end());
      }
      if (major == GSS_S_COMPLETE) {
        // The client finishing is not enough: the service must have sent complete as well.
        if (!serverDone) return fail(kStatusAccessDenied, "service did not finish");
        const OM_uint32 needed = GSS_C_MUTUAL_FLAG | GSS_C_CONF_FLAG | GSS_C_INTEG_FLAG;
        if ((flags & needed) != needed) {
          return fail(kStatusAccessDenied, "service not mutually authenticated");
        }
        channel.SetSeal(std::make_unique<GssSeal>(context));
        return Status::Ok();
      }
      // The service is done and the client is not, with nothing left to feed in, so no later round
      // can finish.
      if (serverDone && reply.empty()) return fail(kStatusAccessDenied, "handshake incomplete");
    }
    return fail(kStatusAccessDenied, "handshake too long");
  }

 private:
  std::string principal_;
};

}  // namespace

// Acquires the acceptor credential now, so a missing key fails at creation; the result is shared
// between connection threads.
Result<std::shared_ptr<RemoteAuthenticator>> MakeGssAuthenticator(
    const std::string& keytabPath, const std::string& servicePrincipal) {
  auto authenticator = std::make_shared<GssAuthenticator>(keytabPath, servicePrincipal);
  if (Status acquired = authenticator->Acquire(); !acquired.ok()) return acquired;
  return std::shared_ptr<RemoteAuthenticator>(std::move(authenticator));
}

// Credentials are acquired anew on each Establish.
std::unique_ptr<RemoteHandshake> MakeGssHandshake(const std::string& servicePrincipal) {
  return std::make_unique<GssHandshake>(servicePrincipal);
}

}  // namespace zov::platform::rpc

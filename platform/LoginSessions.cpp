/*
 * Lists the sessions that systemd-logind knows through sd-login, reading each session's uid,
 * class, type and state. A session is kept only if every one of those reads succeeds. Its remote
 * flag is read apart and does not decide whether it is kept. TakeText turns each string sd-login
 * allocated into a std::string and frees it.
 */
#include "platform/LoginSessions.h"

#include <systemd/sd-login.h>

#include <cstdlib>

#include "platform/Errors.h"

namespace zov::platform {
namespace {

// A text that sd-login allocated, freed when it goes.
std::string TakeText(char* text) {
  // A null text gives an empty string, and freeing null does nothing.
  std::string value = text ? text : "";
  std::free(text);
  return value;
}

}  // namespace

Result<std::vector<LoginSession>> ListLoginSessions() {
  char** ids = nullptr;
  int count = sd_get_sessions(&ids);
  // sd_get_sessions reports failure as a negative errno, so it is negated.
  if (count < 0) return StatusFromErrno(-count, "listing the login sessions");

  std::vector<LoginSession> sessions;
  for (int i = 0; i < count; ++i) {
    LoginSession session;
    session.id = TakeText(ids[i]);
    char* text = nullptr;
    // Once one read fails, the later reads are skipped, so a session that ends partway through is
    // dropped.
    bool complete = sd_session_get_uid(session.id.c_str(), &session.uid) >= 0;
    if (complete && sd_session_get_class(session.id.c_str(), &text) >= 0) {
      session.sessionClass = TakeText(text);
    } else {
      complete = false;
    }
    if (complete && sd_session_get_type(session.id.c_str(), &text) >= 0) {
      session.type = TakeText(text);
    } else {
      complete = false;
    }
    if (complete && sd_session_get_state(session.id.c_str(), &text) >= 0) {
      session.state = TakeText(text);
    } else {
      complete = false;
    }
    // Sessions of an older logind may lack the remote field: local then.
    session.remote = sd_session_is_remote(session.id.c_str()) > 0;
    // The remote flag is never part of `complete`; a failed read or a 0 counts as local.
    if (complete) sessions.push_back(std::move(session));
  }
  // TakeText has already freed each id string, so only the array itself is left.
  std::free(ids);
  return sessions;
}

}  // namespace zov::platform

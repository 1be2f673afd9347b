// LoginSessions: the users' login sessions as systemd-logind keeps them.
//
// Thread-safe: every call asks logind afresh.
#pragma once

#include <string>
#include <vector>

#include "platform/Ids.h"
#include "platform/Status.h"

namespace zov::platform {

struct LoginSession {
  std::string id;
  UserId uid = 0;
  std::string sessionClass;  // "user", "greeter", "lock-screen", "background", ...
  std::string type;          // "x11", "wayland", "tty", "mir", "unspecified", ...
  std::string state;         // "online", "active" or "closing"
  bool remote = false;       // logged in from another machine
};

// Every session logind knows, in its order. A session that ends while it is
// being read is left out. An empty list where logind does not run.
Result<std::vector<LoginSession>> ListLoginSessions();

}  // namespace zov::platform

// UserProcess: starting a program as another user, the way a program of that
// user's desktop session would run, without waiting for it to end.
//
// Two ways:
//  - in the user's own service manager, with systemd-run --user
//    --machine=<user>@.host --collect: the program then runs with the
//    session's environment and the service manager collects it;
//  - by fork where that is not available: the program runs with the user's
//    groups, group id and user id (each set and checked before the program
//    starts), a clean environment (HOME, USER, LOGNAME, PATH, and the
//    user's runtime folder and session bus), no descriptor of ours but the
//    standard ones, in a session of its own. It is started through a short
//    intermediate process that this process waits for, so the program is
//    never a child of ours and never left behind as a zombie.
//
// The program is named by an absolute path and gets no arguments; nothing
// searches PATH. The engine runs as root: only a process that may change its
// credentials can start a program as someone else.
//
// Thread-safe: the fork way starts only async-signal-safe work in the child.
#pragma once

#include <string>

#include "platform/Status.h"
#include "platform/Accounts.h"

namespace zov::platform {

enum class UserStartWay {
  kServiceManagerOrFork,  // the service manager; fork where it fails
  kServiceManager,
  kFork,
};

// Starts `program` as `user`. Success means it was started (the fork way: it
// runs as the user and its program file was executed), not that it succeeded.
// 87 for a path that is not absolute; 5 when the credentials could not be
// set or checked; the exec failure (2 for a missing program) otherwise.
Status StartProgramAsUser(const UserLogin& user, const std::string& program,
                          UserStartWay way = UserStartWay::kServiceManagerOrFork);

}  // namespace zov::platform

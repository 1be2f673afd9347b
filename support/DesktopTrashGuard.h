// DesktopTrashGuard: keeps the desktop's own delete path asking before it
// deletes, while the engine runs, and has desktops refresh after a change.
//
// On a Linux desktop the engine's bin is not the only place a deleted file
// can go: the desktop's trash is a folder of its own. The guard makes sure
// the file manager confirms a delete (the `ConfirmDelete` setting of KDE's
// "kiorc"):
//  - machine-wide, in the defaults file /etc/xdg/kiorc (under ZOV_ROOT): a
//    value that is missing or off is set to on, every other line kept; the
//    file is created when its folder exists; a link or anything but a
//    regular file in its place is left alone;
//  - per user, for each user with a local graphical session (logind class
//    "user", type x11 or wayland, not closing): the user's own
//    ~/.config/kiorc is only read, with that user's rights; a value that is
//    off counts as one to correct. The engine never writes in a home folder:
//    the correction is the notifier's (ZOV.Notify), which runs as the user.
// When the machine-wide file was written, the notifier is started once for
// every graphical user (their desktops refresh); otherwise only for users
// whose own value is off. A write that failed is no change. A user whose
// value is still off after the notifier ran (the notifier refused, for
// instance because the file leads outside the user's files) is not started
// again until the value was seen on or the user logged out, so a value that
// cannot be corrected does not start a program every pass.
//
// Files moved to the desktop trash on a covered root stay inside that root
// (".Trash-<uid>" is an ordinary folder to the filter host): the engine
// keeps them when the trash is emptied.
//
// Thread-safe: none; one guard is used by the guard worker's thread only.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Status.h"
#include "platform/LoginSessions.h"

namespace zov {

// True for a session whose user sits at a local graphical desktop.
bool IsGraphicalSession(const platform::LoginSession& session);

// The users of the graphical sessions, each once, in ascending order.
std::vector<platform::UserId> GraphicalSessionUsers(const std::vector<platform::LoginSession>& sessions);

// The machine-wide defaults file as found.
struct MachineWideKiorc {
  enum class State {
    kNoFolder,  // its folder does not exist: nothing to keep
    kMissing,   // the folder exists, the file does not
    kRead,      // a regular file, read into `text`
    kUnusable,  // a link, not a regular file, unreadable or too long
  };
  State state = State::kNoFolder;
  std::string text;
};

// What a guard pass reads and changes. The engine's is SystemGuardHost;
// tests put their own sessions and users in.
class GuardHost {
 public:
  virtual ~GuardHost() = default;
  virtual MachineWideKiorc ReadMachineWide() = 0;
  virtual Status WriteMachineWide(const std::string& text) = 0;
  virtual Result<std::vector<platform::LoginSession>> Sessions() = 0;
  // The user's own value; nullopt when the user's file does not set it or
  // cannot be read.
  virtual std::optional<bool> UserConfirmDelete(platform::UserId uid) = 0;
  virtual Status StartNotifier(platform::UserId uid) = 0;
};

// What one pass did.
struct GuardPassResult {
  bool machineWideWritten = false;
  std::vector<platform::UserId> notified;  // users the notifier was started for (tried)
};

class DesktopTrashGuard {
 public:
  explicit DesktopTrashGuard(GuardHost& host) : host_(host) {}

  GuardPassResult RunPass();

 private:
  bool KeepMachineWide();

  GuardHost& host_;
  std::set<platform::UserId> awaitingCorrection_;  // notified for an off value
};

// The machine-wide file's place: /etc/xdg/kiorc under ZOV_ROOT.
std::string MachineWideKiorcPath();

// The guard on this machine: logind's sessions, the account database, the
// users' files read with their rights, and the notifier "ZOV.Notify" of the
// program folder started in each user's service manager (or by fork).
class SystemGuardHost : public GuardHost {
 public:
  MachineWideKiorc ReadMachineWide() override;
  Status WriteMachineWide(const std::string& text) override;
  Result<std::vector<platform::LoginSession>> Sessions() override;
  std::optional<bool> UserConfirmDelete(platform::UserId uid) override;
  Status StartNotifier(platform::UserId uid) override;
};

}  // namespace zov

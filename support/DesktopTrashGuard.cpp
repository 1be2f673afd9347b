/*
 * Runs guard passes that keep the desktop asking before a delete: DesktopTrashGuard calls on a
 * GuardHost to keep the machine-wide kiorc value on, list the login sessions, read each graphical
 * user's own value and start the notifier. It keeps only one piece of state between passes, the
 * set of users already notified for an off value, so a value that stays off does not start the
 * notifier every pass. SystemGuardHost does that work on this machine, with files reached through
 * resolved paths and each user's file read with that user's rights.
 */
#include "support/DesktopTrashGuard.h"

#include <algorithm>

#include "Utils/LogData.h"
#include "platform/Places.h"
#include "platform/SafePath.h"
#include "platform/SmallFiles.h"
#include "platform/Accounts.h"
#include "platform/UserFiles.h"
#include "platform/UserProcess.h"
#include "support/KioConfirmations.h"

namespace zov {
namespace {

// Settings files are a few kilobytes; anything far longer is not one.
constexpr size_t kKiorcLimit = 1 << 20;
constexpr platform::FileMode kMachineWideMode = 0644;
constexpr char kNotifierName[] = "ZOV.Notify";
constexpr uint32_t kNoMappingForUser = 1332;

}  // namespace

bool IsGraphicalSession(const platform::LoginSession& session) {
  return session.sessionClass == "user" && (session.type == "x11" || session.type == "wayland") &&
         !session.remote && session.state != "closing";
}

std::vector<platform::UserId> GraphicalSessionUsers(const std::vector<platform::LoginSession>& sessions) {
  std::vector<platform::UserId> users;
  for (const platform::LoginSession& session : sessions) {
    if (IsGraphicalSession(session)) users.push_back(session.uid);
  }
  // Sorting and then dropping duplicates leaves one entry for a user with several sessions, and
  // the ascending order is what the binary_search in RunPass relies on.
  std::sort(users.begin(), users.end());
  users.erase(std::unique(users.begin(), users.end()), users.end());
  return users;
}

bool DesktopTrashGuard::KeepMachineWide() {
  MachineWideKiorc file = host_.ReadMachineWide();
  switch (file.state) {
    case MachineWideKiorc::State::kNoFolder:
    case MachineWideKiorc::State::kUnusable:
      return false;
    case MachineWideKiorc::State::kRead:
      // Only a value already on skips the write; an unset value (nullopt) and an off value both
      // lead to a write.
      if (ReadConfirmDelete(file.text).value_or(false)) return false;
      break;
    case MachineWideKiorc::State::kMissing:
      break;
  }
  // When the file is missing, `file.text` is still empty, so the file written holds only what
  // WithConfirmDeleteOn adds to an empty text.
  Status written = host_.WriteMachineWide(WithConfirmDeleteOn(file.text));
  if (!written.ok()) {
    ZOV_LOG_ERROR("DisableWinRecycleBin: (%s) %s", MachineWideKiorcPath().c_str(),
                  written.ToString().c_str());
    return false;
  }
  ZOV_LOG_INFO("DisableWinRecycleBin: delete confirmation switched on in %s",
               MachineWideKiorcPath().c_str());
  return true;
}

GuardPassResult DesktopTrashGuard::RunPass() {
  GuardPassResult result;
  result.machineWideWritten = KeepMachineWide();

  auto sessions = host_.Sessions();
  if (!sessions.ok()) {
    ZOV_LOG_ERROR("DisableWinRecycleBin: login sessions - %s",
                  sessions.status().ToString().c_str());
    return result;
  }
  const std::vector<platform::UserId> users = GraphicalSessionUsers(sessions.value());
  // A user who logged out gets a fresh try at the next login.
  std::erase_if(awaitingCorrection_, [&](platform::UserId uid) {
    return !std::binary_search(users.begin(), users.end(), uid);
  });

  for (platform::UserId uid : users) {
    // An optional compared with false is true only when it holds false, so a user whose file is
    // unreadable or does not set the value counts as not off and leaves the awaiting set.
    const bool off = host_.UserConfirmDelete(uid) == false;
    bool start = result.machineWideWritten;
    if (off) {
      // For example, a user whose value is off is started in the first pass and added to the set;
      // in the next pass the value is still off, the user is in the set and the machine-wide file
      // was not written, so no start follows.
      start = start || !awaitingCorrection_.contains(uid);
      awaitingCorrection_.insert(uid);
    } else {
      awaitingCorrection_.erase(uid);
    }
    if (!start) continue;
    result.notified.push_back(uid);
    Status started = host_.StartNotifier(uid);
    if (!started.ok()) {
      ZOV_LOG_ERROR("DisableWinRecycleBin: starting the notifier for uid %u - %s",
                    static_cast<unsigned>(uid), started.ToString().c_str());
    }
  }
  return result;
}

std::string MachineWideKiorcPath() { return platform::UnderRoot("/etc/xdg/kiorc"); }

MachineWideKiorc SystemGuardHost::ReadMachineWide() {
  MachineWideKiorc file;
  auto at = platform::ResolvePath(MachineWideKiorcPath());
  if (!at.ok()) {
    // Only a missing folder becomes kNoFolder; any other failure to resolve the path marks the
    // file unusable, and KeepMachineWide writes in neither case.
    file.state = at.status().code() == win32::kPathNotFound ? MachineWideKiorc::State::kNoFolder
                                                             : MachineWideKiorc::State::kUnusable;
    return file;
  }
  auto text = platform::ReadSmallFile(at.value(), kKiorcLimit);
  if (text.ok()) {
    file.state = MachineWideKiorc::State::kRead;
    file.text = std::move(text).value();
  } else if (text.status().code() == win32::kFileNotFound) {
    file.state = MachineWideKiorc::State::kMissing;
  } else {
    file.state = MachineWideKiorc::State::kUnusable;
    ZOV_LOG_DETAIL("DisableWinRecycleBin: (%s) left alone - %s", MachineWideKiorcPath().c_str(),
                   text.status().ToString().c_str());
  }
  return file;
}

Status SystemGuardHost::WriteMachineWide(const std::string& text) {
  auto at = platform::ResolvePath(MachineWideKiorcPath());
  if (!at.ok()) return at.status();
  return platform::ReplaceSmallFile(at.value(), text, kMachineWideMode);
}

Result<std::vector<platform::LoginSession>> SystemGuardHost::Sessions() {
  return platform::ListLoginSessions();
}

std::optional<bool> SystemGuardHost::UserConfirmDelete(platform::UserId uid) {
  auto user = platform::LookUpUserLogin(uid);
  // A home that is empty or not absolute gives nullopt, so no user path is ever built from a
  // relative home.
  if (!user || user->home.empty() || user->home.front() != '/') return std::nullopt;
  auto text = platform::ReadFileAsUser(*user, user->home + "/.config/kiorc", kKiorcLimit);
  if (!text.ok()) {
    // A missing file or folder simply means the value is unset; only other read failures are
    // logged.
    if (text.status().code() != win32::kFileNotFound &&
        text.status().code() != win32::kPathNotFound) {
      ZOV_LOG_DETAIL("DisableWinRecycleBin: the settings of uid %u - %s",
                     static_cast<unsigned>(uid), text.status().ToString().c_str());
    }
    return std::nullopt;
  }
  return ReadConfirmDelete(text.value());
}

Status SystemGuardHost::StartNotifier(platform::UserId uid) {
  auto user = platform::LookUpUserLogin(uid);
  if (!user) {
    return Status::Error(kNoMappingForUser, "no account has uid " + std::to_string(uid));
  }
  return platform::StartProgramAsUser(*user,
                                      platform::ProgramFolder() + "/" + kNotifierName);
}

}  // namespace zov

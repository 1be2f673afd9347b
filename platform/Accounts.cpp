// Accounts: getpwuid_r / getgrgid_r with a buffer that grows as needed.
#include "platform/Accounts.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace zov::platform {

namespace {

// First buffer for the reentrant look-ups; each ERANGE doubles it.
constexpr size_t kFirstBuffer = 1024;
// Upper bound on growth: 1024 doubles ten times to reach it, and an entry that needs more ends as
// nullopt. LookUpUserLogin also uses it to cap the group count.
constexpr size_t kLargestBuffer = 1 << 20;

// Calls `use` with the account database's entry of `uid`; nullopt when it
// has none or the look-up failed.
template <typename Use>
auto WithPasswdEntry(uid_t uid, Use use) -> decltype(use(std::declval<const passwd&>())) {
  std::vector<char> buffer(kFirstBuffer);
  while (true) {
    passwd entry{};
    passwd* found = nullptr;
    int error = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit; once the buffer has reached the cap, the error falls
    // through to nullopt.
    if (error == ERANGE && buffer.size() < kLargestBuffer) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // A zero error with no result means the database has no entry for `uid`.
    if (error != 0 || found == nullptr) return std::nullopt;
    return use(entry);
  }
}

// Null fields become "" so a std::string is never built from a null pointer.
std::string Text(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

std::optional<UserAccount> LookUpUser(uid_t uid) {
  return WithPasswdEntry(uid, [](const passwd& entry) -> std::optional<UserAccount> {
    UserAccount account;
    account.name = Text(entry.pw_name);
    std::string gecos = Text(entry.pw_gecos);
    // With no comma, find gives npos and the whole GECOS text is kept; "Ann Lee,Room 4" gives "Ann
    // Lee".
    account.fullName = gecos.substr(0, gecos.find(','));
    return account;
  });
}

std::optional<UserLogin> LookUpUserLogin(uid_t uid) {
  std::optional<UserLogin> login =
      WithPasswdEntry(uid, [](const passwd& entry) -> std::optional<UserLogin> {
        // The groups are left empty here and filled below, once the name and primary gid are
        // known.
        return UserLogin{entry.pw_uid, entry.pw_gid, Text(entry.pw_name), Text(entry.pw_dir), {}};
      });
  if (!login) return std::nullopt;
  std::vector<gid_t> groups(32);
  while (true) {
    int count = static_cast<int>(groups.size());
    // getgrouplist returns -1 when the list is too short and sets `count` to the length it needs.
    if (getgrouplist(login->name.c_str(), login->gid, groups.data(), &count) >= 0) {
      groups.resize(static_cast<size_t>(count));
      login->groups = std::move(groups);
      return login;
    }
    // The list was too short: `count` now says how long it must be.
    if (count <= static_cast<int>(groups.size()) || groups.size() >= kLargestBuffer) {
      return std::nullopt;
    }
    groups.resize(static_cast<size_t>(count));
  }
}

std::optional<std::string> LookUpHomeFolder(uid_t uid) {
  return WithPasswdEntry(uid, [](const passwd& entry) -> std::optional<std::string> {
    std::string home = Text(entry.pw_dir);
    if (home.empty()) return std::nullopt;
    return home;
  });
}

std::optional<GroupAccount> LookUpGroup(gid_t gid) {
  std::vector<char> buffer(kFirstBuffer);
  while (true) {
    group entry{};
    group* found = nullptr;
    int error = getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < kLargestBuffer) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr) return std::nullopt;
    return GroupAccount{entry.gr_name != nullptr ? entry.gr_name : ""};
  }
}

std::string HostName() {
  char name[256] = {};
  // The buffer is zeroed and one byte is held back, so a truncated name still ends in NUL.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  std::string host(name);
  return host.substr(0, host.find('.'));
}

}  // namespace zov::platform

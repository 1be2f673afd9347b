// Accounts: getpwuid_r / getgrgid_r with a buffer that grows as needed.
#include "platform/Accounts.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace zov::platform {

namespace {

constexpr size_t kFirstBuffer = 1024;
constexpr size_t kLargestBuffer = 1 << 20;

}  // namespace

std::optional<UserAccount> LookUpUser(uid_t uid) {
  std::vector<char> buffer(kFirstBuffer);
  while (true) {
    passwd entry{};
    passwd* found = nullptr;
    int error = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < kLargestBuffer) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr) return std::nullopt;
    UserAccount account;
    account.name = entry.pw_name != nullptr ? entry.pw_name : "";
    std::string gecos = entry.pw_gecos != nullptr ? entry.pw_gecos : "";
    account.fullName = gecos.substr(0, gecos.find(','));
    account.uid = entry.pw_uid;
    account.gid = entry.pw_gid;
    account.home = entry.pw_dir != nullptr ? entry.pw_dir : "";
    return account;
  }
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

std::optional<UserAccount> LookUpUserWithGroups(uid_t uid) {
  std::optional<UserAccount> account = LookUpUser(uid);
  if (!account) return std::nullopt;
  std::vector<gid_t> groups(32);
  while (true) {
    int count = static_cast<int>(groups.size());
    if (getgrouplist(account->name.c_str(), account->gid, groups.data(), &count) >= 0) {
      groups.resize(static_cast<size_t>(count));
      account->groups = std::move(groups);
      return account;
    }
    // Too small a list: `count` now says how many there are.
    if (count <= static_cast<int>(groups.size()) || groups.size() >= kLargestBuffer) {
      return std::nullopt;
    }
    groups.resize(static_cast<size_t>(count));
  }
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  std::string host(name);
  return host.substr(0, host.find('.'));
}

}  // namespace zov::platform

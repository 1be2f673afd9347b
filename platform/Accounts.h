// Accounts: the names of users and groups from the system's account database
// (NSS: the local files, or a directory through SSSD or winbind), and the
// machine's host name, which stands for an account's domain.
//
// Thread-safe: reentrant look-ups only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Ids.h"

namespace zov::platform {

struct UserAccount {
  std::string name;      // login name
  std::string fullName;  // first comma-separated field of the GECOS text; may be ""
};

struct GroupAccount {
  std::string name;
};

// The account of `uid` / `gid`; nullopt when the database has none (or the
// look-up failed).
std::optional<UserAccount> LookUpUser(UserId uid);
std::optional<GroupAccount> LookUpGroup(GroupId gid);

// What acting as a user needs: the ids, every group as a login would give
// them (the primary one included), the login name and the home folder.
struct UserLogin {
  UserId uid = 0;
  GroupId gid = 0;
  std::string name;
  std::string home;
  std::vector<GroupId> groups;
};

// The login of `uid`; nullopt when the database has none or its groups
// cannot be read.
std::optional<UserLogin> LookUpUserLogin(UserId uid);

// The home folder of `uid` as the account database gives it; nullopt when
// it has no entry for `uid` or the entry names no home.
std::optional<std::string> LookUpHomeFolder(UserId uid);

// The machine's host name (without a domain part); "localhost" when unknown.
std::string HostName();

}  // namespace zov::platform

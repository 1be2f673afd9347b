// Accounts: the names of users and groups from the system's account database
// (NSS: the local files, or a directory through SSSD or winbind), and the
// machine's host name, which stands for an account's domain.
//
// Thread-safe: reentrant look-ups only.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace zov::platform {

struct UserAccount {
  std::string name;      // login name
  std::string fullName;  // first comma-separated field of the GECOS text; may be ""
  uid_t uid = 0;
  gid_t gid = 0;             // primary group
  std::string home;          // home folder
  std::vector<gid_t> groups; // every group, the primary one included (LookUpUserWithGroups)
};

struct GroupAccount {
  std::string name;
};

// The account of `uid` / `gid`; nullopt when the database has none (or the
// look-up failed).
std::optional<UserAccount> LookUpUser(uid_t uid);
std::optional<GroupAccount> LookUpGroup(gid_t gid);

// LookUpUser with the user's groups filled in, as a login would give them
// (what the engine needs to act as the user); nullopt also when the groups
// cannot be read.
std::optional<UserAccount> LookUpUserWithGroups(uid_t uid);

// The machine's host name (without a domain part); "localhost" when unknown.
std::string HostName();

}  // namespace zov::platform

// Account names for SIDs: the display rules per account type, fall-backs for
// texts that name no account, and the caches.
#include "support/AccountNames.h"

#include <gtest/gtest.h>

#include <map>

namespace zov {
namespace {

// A small account database that counts its look-ups.
struct FakeAccounts {
  std::map<uid_t, platform::UserAccount> users{{0, {"root", "root"}},
                                               {1000, {"alice", "Alice Smith"}},
                                               {1001, {"bob", ""}}};
  std::map<gid_t, platform::GroupAccount> groups{{100, {"users"}}};
  int lookUps = 0;
  std::chrono::steady_clock::time_point now{};

  AccountSource Source() {
    AccountSource source;
    source.user = [this](uid_t uid) -> std::optional<platform::UserAccount> {
      ++lookUps;
      auto found = users.find(uid);
      if (found == users.end()) return std::nullopt;
      return found->second;
    };
    source.group = [this](gid_t gid) -> std::optional<platform::GroupAccount> {
      ++lookUps;
      auto found = groups.find(gid);
      if (found == groups.end()) return std::nullopt;
      return found->second;
    };
    source.hostName = [] { return std::string("host"); };
    source.now = [this] { return now; };
    return source;
  }
};

TEST(AccountNamesTest, DisplayTextAndNamesByAccountType) {
  struct Case {
    const char* sid;
    const char* name;
    const char* domain;
    int32_t type;
    const char* display;
  };
  const Case cases[] = {
      {"S-1-22-1-1000", "alice", "host", kSidTypeUser, "Alice Smith (host\\alice)"},
      {"S-1-22-1-1001", "bob", "host", kSidTypeUser, "bob (host\\bob)"},  // empty GECOS
      {"S-1-22-2-100", "users", "host", kSidTypeGroup, "users (host\\users)"},
      {"S-1-5-18", "root", "host", kSidTypeUser, "root (host\\root)"},
      {"S-1-22-1-0", "root", "host", kSidTypeUser, "root (host\\root)"},
      {"S-1-1-0", "Everyone", "", kSidTypeWellKnownGroup, "Everyone"},
      {"S-1-5-32-544", "Administrators", "BUILTIN", kSidTypeAlias,
       "Administrators (BUILTIN\\Administrators)"},
      // Not found: outputs unchanged, the display is the SID text itself.
      {"S-1-22-1-4242", "", "", kSidTypeUnresolved, "S-1-22-1-4242"},
      {"S-1-5-21-1-2-3-500", "", "", kSidTypeUnresolved, "S-1-5-21-1-2-3-500"},
      {"garbage", "", "", kSidTypeUnresolved, "garbage"},
      {"S-1-22-1-", "", "", kSidTypeUnresolved, "S-1-22-1-"},
      {"", "", "", kSidTypeUnresolved, ""},
  };
  FakeAccounts accounts;
  CAccountNames names(accounts.Source());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sid);
    std::string name, domain, display;
    int32_t type = kSidTypeUnresolved;
    EXPECT_EQ(names.LookupSidNames(c.sid, name, domain, type), 0u);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(domain, c.domain);
    EXPECT_EQ(type, c.type);
    type = kSidTypeUnresolved;
    EXPECT_EQ(names.GetSidDisplayName(c.sid, display, type), 0u);
    EXPECT_EQ(display, c.display);
    EXPECT_EQ(type, c.type);
  }
}

TEST(AccountNamesTest, LookUpsAreCachedInAnyLetterCaseForALimitedTime) {
  FakeAccounts accounts;
  CAccountNames names(accounts.Source());
  std::string name, domain, display;
  int32_t type = 0;
  names.GetSidDisplayName("S-1-22-1-1000", display, type);
  names.LookupSidNames("S-1-22-1-1000", name, domain, type);
  EXPECT_EQ(accounts.lookUps, 1);
  // Later calls, in another letter case, cost no look-up and see the cached
  // values even after the database changed.
  accounts.users[1000].fullName = "Renamed";
  display.clear();
  names.GetSidDisplayName("s-1-22-1-1000", display, type);
  names.LookupSidNames("s-1-22-1-1000", name, domain, type);
  EXPECT_EQ(accounts.lookUps, 1);
  EXPECT_EQ(display, "Alice Smith (host\\alice)");
  EXPECT_EQ(name, "alice");

  // An unknown uid is asked once, then remembered as unknown for a while.
  for (int i = 0; i < 3; ++i) {
    display.clear();
    type = kSidTypeUnresolved;
    names.GetSidDisplayName("S-1-22-1-5000", display, type);
    names.LookupSidNames("S-1-22-1-5000", name, domain, type);
    EXPECT_EQ(display, "S-1-22-1-5000");
    EXPECT_EQ(type, kSidTypeUnresolved);
  }
  EXPECT_EQ(accounts.lookUps, 2);
  accounts.users[5000] = {"carol", "Carol"};
  accounts.now += CAccountNames::kUnresolvedLifetime + std::chrono::seconds(1);
  names.GetSidDisplayName("S-1-22-1-5000", display, type);
  EXPECT_EQ(display, "Carol (host\\carol)");
  EXPECT_EQ(accounts.lookUps, 3);

  // A resolved account is asked again once its time is up.
  accounts.now += CAccountNames::kResolvedLifetime;
  names.GetSidDisplayName("S-1-22-1-1000", display, type);
  EXPECT_EQ(display, "Renamed (host\\alice)");
}

TEST(AccountNamesTest, SystemAccountDatabaseNamesRootAndNobody) {
  // The real look-up path: root and nobody exist on every Debian system.
  std::string name, domain, display;
  int32_t type = 0;
  LookupSidNames("S-1-5-18", name, domain, type);
  EXPECT_EQ(name, "root");
  EXPECT_EQ(domain, platform::HostName());
  EXPECT_EQ(type, kSidTypeUser);
  std::optional<platform::UserAccount> nobody = platform::LookUpUser(65534);
  if (!nobody) GTEST_SKIP() << "no account with uid 65534 (nobody) on this machine";
  GetSidDisplayName("S-1-22-1-65534", display, type);
  EXPECT_EQ(display, nobody->fullName.empty() ? nobody->name + " (" + domain + "\\" + nobody->name + ")"
                                              : nobody->fullName + " (" + domain + "\\" + nobody->name + ")");
}

}  // namespace
}  // namespace zov

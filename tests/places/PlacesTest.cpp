/*
 * Tests the platform place functions: the fixed places of logs, the filter port, raw views and
 * global settings follow the ZOV_ROOT prefix, and, when run as root, the per-user config and cache
 * folders are chosen from HOME and the XDG variables. Each test sets the environment case by case
 * and checks the folder names the functions return.
 */
#include "platform/Places.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Accounts.h"
#include "tests/fixtures/EnvironmentScope.h"
#include "tests/fixtures/TempRoot.h"

namespace zov::platform {
namespace {

// One ZOV_ROOT setting and the two places it must give.
struct PlaceCase {
  const char* root;          // ZOV_ROOT, or nullptr for unset
  std::string expectedLog;   // LogFolder()
  std::string expectedPort;  // FilterPortPath()
};

TEST(Places, EveryPlaceFollowsTheRootPrefix) {
  // A root of "/" gives the same places as no root, and trailing slashes are dropped: "/tmp/t//"
  // gives the same places as "/tmp/t".
  const PlaceCase cases[] = {
      {nullptr, "/var/log/Zovrine/SLV", "/run/Zovrine/ZOVFltPort"},
      {"/", "/var/log/Zovrine/SLV", "/run/Zovrine/ZOVFltPort"},
      {"/tmp/t", "/tmp/t/var/log/Zovrine/SLV", "/tmp/t/run/Zovrine/ZOVFltPort"},
      {"/tmp/t//", "/tmp/t/var/log/Zovrine/SLV", "/tmp/t/run/Zovrine/ZOVFltPort"},
  };
  for (const PlaceCase& c : cases) {
    if (c.root) setenv("ZOV_ROOT", c.root, 1); else unsetenv("ZOV_ROOT");
    EXPECT_EQ(LogFolder(), c.expectedLog) << (c.root ? c.root : "(unset)");
    EXPECT_EQ(FilterPortPath(), c.expectedPort);
  }
  // With the prefix unset again, the remaining places are checked at their unprefixed locations.
  unsetenv("ZOV_ROOT");
  EXPECT_EQ(RawViewPath("Volume{00000000-0000-0000-0000-000000000001}"),
            "/run/Zovrine/raw/Volume{00000000-0000-0000-0000-000000000001}");
  EXPECT_EQ(GlobalSettingsFile(), "/var/lib/Zovrine/SLV/SLVGlobal.cfg");
}

using zov::testing::EnvironmentScope;

// Run as root with a user's environment (sudo -E keeps HOME and the XDG
// folders), the per-user places are never in that user's folders: there
// root's files would lock the user out of their own settings.
TEST(Places, AsRootPerUserPlacesNeverLieInAUsersFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (the test runs as root in CI)";
  // Root's own home from the account database is where the places must fall back to whenever the
  // environment points into a user's folder.
  const std::optional<std::string> rootHome = LookUpHomeFolder(0);
  ASSERT_TRUE(rootHome.has_value()) << "the account database has no home for root";
  EnvironmentScope environment({"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"});
  testing::TempRoot base("places");
  ASSERT_FALSE(base.Top().empty());
  const std::string user = base.Top() + "/alice";
  const std::string rootOwned = base.Top() + "/root-place";
  ASSERT_EQ(mkdir(user.c_str(), 0755), 0);
  // Giving the folder to uid 1000 makes it another user's folder, not root's.
  ASSERT_EQ(chown(user.c_str(), 1000, 1000), 0);
  // What an earlier run as root left in the user's home.
  ASSERT_EQ(mkdir((user + "/.cache").c_str(), 0755), 0);
  // Made by root and not given away, so it is a folder root owns.
  ASSERT_EQ(mkdir(rootOwned.c_str(), 0755), 0);

  struct Case {
    const char* what;
    std::string home, configHome, cacheHome;
    std::string expectedConfig, expectedCache;
  };
  // A HOME or XDG folder inside the user's folder (even the ".cache" that root made there) falls
  // back to root's home; a root-owned HOME is used as given; root-owned XDG folders are used even
  // before they exist, the trailing slash of "k/" giving "k/Zovrine".
  const Case cases[] = {
      {"the user's HOME", user, "", "", *rootHome + "/.config/Zovrine", *rootHome + "/.cache/Zovrine"},
      {"the user's XDG folders, one left by root", "", user + "/.config", user + "/.cache",
       *rootHome + "/.config/Zovrine", *rootHome + "/.cache/Zovrine"},
      {"a HOME of root's", rootOwned, "", "", rootOwned + "/.config/Zovrine",
       rootOwned + "/.cache/Zovrine"},
      {"XDG folders of root's, not there yet", user, rootOwned + "/c", rootOwned + "/k/",
       rootOwned + "/c/Zovrine", rootOwned + "/k/Zovrine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EnvironmentScope::Set("HOME", c.home);
    EnvironmentScope::Set("XDG_CONFIG_HOME", c.configHome);
    EnvironmentScope::Set("XDG_CACHE_HOME", c.cacheHome);
    EXPECT_EQ(UserConfigFolder(), c.expectedConfig);
    EXPECT_EQ(UserCacheFolder(), c.expectedCache);
  }
}

}  // namespace
}  // namespace zov::platform

#include "platform/Places.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zov::platform {
namespace {

struct PlaceCase {
  const char* root;          // ZOV_ROOT, or nullptr for unset
  std::string expectedLog;   // LogFolder()
  std::string expectedPort;  // FilterPortPath()
};

TEST(Places, EveryPlaceFollowsTheRootPrefix) {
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
  unsetenv("ZOV_ROOT");
  EXPECT_EQ(RawViewPath("Volume{00000000-0000-0000-0000-000000000001}"),
            "/run/Zovrine/raw/Volume{00000000-0000-0000-0000-000000000001}");
  EXPECT_EQ(GlobalSettingsFile(), "/var/lib/Zovrine/SLV/SLVGlobal.cfg");
}

}  // namespace
}  // namespace zov::platform

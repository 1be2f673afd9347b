// Client tests run inside one QApplication on the offscreen platform, with
// the user's profile and caches in a temporary home, so no test reads or
// writes the real user's settings.
#include <QApplication>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>

#include "client/FileImageList.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QTemporaryDir home;
  const QByteArray base = home.path().toUtf8();
  setenv("XDG_CONFIG_HOME", (base + "/config").constData(), 1);
  setenv("XDG_CACHE_HOME", (base + "/cache").constData(), 1);
  setenv("XDG_RUNTIME_DIR", base.constData(), 1);
  QApplication application(argc, argv);
  zov::client::ChooseIconTheme();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

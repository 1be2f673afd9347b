// The file-manager plugin tests run inside one QApplication on the offscreen
// platform, with the user's profile and caches in a temporary home. The
// build's plugin folder is on QT_PLUGIN_PATH (set by the build), so KIO's
// own loader finds the plugins as the file manager would.
#include <QApplication>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>

#include "client/FileImageList.h"

// The offscreen platform plugin never frees the screen and cursor it makes
// when the application starts. The Properties dialog's own General page
// starts a free-space job that never ends here (no KIO worker for "file" is
// installed) and keeps the page's data alive; KIO's library has no symbols
// for those frames, so its leaks are named by the library. Our page's own
// leaks show in the tests that build it without the dialog. Frames only
// show with the slow unwinder (Qt's libraries keep no frame pointers).
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() {
  return "leak:QGuiApplicationPrivate::createPlatformIntegration\n"
         "leak:libKF5KIOWidgets.so\n";
}

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QTemporaryDir home;
  const QByteArray base = home.path().toUtf8();
  setenv("HOME", base.constData(), 1);
  setenv("XDG_CONFIG_HOME", (base + "/config").constData(), 1);
  setenv("XDG_CACHE_HOME", (base + "/cache").constData(), 1);
  setenv("XDG_DATA_HOME", (base + "/data").constData(), 1);
  setenv("XDG_RUNTIME_DIR", base.constData(), 1);
  QApplication application(argc, argv);
  zov::client::ChooseIconTheme();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

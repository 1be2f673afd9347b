// Client tests run inside one QApplication on the offscreen platform, with
// the user's profile, caches and desktop programs in a temporary home, so no test reads or
// writes the real user's settings, and on a private session bus (when
// dbus-daemon is there), so what the client tells the desktop reaches no
// real desktop and tests can listen to it.
#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>

#include "client/FileImageList.h"

// The offscreen platform plugin never frees the screen and cursor it makes
// when the application starts. Its frames only show with the slow unwinder
// (Qt's libraries keep no frame pointers).
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() {
  return "leak:QGuiApplicationPrivate::createPlatformIntegration\n";
}

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Started before anything connects to a session bus.
  QProcess bus;
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  bus.start(QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--nofork"),
             QStringLiteral("--print-address=1")});
  if (bus.waitForStarted() && bus.waitForReadyRead(60000)) {
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.readLine().trimmed().constData(), 1);
  }
  QTemporaryDir home;
  const QByteArray base = home.path().toUtf8();
  setenv("XDG_CONFIG_HOME", (base + "/config").constData(), 1);
  setenv("XDG_CACHE_HOME", (base + "/cache").constData(), 1);
  // The desktop's programs and MIME associations that tests add go here.
  setenv("XDG_DATA_HOME", (base + "/data").constData(), 1);
  setenv("XDG_RUNTIME_DIR", base.constData(), 1);
  QApplication application(argc, argv);
  zov::client::ChooseIconTheme();
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  bus.terminate();
  bus.waitForFinished();
  return result;
}

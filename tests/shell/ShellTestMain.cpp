// The file-manager plugin tests run inside one QApplication on the offscreen
// platform, with the user's profile and caches in a temporary home. The
// build's plugin folder is on QT_PLUGIN_PATH (set by the build), so KIO's
// own loader finds the plugins as the file manager would. A private session
// bus of their own (no service can be started on it) carries the file
// managers' notices; without dbus-daemon there is none, and the tests that
// listen on it skip.
#include <QApplication>
#include <QTemporaryDir>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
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

namespace {

// A session bus daemon for the life of the tests, at `folder`; its address
// goes to DBUS_SESSION_BUS_ADDRESS. Without dbus-daemon the variable is
// removed, so nothing reaches a bus of the user's.
class PrivateSessionBus {
 public:
  explicit PrivateSessionBus(const QByteArray& folder) {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray config = folder + "/bus.conf";
    std::ofstream(config.toStdString())
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << folder.constData()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    // The daemon ends with this process, however it ends.
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return;
    const std::string configOption = "--config-file=" + config.toStdString();
    const pid_t child = fork();
    if (child == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(pipeFds[1], STDOUT_FILENO);
      close(pipeFds[0]);
      execlp("dbus-daemon", "dbus-daemon", configOption.c_str(), "--nofork", "--print-address=1",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipeFds[1]);
    if (child < 0) {
      close(pipeFds[0]);
      return;
    }
    pid_ = child;
    std::string address;
    char byte;
    while (read(pipeFds[0], &byte, 1) == 1 && byte != '\n') address += byte;
    close(pipeFds[0]);
    if (!address.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  ~PrivateSessionBus() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

 private:
  pid_t pid_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QTemporaryDir home;
  const QByteArray base = home.path().toUtf8();
  setenv("HOME", base.constData(), 1);
  setenv("XDG_CONFIG_HOME", (base + "/config").constData(), 1);
  setenv("XDG_CACHE_HOME", (base + "/cache").constData(), 1);
  setenv("XDG_DATA_HOME", (base + "/data").constData(), 1);
  setenv("XDG_RUNTIME_DIR", base.constData(), 1);
  PrivateSessionBus bus(base);
  QApplication application(argc, argv);
  zov::client::ChooseIconTheme();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

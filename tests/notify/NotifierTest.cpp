// The notifier run as a real program, on a private session bus
// (dbus-run-session) with a temporary home, as the engine would start it in a
// user's graphical session.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/Places.h"
#include "tests/fixtures/FileContents.h"
#include "tests/fixtures/TempRoot.h"

namespace {

using zov::testing::TempRoot;

using zov::testing::ReadAll;

void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool ProgramAvailable(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Single-quotes a text for the shell.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"dbus-run-session", "dbus-monitor"}) {
      if (!ProgramAvailable(program)) GTEST_SKIP() << program << " is not installed (package dbus)";
    }
    ASSERT_FALSE(root_.Top().empty());
    home_ = root_.Top() + "/home";
    config_ = home_ + "/config";
    runtime_ = root_.Top() + "/runtime";
    ASSERT_EQ(mkdir(home_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(config_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(runtime_.c_str(), 0700), 0);
    notifier_ = zov::platform::ProgramFolder() + "/ZOV.Notify";
    ASSERT_EQ(access(notifier_.c_str(), X_OK), 0) << notifier_;
  }

  std::string Kiorc() const { return config_ + "/kiorc"; }

  // The environment of a user's session, and nothing of the test's own.
  std::string Environment() const {
    return "env -i PATH=/usr/bin:/bin HOME=" + Quoted(home_) + " XDG_CONFIG_HOME=" +
           Quoted(config_) + " XDG_RUNTIME_DIR=" + Quoted(runtime_) +
           " XDG_CONFIG_DIRS=" + Quoted(root_.Top() + "/xdg") + " ";
  }

  // Runs a shell script; returns its exit status (-1 when it did not exit).
  static int Run(const std::string& script) {
    int status = std::system(script.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  int RunOnBus(const std::string& arguments = "") const {
    return Run(Environment() + "dbus-run-session -- " + Quoted(notifier_) + " " + arguments);
  }

  TempRoot root_{"notify"};
  std::string home_, config_, runtime_, notifier_;
};

const char kSwitchedOff[] =
    "[Confirmations]\n"
    "ConfirmDelete=false\n"
    "ConfirmTrash=false\n"
    "\n"
    "[Other]\n"
    "Key=Value with spaces\n";

TEST_F(NotifierTest, SwitchesConfirmationOnKeepsOtherKeysAndIsStableAfterwards) {
  WriteAll(Kiorc(), kSwitchedOff);
  ASSERT_EQ(RunOnBus(), 0);
  const std::string afterFirst = ReadAll(Kiorc());
  EXPECT_NE(afterFirst.find("ConfirmDelete=true"), std::string::npos) << afterFirst;
  EXPECT_EQ(afterFirst.find("ConfirmDelete=false"), std::string::npos) << afterFirst;
  EXPECT_NE(afterFirst.find("ConfirmTrash=false"), std::string::npos) << afterFirst;
  EXPECT_NE(afterFirst.find("[Other]\nKey=Value with spaces"), std::string::npos) << afterFirst;

  ASSERT_EQ(RunOnBus(), 0);
  EXPECT_EQ(ReadAll(Kiorc()), afterFirst);
}

TEST_F(NotifierTest, LeavesASettingThatIsAlreadyOnOrMissingUntouched) {
  for (const std::string& text : {std::string("[Confirmations]\nConfirmDelete=true\n"),
                                 std::string("[General]\nA=b\n")}) {
    WriteAll(Kiorc(), text);
    ASSERT_EQ(RunOnBus(), 0);
    EXPECT_EQ(ReadAll(Kiorc()), text);
  }
}

TEST_F(NotifierTest, ArgumentsChangeNothing) {
  WriteAll(Kiorc(), kSwitchedOff);
  ASSERT_EQ(RunOnBus(), 0);
  const std::string withoutArguments = ReadAll(Kiorc());

  WriteAll(Kiorc(), kSwitchedOff);
  ASSERT_EQ(RunOnBus("--help --version -platform xcb --reverse '' 'x y' $'\\xff' --"), 0);
  EXPECT_EQ(ReadAll(Kiorc()), withoutArguments);
}

TEST_F(NotifierTest, WithoutASessionBusStillWritesTheSettingAndExitsZero) {
  WriteAll(Kiorc(), kSwitchedOff);
  // No bus address, and no bus socket in the runtime folder either.
  ASSERT_EQ(Run(Environment() + Quoted(notifier_)), 0);
  EXPECT_NE(ReadAll(Kiorc()).find("ConfirmDelete=true"), std::string::npos);
}

TEST_F(NotifierTest, SettingMissingInTheUsersFileButOffMachineWideIsSwitchedOn) {
  ASSERT_EQ(mkdir((root_.Top() + "/xdg").c_str(), 0755), 0);
  WriteAll(root_.Top() + "/xdg/kiorc", "[Confirmations]\nConfirmDelete=false\n");
  ASSERT_EQ(RunOnBus(), 0);
  EXPECT_NE(ReadAll(Kiorc()).find("ConfirmDelete=true"), std::string::npos);
}

TEST_F(NotifierTest, TheRefreshSignalReachesTheBus) {
  const std::string monitorLog = root_.Top() + "/monitor.log";
  // The monitor is running once it has printed its first line (the bus tells
  // it that it became a monitor); the notifier runs after that, and the
  // monitor is ended once it saw the signals. Each wait gives up after a
  // minute, which a loaded machine may need.
  const std::string script =
      "dbus-monitor --session > " + Quoted(monitorLog) + " 2>&1 & monitor=$!; "
      "for i in $(seq 600); do [ -s " + Quoted(monitorLog) + " ] && break; sleep 0.1; done; " +
      Quoted(notifier_) + " || exit 9; "
      "for i in $(seq 600); do grep -q desktop:/ " + Quoted(monitorLog) + " && break; sleep 0.1; done; "
      "kill $monitor; wait $monitor; exit 0";
  ASSERT_EQ(Run(Environment() + "dbus-run-session -- sh -c " + Quoted(script)), 0);

  const std::string seen = ReadAll(monitorLog);
  EXPECT_NE(seen.find("interface=org.kde.KDirNotify; member=FilesAdded"), std::string::npos) << seen;
  EXPECT_NE(seen.find("string \"trash:/\""), std::string::npos) << seen;
  EXPECT_NE(seen.find("string \"desktop:/\""), std::string::npos) << seen;
}

// Root only: the files another user owns are what must stay unwritten.
class NotifierLinkTest : public NotifierTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    NotifierTest::SetUp();
  }
};

TEST_F(NotifierLinkTest, AKiorcLinkToAnotherUsersFileIsNotWrittenThrough) {
  const std::string foreign = root_.Top() + "/foreign";
  ASSERT_EQ(mkdir(foreign.c_str(), 0777), 0);
  ASSERT_EQ(chmod(foreign.c_str(), 0777), 0);
  ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  const std::string victim = foreign + "/kiorc";
  WriteAll(victim, kSwitchedOff);
  ASSERT_EQ(chmod(victim.c_str(), 0666), 0);
  ASSERT_EQ(chown(victim.c_str(), 65534, 65534), 0);
  ASSERT_EQ(symlink(victim.c_str(), Kiorc().c_str()), 0);

  ASSERT_EQ(RunOnBus(), 0);
  EXPECT_EQ(ReadAll(victim), kSwitchedOff);
  struct stat link {};
  ASSERT_EQ(lstat(Kiorc().c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));

  // The configuration folder itself a link into the other user's folder:
  // nothing is created there either.
  ASSERT_EQ(unlink(Kiorc().c_str()), 0);
  ASSERT_EQ(unlink(victim.c_str()), 0);
  ASSERT_EQ(rmdir(config_.c_str()), 0);
  ASSERT_EQ(symlink(foreign.c_str(), config_.c_str()), 0);
  ASSERT_EQ(mkdir((root_.Top() + "/xdg").c_str(), 0755), 0);
  WriteAll(root_.Top() + "/xdg/kiorc", "[Confirmations]\nConfirmDelete=false\n");
  ASSERT_EQ(RunOnBus(), 0);
  EXPECT_NE(access(victim.c_str(), F_OK), 0);
}

TEST_F(NotifierLinkTest, AKiorcLinkToTheUsersOwnFileIsWrittenThrough) {
  const std::string dotfiles = home_ + "/dotfiles";
  ASSERT_EQ(mkdir(dotfiles.c_str(), 0700), 0);
  WriteAll(dotfiles + "/kiorc", kSwitchedOff);
  ASSERT_EQ(symlink((dotfiles + "/kiorc").c_str(), Kiorc().c_str()), 0);
  ASSERT_EQ(RunOnBus(), 0);
  EXPECT_NE(ReadAll(dotfiles + "/kiorc").find("ConfirmDelete=true"), std::string::npos);
}

}  // namespace

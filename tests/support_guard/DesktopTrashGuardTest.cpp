// The guard's pass: the machine-wide settings file (a real file under a
// temporary ZOV_ROOT), the login sessions and the users' own values in,
// the files written and the users whose notifier is started out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/DesktopTrashGuard.h"
#include "tests/fixtures/FileContents.h"
#include "tests/fixtures/TempRoot.h"

namespace {

using zov::DesktopTrashGuard;
using zov::GuardPassResult;
using zov::platform::LoginSession;
using zov::testing::TempRoot;

using zov::testing::ReadAll;

// Truncates so shorter text replaces longer, and writes in binary so no newline is translated. The
// temporary stream closes at the end of the statement, so the file is complete before anything
// reads it.
void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The engine's host with the machine's sessions, users and program starts
// replaced: the machine-wide file is the real one under ZOV_ROOT.
class FakeHost : public zov::SystemGuardHost {
 public:
  // Counts every attempt, failed ones too. When failWrites is set it returns kAccessDenied and
  // leaves the file alone; otherwise the base host writes the real file under ZOV_ROOT.
  zov::Status WriteMachineWide(const std::string& text) override {
    ++writes;
    if (failWrites) return zov::Status::Error(zov::win32::kAccessDenied, "read-only");
    return SystemGuardHost::WriteMachineWide(text);
  }
  zov::Result<std::vector<LoginSession>> Sessions() override { return sessions; }
  // Gives nullopt both for a uid missing from the map and for one mapped to nullopt; the rows use
  // both kinds.
  std::optional<bool> UserConfirmDelete(uid_t uid) override {
    auto found = userValues.find(uid);
    return found == userValues.end() ? std::nullopt : found->second;
  }
  // Records uids in call order and always succeeds, so host.started can be compared with the pass
  // result's notified list.
  zov::Status StartNotifier(uid_t uid) override {
    started.push_back(uid);
    return zov::Status::Ok();
  }

  bool failWrites = false;
  int writes = 0;
  std::vector<LoginSession> sessions;
  std::map<uid_t, std::optional<bool>> userValues;
  std::vector<uid_t> started;
};

// Builds an active, local session of class "user"; only the session type varies.
LoginSession Graphical(const char* id, uid_t uid, const char* type = "wayland") {
  return LoginSession{id, uid, "user", type, "active", false};
}

// Of nine sessions, only uids 1000 and 1001 are expected. 1000 has two sessions but appears once,
// and the tty, greeter, remote, closing, lock-screen and background sessions give no users.
TEST(GuardSessions, OnlyLocalGraphicalUserSessionsCountEachUserOnce) {
  const std::vector<LoginSession> sessions = {
      Graphical("1", 1000, "x11"),
      Graphical("2", 1001, "wayland"),
      Graphical("3", 1000, "wayland"),                     // the same user again
      LoginSession{"4", 1002, "user", "tty", "active", false},
      LoginSession{"5", 1003, "greeter", "x11", "online", false},
      LoginSession{"6", 1004, "user", "x11", "active", true},     // remote
      LoginSession{"7", 1005, "user", "wayland", "closing", false},
      LoginSession{"8", 1006, "lock-screen", "wayland", "active", false},
      LoginSession{"9", 1007, "background", "unspecified", "online", false},
  };
  EXPECT_EQ(zov::GraphicalSessionUsers(sessions), (std::vector<uid_t>{1000, 1001}));
}

class GuardPassTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(root_.Top().empty()); }

  std::string Folder() const { return root_.SystemRoot() + "/etc/xdg"; }
  std::string File() const { return Folder() + "/kiorc"; }
  void MakeFolder() const {
    // The shell's mkdir -p also creates etc, which each OnePass row removes first.
    ASSERT_EQ(system(("mkdir -p '" + Folder() + "'").c_str()), 0);
  }

  TempRoot root_{"guard"};
};

// One pass per row: what the machine-wide file holds before (kNoFolder: its
// folder is missing; kLink: a link to another file), the sessions, the users'
// own values; what the file holds after, and who is notified.
TEST_F(GuardPassTest, OnePass) {
  enum class Start { kNoFolder, kMissing, kLink, kText };
  struct Case {
    const char* name;
    Start start;
    const char* before;  // kText
    bool failWrites;
    std::vector<LoginSession> sessions;
    std::map<uid_t, std::optional<bool>> userValues;
    bool written;
    const char* after;  // expected text of the file; null: no file
    std::vector<uid_t> notified;
  };
  // The exact text the guard is expected to write when the file is missing, and the already-on
  // content of several rows.
  const std::string on = "[Confirmations]\nConfirmDelete=true\n";
  const Case cases[] = {
      {"no folder: nothing made, nobody started", Start::kNoFolder, "", false,
       {Graphical("1", 1000)}, {}, false, nullptr, {}},
      {"file missing: made, every graphical user refreshed", Start::kMissing, "", false,
       {Graphical("1", 1000), Graphical("2", 1001), Graphical("3", 1000),
        LoginSession{"4", 1002, "user", "tty", "active", false}},
       {}, true, on.c_str(), {1000, 1001}},
      {"off: switched on, other lines kept", Start::kText,
       "[General]\nX=1\n\n[Confirmations]\nConfirmDelete=false\nConfirmTrash=false\n", false,
       {Graphical("1", 1000)}, {}, true,
       "[General]\nX=1\n\n[Confirmations]\nConfirmDelete=true\nConfirmTrash=false\n", {1000}},
      {"already on: untouched; users already on are left alone", Start::kText,
       "[Confirmations]\nConfirmDelete=true\n", false, {Graphical("1", 1000)}, {{1000, true}},
       false, "[Confirmations]\nConfirmDelete=true\n", {}},
      {"key missing in its group: added", Start::kText, "[Confirmations]\nConfirmTrash=false\n",
       false, {}, {}, true, "[Confirmations]\nConfirmDelete=true\nConfirmTrash=false\n", {}},
      {"a user's own value off: only that user", Start::kText, on.c_str(), false,
       {Graphical("1", 1000), Graphical("2", 1001), Graphical("3", 1002)},
       {{1000, false}, {1001, true}, {1002, std::nullopt}}, false, on.c_str(), {1000}},
      {"an off value of a user without a graphical session: nobody", Start::kText, on.c_str(),
       false, {LoginSession{"4", 1000, "user", "tty", "active", false}}, {{1000, false}}, false,
       on.c_str(), {}},
      {"a failed write is no change", Start::kText, "[Confirmations]\nConfirmDelete=false\n",
       true, {Graphical("1", 1000)}, {}, false, "[Confirmations]\nConfirmDelete=false\n", {}},
      {"a link in the file's place is never followed", Start::kLink, "", false,
       {Graphical("1", 1000)}, {}, false, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing etc at the start of each row keeps the previous row's file or link from carrying
    // over.
    ASSERT_EQ(system(("rm -rf '" + root_.SystemRoot() + "/etc'").c_str()), 0);
    const std::string target = root_.Top() + "/link-target";
    WriteAll(target, "[Confirmations]\nConfirmDelete=false\n");
    if (c.start != Start::kNoFolder) MakeFolder();
    if (c.start == Start::kText) WriteAll(File(), c.before);
    if (c.start == Start::kLink) {
      ASSERT_EQ(symlink(target.c_str(), File().c_str()), 0);
    }

    // A fresh host and guard for each row, so the started list and whatever the guard remembers
    // between passes begin empty.
    FakeHost host;
    host.failWrites = c.failWrites;
    host.sessions = c.sessions;
    host.userValues = c.userValues;
    DesktopTrashGuard guard(host);
    const GuardPassResult result = guard.RunPass();

    EXPECT_EQ(result.machineWideWritten, c.written);
    EXPECT_EQ(result.notified, c.notified);
    EXPECT_EQ(host.started, c.notified);
    // lstat, not stat, so a link in the file's place is examined itself rather than its target.
    struct stat info {};
    // With expected text, the file must hold it. In the link row the link must still be there.
    // Otherwise no file may exist, as in the no-folder and failed-link rows.
    if (c.after) {
      EXPECT_EQ(ReadAll(File()), c.after);
    } else if (c.start == Start::kLink) {
      ASSERT_EQ(lstat(File().c_str(), &info), 0);
      EXPECT_TRUE(S_ISLNK(info.st_mode));
    } else {
      EXPECT_NE(lstat(File().c_str(), &info), 0);
    }
    EXPECT_EQ(ReadAll(target), "[Confirmations]\nConfirmDelete=false\n");
  }
}

// A single guard across passes. A user whose own value stays off is notified once, not on every
// pass. The user is notified again only after the value is seen on and then off, or after the
// user's graphical session is gone for a pass and returns.
TEST_F(GuardPassTest, AValueTheNotifierCouldNotCorrectStartsItOnlyAgainAfterAChange) {
  MakeFolder();
  WriteAll(File(), "[Confirmations]\nConfirmDelete=true\n");
  FakeHost host;
  host.sessions = {Graphical("1", 1000)};
  host.userValues = {{1000, false}};
  DesktopTrashGuard guard(host);

  EXPECT_EQ(guard.RunPass().notified, std::vector<uid_t>{1000});
  // The second pass sees the same off value for the same user and starts nothing.
  EXPECT_TRUE(guard.RunPass().notified.empty()) << "still off: not started every pass";

  host.userValues[1000] = true;  // corrected, then switched off again
  EXPECT_TRUE(guard.RunPass().notified.empty());
  host.userValues[1000] = false;
  EXPECT_EQ(guard.RunPass().notified, std::vector<uid_t>{1000});

  host.sessions.clear();  // logged out and in again
  EXPECT_TRUE(guard.RunPass().notified.empty());
  host.sessions = {Graphical("2", 1000)};
  EXPECT_EQ(guard.RunPass().notified, std::vector<uid_t>{1000});

  // The machine-wide file put back to off by someone: corrected and every
  // graphical user refreshed, whatever was started before.
  WriteAll(File(), "[Confirmations]\nConfirmDelete=false\n");
  EXPECT_EQ(guard.RunPass().notified, std::vector<uid_t>{1000});
  // The file began with ConfirmDelete=true, so only this last pass, after it was set back to
  // false, wrote it: one write in all.
  EXPECT_EQ(host.writes, 1);
}

}  // namespace

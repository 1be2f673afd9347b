#include "platform/Identity.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/fixtures/TempRoot.h"
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace zov::platform {
namespace {

TEST(Sid, UidAndGidMapping) {
  EXPECT_EQ(UserSidFromUid(0), "S-1-5-18");
  EXPECT_EQ(UserSidFromUid(1000), "S-1-22-1-1000");
  EXPECT_EQ(UserSidFromUid(4294967294u), "S-1-22-1-4294967294");
  EXPECT_EQ(GroupSidFromGid(0), "S-1-22-2-0");
  EXPECT_EQ(GroupSidFromGid(100), "S-1-22-2-100");

  struct Case {
    const char* sid;
    std::optional<uid_t> uid;
    std::optional<gid_t> gid;
    bool root;
  };
  const Case cases[] = {
      {"S-1-22-1-1000", 1000, std::nullopt, false},
      {"s-1-22-1-1000", 1000, std::nullopt, false},
      {"S-1-22-1-01000", 1000, std::nullopt, false},
      {"S-1-22-2-100", std::nullopt, 100, false},
      {"S-1-22-1-0", 0, std::nullopt, true},
      {"S-1-5-18", 0, 0, true},
      {"S-1-5-32-544", 0, 0, true},
      {"S-1-5-32-545", std::nullopt, std::nullopt, false},
      {"S-1-22-1-4294967296", std::nullopt, std::nullopt, false},  // beyond 32 bits
      {"S-1-22-1--1", std::nullopt, std::nullopt, false},
      {"S-1-22-1-1000-5", std::nullopt, std::nullopt, false},  // another SID
      {"S-1-22-1-", std::nullopt, std::nullopt, false},
      {"S-1-22-1-+5", std::nullopt, std::nullopt, false},
      {"S-1-22-1-1000 ", std::nullopt, std::nullopt, false},
      {"", std::nullopt, std::nullopt, false},
      {"root", std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UidFromSid(c.sid), c.uid) << c.sid;
    EXPECT_EQ(GidFromSid(c.sid), c.gid) << c.sid;
    EXPECT_EQ(IsRootSid(c.sid), c.root) << c.sid;
  }
  EXPECT_TRUE(SameSid("S-1-5-18", "s-1-22-1-0"));
  EXPECT_TRUE(SameSid("S-1-22-1-7", "s-1-22-1-007"));
  EXPECT_FALSE(SameSid("S-1-22-1-7", "S-1-22-2-7"));
  EXPECT_FALSE(SameSid("junk", "junk"));
}

// A caller's identity is never read from /proc by its pid: a process in a
// user namespace of its own shows every capability there. The one way to a
// local caller's identity is its socket (see the RPC tests of the backup
// right in a user namespace).
template <typename T>
concept ReadsIdentityByPid = requires(pid_t pid) { T::OfProcess(pid); } || requires { T::OfCurrentProcess(); };
static_assert(!ReadsIdentityByPid<CallerIdentity>);

// This thread's supplementary groups.
std::vector<gid_t> OwnGroups() {
  std::vector<gid_t> groups(256);
  const int count = getgroups(static_cast<int>(groups.size()), groups.data());
  groups.resize(count < 0 ? 0 : static_cast<size_t>(count));
  return groups;
}

// A root-only file: readable by the thread that is root, refused to the
// thread that impersonates a user.
class ImpersonationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to change file-system credentials";
    folder_ = temp_.Top();
    ASSERT_FALSE(folder_.empty());
    // Searchable by everyone, so that only the file itself refuses the user.
    ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
    secret_ = (folder_ / "secret").string();
    int fd = open(secret_.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  bool CanOpenSecret() const {
    int fd = open(secret_.c_str(), O_RDONLY);
    if (fd >= 0) close(fd);
    return fd >= 0;
  }

  testing::TempRoot temp_{"impersonation"};
  std::filesystem::path folder_;
  std::string secret_;
};

TEST_F(ImpersonationTest, OnlyTheImpersonatingThreadChangesAndTheGuardReverts) {
  const CallerIdentity user = CallerIdentity::FromCredentials(2001, 2000, {4242});
  const std::vector<gid_t> before = OwnGroups();
  std::atomic<int> step{0};
  bool otherThreadCouldOpen = false;
  uid_t otherThreadFsUid = 1;
  std::thread other([&] {
    while (step.load() != 1) std::this_thread::yield();
    otherThreadCouldOpen = CanOpenSecret();
    otherThreadFsUid = CurrentFsUid();
    step = 2;
  });
  {
    Result<FsImpersonation> guard = FsImpersonation::Begin(user);
    ASSERT_TRUE(guard.ok()) << guard.status().ToString();
    EXPECT_EQ(CurrentFsUid(), 2001u);
    EXPECT_EQ(CurrentFsGid(), 2000u);
    EXPECT_FALSE(CanOpenSecret());
    gid_t groups[4];
    ASSERT_EQ(getgroups(4, groups), 1);  // this thread's groups
    EXPECT_EQ(groups[0], 4242u);

    step = 1;
    while (step.load() != 2) std::this_thread::yield();
    EXPECT_TRUE(otherThreadCouldOpen);
    EXPECT_EQ(otherThreadFsUid, 0u);

    // The guard may move; only the last owner restores.
    FsImpersonation moved = std::move(*guard);
    EXPECT_EQ(CurrentFsUid(), 2001u);
  }
  other.join();
  EXPECT_EQ(CurrentFsUid(), 0u);
  EXPECT_EQ(CurrentFsGid(), 0u);
  EXPECT_TRUE(CanOpenSecret());
  EXPECT_EQ(OwnGroups(), before);
}

// Callers sharing some or all of the thread's own ids: the thread takes the
// caller's ids for the scope and has its own back afterwards, whichever of
// them actually changed.
TEST_F(ImpersonationTest, CallersSharingTheThreadsIdsAreImpersonatedAndReverted) {
  const std::vector<gid_t> ownGroups = OwnGroups();
  struct Case {
    const char* what;
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
  };
  const Case cases[] = {
      {"all ids the thread's own", 0, 0, ownGroups},
      {"only the uid the thread's own", 0, 2000, {4242}},
      {"only the gid and groups the thread's own", 2001, 0, ownGroups},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      Result<FsImpersonation> guard = FsImpersonation::Begin(CallerIdentity::FromCredentials(c.uid, c.gid, c.groups));
      ASSERT_TRUE(guard.ok()) << guard.status().ToString();
      EXPECT_EQ(CurrentFsUid(), c.uid);
      EXPECT_EQ(CurrentFsGid(), c.gid);
      std::vector<gid_t> groups(64);
      const int count = getgroups(static_cast<int>(groups.size()), groups.data());
      ASSERT_GE(count, 0);
      groups.resize(static_cast<size_t>(count));
      EXPECT_EQ(groups, c.groups);
      EXPECT_EQ(CanOpenSecret(), c.uid == 0);
    }
    EXPECT_EQ(CurrentFsUid(), 0u);
    EXPECT_EQ(CurrentFsGid(), 0u);
    EXPECT_TRUE(CanOpenSecret());
    EXPECT_EQ(OwnGroups(), ownGroups);
  }
}

// Scopes within scopes, each sharing some ids with the one around it, and
// the same caller again after them: every scope acts exactly as its caller
// and leaves the thread as the scope around it had it, whichever steps an
// impersonation could skip because the thread held their ids already.
TEST_F(ImpersonationTest, NestedScopesSharingIdsEachActAsTheirCallerAndRestoreTheOuter) {
  const std::vector<gid_t> ownGroups = OwnGroups();
  auto expectActingAs = [&](uid_t uid, gid_t gid, const std::vector<gid_t>& groups) {
    EXPECT_EQ(CurrentFsUid(), uid);
    EXPECT_EQ(CurrentFsGid(), gid);
    std::vector<gid_t> current(64);
    const int count = getgroups(static_cast<int>(current.size()), current.data());
    ASSERT_GE(count, 0);
    current.resize(static_cast<size_t>(count));
    EXPECT_EQ(current, groups);
  };
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "first pass" : "again, on the same thread");
    {
      Result<FsImpersonation> outer = FsImpersonation::Begin(CallerIdentity::FromCredentials(2001, 2000, {4242}));
      ASSERT_TRUE(outer.ok()) << outer.status().ToString();
      {
        Result<FsImpersonation> sameUid = FsImpersonation::Begin(CallerIdentity::FromCredentials(2001, 0, ownGroups));
        ASSERT_TRUE(sameUid.ok()) << sameUid.status().ToString();
        expectActingAs(2001, 0, ownGroups);
        {
          Result<FsImpersonation> same = FsImpersonation::Begin(CallerIdentity::FromCredentials(2001, 0, ownGroups));
          ASSERT_TRUE(same.ok()) << same.status().ToString();
          expectActingAs(2001, 0, ownGroups);
        }
        expectActingAs(2001, 0, ownGroups);
        {
          Result<FsImpersonation> other = FsImpersonation::Begin(CallerIdentity::FromCredentials(2002, 2000, {4242}));
          ASSERT_TRUE(other.ok()) << other.status().ToString();
          expectActingAs(2002, 2000, {4242});
          EXPECT_FALSE(CanOpenSecret());
        }
        expectActingAs(2001, 0, ownGroups);
        {
          // The ids of the scope just ended, each of which was restored.
          Result<FsImpersonation> thatAgain = FsImpersonation::Begin(CallerIdentity::FromCredentials(2002, 2000, {4242}));
          ASSERT_TRUE(thatAgain.ok()) << thatAgain.status().ToString();
          expectActingAs(2002, 2000, {4242});
        }
        expectActingAs(2001, 0, ownGroups);
      }
      expectActingAs(2001, 2000, {4242});
      EXPECT_FALSE(CanOpenSecret());
    }
    expectActingAs(0, 0, ownGroups);
    EXPECT_TRUE(CanOpenSecret());
    {
      Result<FsImpersonation> root = FsImpersonation::Begin(CallerIdentity::FromCredentials(0, 2000, ownGroups));
      ASSERT_TRUE(root.ok()) << root.status().ToString();
      expectActingAs(0, 2000, ownGroups);
    }
    expectActingAs(0, 0, ownGroups);
  }
}

// Without the rights to switch, Begin refuses and the thread stays as it was.
TEST(Impersonation, FailedSwitchIsRefusedNotIgnored) {
  auto askForAnotherUser = [] {
    const uid_t self = CurrentFsUid();
    const CallerIdentity other = CallerIdentity::FromCredentials(self + 1, 2000, {});
    Result<FsImpersonation> guard = FsImpersonation::Begin(other);
    EXPECT_EQ(guard.status().code(), zov::win32::kAccessDenied);
    EXPECT_EQ(CurrentFsUid(), self);
  };
  if (geteuid() != 0) {
    askForAnotherUser();
    return;
  }
  std::thread worker([&] {
    // Become an ordinary user on this thread only (a raw system call: glibc
    // would change every thread).
    ASSERT_EQ(syscall(SYS_setresuid, 3000, 3000, 3000), 0);
    askForAnotherUser();
  });
  worker.join();
  EXPECT_EQ(CurrentFsUid(), 0u);
}

}  // namespace
}  // namespace zov::platform

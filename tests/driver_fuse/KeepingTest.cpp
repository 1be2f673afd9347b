// What the filter keeps, on a real FUSE mount, for each action a user takes,
// run as an unprivileged user and as root.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>

#include "FilterHostFixture.h"
#include "platform/Identity.h"
#include "platform/Places.h"
#include "platform/SecurityDescriptor.h"
#include "tests/fixtures/WaitFor.h"

namespace zov::test {
namespace {

struct Actor {
  uid_t uid;
  gid_t gid;
  std::string sid;
  std::string sddl;  // of a 0644 file of the actor's in folders everyone can search
};

const Actor kNobody{65534, 65534, "S-1-22-1-65534",
                    "O:S-1-22-1-65534G:S-1-22-2-65534D:(A;;0x1f019f;;;S-1-22-1-65534)(A;;FR;;;S-1-22-2-65534)(A;;FR;;;WD)"};
const Actor kRoot{0, 0, "S-1-5-18", "O:SYG:S-1-22-2-0D:(A;;0x1f019f;;;SY)(A;;FR;;;S-1-22-2-0)(A;;FR;;;WD)"};

// What one kept object must hold.
struct Expected {
  std::string parentDir;  // relative to the case folder: "docs/"
  std::string finalComponent;
  std::string data;
  std::string image;
};

struct Case {
  std::string name;
  std::vector<std::string> argv;              // run in the case folder
  std::function<int()> body;                  // or this, in a child
  bool succeeds;
  std::vector<Expected> kept;                 // in any order
  std::map<std::string, std::string> after;   // file -> bytes; "" with absent = true below
  std::vector<std::string> absent;            // files that must be gone
  bool denyActor = false;                     // put the actor on the deny list first
};

std::string SelfImage() {
  char buffer[4096];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

std::vector<Case> Cases() {
  const std::string self = SelfImage();
  return {
      {"rm", {"/usr/bin/rm", "docs/a.txt"}, nullptr, true, {{"docs/", "a.txt", "old\n", "/usr/bin/rm"}}, {}, {"docs/a.txt"}},
      {"overwrite with >", {"/bin/sh", "-c", "echo new > docs/a.txt"}, nullptr, true,
       {{"docs/", "a.txt", "old\n", "/usr/bin/dash"}}, {{"docs/a.txt", "new\n"}}, {}},
      {"truncate -s 0", {"/usr/bin/truncate", "-s", "0", "docs/a.txt"}, nullptr, true,
       {{"docs/", "a.txt", "old\n", "/usr/bin/truncate"}}, {{"docs/a.txt", ""}}, {}},
      {"truncate(2) by path", {}, [] { return truncate("docs/a.txt", 0) == 0 ? 0 : 1; }, true,
       {{"docs/", "a.txt", "old\n", self}}, {{"docs/a.txt", ""}}, {}},
      {"truncate to 3 keeps nothing", {"/usr/bin/truncate", "-s", "3", "docs/a.txt"}, nullptr, true, {},
       {{"docs/a.txt", "old"}}, {}},
      {"mv onto an existing file", {"/usr/bin/mv", "docs/b.txt", "docs/a.txt"}, nullptr, true,
       {{"docs/", "b.txt", "bnew\n", "/usr/bin/mv"}, {"docs/", "a.txt", "old\n", "/usr/bin/mv"}},
       {{"docs/a.txt", "bnew\n"}}, {"docs/b.txt"}},
      {"editor save: temp file renamed over",
       {"/bin/sh", "-c", "printf edited > docs/.a.txt.swp && /usr/bin/mv docs/.a.txt.swp docs/a.txt"}, nullptr, true,
       {{"docs/", ".a.txt.swp", "edited", "/usr/bin/mv"}, {"docs/", "a.txt", "old\n", "/usr/bin/mv"}},
       {{"docs/a.txt", "edited"}}, {"docs/.a.txt.swp"}},
      {"first write to a versioned type, once per handle",
       {"/bin/sh", "-c", "exec 3>>docs/a.txt; echo more >&3; echo again >&3; exec 4>>docs/a.dat; echo x >&4"},
       nullptr, true, {{"docs/", "a.txt", "old\n", "/usr/bin/dash"}},
       {{"docs/a.txt", "old\nmore\nagain\n"}, {"docs/a.dat", "dat\nx\n"}}, {}},
      {"new file of a versioned type", {"/bin/sh", "-c", "echo fresh > docs/new.txt; echo more >> docs/new.txt"},
       nullptr, true, {{"docs/", "new.txt", "fresh\n", "/usr/bin/dash"}}, {{"docs/new.txt", "fresh\nmore\n"}}, {}},
      {"excluded folder", {"/usr/bin/rm", "excluded/a.txt"}, nullptr, true, {}, {}, {"excluded/a.txt"}},
      {"user on the deny list", {"/bin/sh", "-c", "cat docs/a.txt >/dev/null && echo x > docs/a.txt"}, nullptr,
       false, {}, {{"docs/a.txt", "old\n"}}, {}, true},
      {"denied user cannot delete", {"/usr/bin/rm", "docs/a.txt"}, nullptr, false, {}, {{"docs/a.txt", "old\n"}}, {},
       true},
      {"denied user cannot cut a file to any size", {"/usr/bin/truncate", "-s", "1", "docs/a.txt"}, nullptr, false, {},
       {{"docs/a.txt", "old\n"}}, {}, true},
      {"denied user cannot rename over a file", {"/usr/bin/mv", "docs/b.txt", "docs/a.txt"}, nullptr, false, {},
       {{"docs/a.txt", "old\n"}, {"docs/b.txt", "bnew\n"}}, {}, true},
  };
}

class KeepingTest : public FilterHostTest, public ::testing::WithParamInterface<Actor> {};

TEST_P(KeepingTest, EachActionKeepsExactlyWhatItChanges) {
  const Actor actor = GetParam();
  StartHost();
  ConnectEngine();
  const std::vector<Case> cases = Cases();
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.name);
    const std::string caseFolder = "case" + std::to_string(n);
    MakeFolder(caseFolder, actor.uid, actor.gid);
    MakeFolder(caseFolder + "/docs", actor.uid, actor.gid);
    MakeFolder(caseFolder + "/excluded", actor.uid, actor.gid);
    MakeFile(caseFolder + "/docs/a.txt", "old\n", actor.uid, actor.gid);
    MakeFile(caseFolder + "/docs/b.txt", "bnew\n", actor.uid, actor.gid);
    MakeFile(caseFolder + "/docs/a.dat", "dat\n", actor.uid, actor.gid);
    MakeFile(caseFolder + "/excluded/a.txt", "ex\n", actor.uid, actor.gid);
    if (c.denyActor) {
      ASSERT_EQ(engine_->SendText(PortCommand::AddDeniedUserSid, actor.sid), 0);
    }
    const std::vector<std::string> before = TempBinNames();

    const std::string cwd = root_ + "/" + caseFolder;
    int exitCode = c.body ? RunFunctionAs(actor.uid, actor.gid, cwd, c.body) : RunAs(actor.uid, actor.gid, cwd, c.argv);
    EXPECT_EQ(exitCode == 0, c.succeeds) << "exit " << exitCode;
    if (c.denyActor) {
      ASSERT_EQ(engine_->SendText(PortCommand::RemoveDeniedUserSid, actor.sid), 0);
    }

    for (const auto& [file, bytes] : c.after) EXPECT_EQ(ReadFile(cwd + "/" + file), bytes) << file;
    for (const auto& file : c.absent) EXPECT_FALSE(Exists(cwd + "/" + file)) << file;

    std::vector<KeptObject> kept = KeptObjects(before);
    // Nothing else in the bin: no stray data files, no unpublished records.
    EXPECT_EQ(TempBinNames().size(), before.size() + 2 * kept.size());
    ASSERT_EQ(kept.size(), c.kept.size());
    for (const Expected& expected : c.kept) {
      auto found = std::find_if(kept.begin(), kept.end(), [&](const KeptObject& object) {
        return object.finalComponent == expected.finalComponent && object.data == expected.data;
      });
      ASSERT_NE(found, kept.end()) << expected.finalComponent << " with " << expected.data;
      EXPECT_EQ(found->volumeName, rawView_);
      EXPECT_EQ(found->parentDir, "/" + caseFolder + "/" + expected.parentDir);
      EXPECT_EQ(found->userSid, actor.sid);
      EXPECT_EQ(found->processImage, expected.image);
      auto descriptor = platform::SecurityDescriptor::FromSelfRelative(found->securityDescriptor);
      ASSERT_TRUE(descriptor.ok());
      // The file was 0644 in folders everyone can search: owner, group and
      // everyone, with the owner's full rights.
      EXPECT_EQ(descriptor->ToSddl(), actor.sddl);
      EXPECT_EQ(descriptor->owner, actor.sid);
      EXPECT_EQ(descriptor->group, platform::GroupSidFromGid(actor.gid));
      EXPECT_TRUE(platform::AccessCheck(*descriptor, platform::CallerIdentity::FromCredentials(4242, 4242, {}),
                                        platform::rights::kFileGenericRead));
      EXPECT_FALSE(platform::AccessCheck(*descriptor, platform::CallerIdentity::FromCredentials(4242, 4242, {}),
                                         platform::rights::kFileGenericWrite));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Actors, KeepingTest,
                         ::testing::Values(kNobody, kRoot),
                         [](const auto& info) { return info.param.uid == 0 ? "root" : "nobody"; });

class BinGuardTest : public FilterHostTest, public ::testing::WithParamInterface<Actor> {};

TEST_P(BinGuardTest, WritesDeletesRenamesAndLinksIntoBinsAreRefused) {
  const Actor actor = GetParam();
  StartHost();
  ConnectEngine();
  MakeFolder("docs", actor.uid, actor.gid);
  MakeFile("docs/a.txt", "old\n", actor.uid, actor.gid);
  MakeFolder("$ZOV.Recycle.Temp", 0, 0, 0700);
  MakeFile("$ZOV.Recycle.Temp/kept", "kept\n", 0, 0, 0600);
  MakeFolder("$ZOV.Recycle.Bin", 0, 0, 0700);
  const std::vector<std::string> before = TempBinNames();
  const std::vector<std::vector<std::string>> attempts = {
      {"/bin/sh", "-c", "echo x > '$ZOV.Recycle.Temp/ObjectInfo{1}.dat'"},
      {"/bin/sh", "-c", "echo x >> '$ZOV.Recycle.Temp/kept'"},
      {"/usr/bin/rm", "-f", "$ZOV.Recycle.Temp/kept"},
      {"/usr/bin/mkdir", "$ZOV.Recycle.Bin/sub"},
      {"/usr/bin/mv", "docs/a.txt", "$ZOV.Recycle.Temp/a.txt"},
      {"/usr/bin/ln", "docs/a.txt", "$ZOV.Recycle.Temp/l"},
      {"/usr/bin/mv", "$ZOV.Recycle.Bin", "elsewhere"},
      {"/usr/bin/rmdir", "$ZOV.Recycle.Bin"},
      {"/usr/bin/truncate", "-s", "0", "$ZOV.Recycle.Temp/kept"},
      {"/usr/bin/truncate", "-s", "2", "$ZOV.Recycle.Temp/kept"},
      // A create asks no write access, yet adds a name.
      {"/usr/bin/perl", "-MFcntl", "-e", "sysopen(F, q{$ZOV.Recycle.Temp/ObjectInfo{2}.dat}, O_RDONLY|O_CREAT) or exit 1"},
      {"/usr/bin/mkdir", "docs/$zov.recycle.new"},
  };
  for (const auto& argv : attempts) {
    EXPECT_NE(RunAs(actor.uid, actor.gid, root_, argv), 0) << argv.back();
  }
  EXPECT_EQ(TempBinNames(), before);
  EXPECT_EQ(ReadFile(rawView_ + "/$ZOV.Recycle.Temp/kept"), "kept\n");
  EXPECT_TRUE(Exists(rawView_ + "/$ZOV.Recycle.Bin"));
  EXPECT_FALSE(Exists(rawView_ + "/$ZOV.Recycle.Bin/sub"));
  EXPECT_FALSE(Exists(rawView_ + "/docs/$zov.recycle.new"));
  EXPECT_EQ(ReadFile(root_ + "/docs/a.txt"), "old\n");
}

INSTANTIATE_TEST_SUITE_P(Actors, BinGuardTest,
                         ::testing::Values(kNobody, kRoot),
                         [](const auto& info) { return info.param.uid == 0 ? "root" : "nobody"; });

TEST_F(FilterHostTest, FileInAPrivateFolderIsNotReadableByOthersInItsDescriptor) {
  StartHost();
  ConnectEngine();
  MakeFolder("home", 1000, 1000, 0700);
  MakeFile("home/a.txt", "secret\n", 1000, 1000, 0644);
  MakeFolder("shared", 1000, 1000, 0755);
  MakeFile("shared/a.txt", "open\n", 1000, 1000, 0644);
  ASSERT_EQ(RunAs(1000, 1000, root_, {"/usr/bin/rm", "home/a.txt", "shared/a.txt"}), 0);
  std::vector<KeptObject> kept = KeptObjects();
  ASSERT_EQ(kept.size(), 2u);
  const auto other = platform::CallerIdentity::FromCredentials(1001, 1000, {});  // even of the same group
  const auto owner = platform::CallerIdentity::FromCredentials(1000, 1000, {});
  for (const KeptObject& object : kept) {
    auto descriptor = platform::SecurityDescriptor::FromSelfRelative(object.securityDescriptor);
    ASSERT_TRUE(descriptor.ok());
    EXPECT_TRUE(platform::AccessCheck(*descriptor, owner, platform::rights::kFileGenericRead));
    EXPECT_EQ(platform::AccessCheck(*descriptor, other, platform::rights::kFileGenericRead),
              object.parentDir == "/shared/")
        << object.parentDir << " " << descriptor->ToSddl();
  }
}

// The folders' permissions are read again once changed through the mount,
// even where the change leaves the folder's mode as it was: a user taken off
// a folder's ACL cannot reach what is deleted there the moment after.
TEST_F(FilterHostTest, AFoldersAclChangedThroughTheMountCountsForTheNextDelete) {
  StartHost();
  ConnectEngine();
  MakeFolder("team", 1000, 1000, 0750);
  MakeFile("team/a.dat", "a\n", 1000, 1000, 0640);
  MakeFile("team/b.dat", "b\n", 1000, 1000, 0640);
  const std::string team = rawView_ + "/team";
  if (std::system(("setfacl -m u:1001:rx " + team + " && setfacl -m u:1001:r " + team + "/a.dat " + team +
                   "/b.dat 2>/dev/null")
                      .c_str()) != 0) {
    GTEST_SKIP() << "setfacl is missing or the file system has no POSIX ACLs";
  }
  struct stat before;
  ASSERT_EQ(stat(team.c_str(), &before), 0);
  const auto member = platform::CallerIdentity::FromCredentials(1001, 1001, {});
  auto memberReads = [&](const std::string& name) {
    for (const KeptObject& object : KeptObjects()) {
      if (object.finalComponent != name) continue;
      auto descriptor = platform::SecurityDescriptor::FromSelfRelative(object.securityDescriptor);
      return descriptor.ok() && platform::AccessCheck(*descriptor, member, platform::rights::kFileGenericRead);
    }
    ADD_FAILURE() << name << " was not kept";
    return false;
  };

  ASSERT_EQ(RunAs(1000, 1000, root_, {"/usr/bin/rm", "team/a.dat"}), 0);
  EXPECT_TRUE(memberReads("a.dat"));
  ASSERT_EQ(RunAs(1000, 1000, root_, {"/usr/bin/setfacl", "-x", "u:1001", "team"}), 0);
  struct stat after;
  ASSERT_EQ(stat(team.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  ASSERT_EQ(RunAs(1000, 1000, root_, {"/usr/bin/rm", "team/b.dat"}), 0);
  EXPECT_FALSE(memberReads("b.dat"));
}

// The folders above the root count as they are at the delete: a user who
// makes its own folder above the root private keeps what is deleted below it
// from everyone else from then on, and opens it again as it opens the folder.
TEST_F(FilterHostTest, APermissionChangeAboveTheRootCountsForTheNextDelete) {
  ASSERT_EQ(chown(folder_.c_str(), 1000, 1000), 0);
  StartHost();
  ConnectEngine();
  MakeFolder("docs", 1000, 1000, 0755);
  for (const char* name : {"a.dat", "b.dat", "c.dat"}) MakeFile(std::string("docs/") + name, "x\n", 1000, 1000, 0644);
  const auto other = platform::CallerIdentity::FromCredentials(1001, 1001, {});
  auto otherReads = [&](const std::string& name) {
    for (const KeptObject& object : KeptObjects()) {
      if (object.finalComponent != name) continue;
      auto descriptor = platform::SecurityDescriptor::FromSelfRelative(object.securityDescriptor);
      return descriptor.ok() && platform::AccessCheck(*descriptor, other, platform::rights::kFileGenericRead);
    }
    ADD_FAILURE() << name << " was not kept";
    return false;
  };

  ASSERT_EQ(RunAs(1000, 1000, root_, {"/usr/bin/rm", "docs/a.dat"}), 0);
  EXPECT_TRUE(otherReads("a.dat"));
  ASSERT_EQ(RunAs(1000, 1000, root_, {"/bin/chmod", "0700", folder_}), 0);
  ASSERT_EQ(RunAs(1000, 1000, root_, {"/usr/bin/rm", "docs/b.dat"}), 0);
  EXPECT_FALSE(otherReads("b.dat"));
  ASSERT_EQ(RunAs(1000, 1000, root_, {"/bin/chmod", "0755", folder_}), 0);
  ASSERT_EQ(RunAs(1000, 1000, root_, {"/usr/bin/rm", "docs/c.dat"}), 0);
  EXPECT_TRUE(otherReads("c.dat"));
}

// Each kept file names the program that asked for it, also when the process
// exec'd another program the moment after keeping something for the first.
TEST_F(FilterHostTest, AProgramExecdWithinTheSecondIsRecordedAsItself) {
  StartHost();
  ConnectEngine();
  MakeFolder("docs", 1000, 1000, 0755);
  MakeFile("docs/first.txt", "first version\n", 1000, 1000, 0644);
  MakeFile("docs/victim.dat", "victim\n", 1000, 1000, 0644);
  ASSERT_EQ(RunAs(1000, 1000, root_,
                  {"/usr/bin/bash", "-c", "echo second version > docs/first.txt; exec /usr/bin/rm docs/victim.dat"}),
            0);
  std::map<std::string, std::string> programs;
  for (const KeptObject& object : KeptObjects()) programs[object.finalComponent] = object.processImage;
  EXPECT_EQ(programs, (std::map<std::string, std::string>{{"first.txt", "/usr/bin/bash"},
                                                          {"victim.dat", "/usr/bin/rm"}}));
}

TEST_F(FilterHostTest, NothingChangesWithoutAnEngineAndAfterItLeaves) {
  StartHost();
  MakeFolder("docs", 0, 0);
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) MakeFile(std::string("docs/") + name, "old\n", 0, 0);
  // Never connected: real deletes and overwrites, no bin folder at all.
  ASSERT_EQ(RunAs(0, 0, root_, {"/usr/bin/rm", "docs/a.txt"}), 0);
  ASSERT_EQ(RunAs(0, 0, root_, {"/bin/sh", "-c", "echo new > docs/b.txt"}), 0);
  EXPECT_FALSE(Exists(rawView_ + "/$ZOV.Recycle.Temp"));
  EXPECT_EQ(ReadFile(root_ + "/docs/b.txt"), "new\n");

  ConnectEngine();
  ASSERT_EQ(RunAs(0, 0, root_, {"/usr/bin/rm", "docs/c.txt"}), 0);
  EXPECT_EQ(KeptObjects().size(), 1u);

  // The engine leaves: everything passes again.
  engine_.reset();
  ASSERT_TRUE(zov::testing::WaitFor([&] { return driver_->Data().ClientCount.load() == 0; }, std::chrono::seconds(60)));
  ASSERT_EQ(RunAs(0, 0, root_, {"/usr/bin/rm", "docs/d.txt"}), 0);
  EXPECT_EQ(KeptObjects().size(), 1u);
  EXPECT_FALSE(Exists(root_ + "/docs/d.txt"));
}

// A host an engine started: a delete and an overwrite made as its mount
// appears, before the engine has sent its lists, wait for the lists and are
// kept; an engine that never sends them holds changes only until the bound.
TEST_F(FilterHostTest, ChangesMadeBeforeTheEnginesListsArriveWaitForThemAndAreKept) {
  using namespace std::chrono_literals;
  ZOVFltDriver::Options options = HostOptions();
  options.waitForEngineLists = 10min;  // here the lists end the wait, not the bound
  driver_ = std::make_unique<ZOVFltDriver>(options);
  ASSERT_TRUE(driver_->DriverEntry().ok());
  FindRawView();
  // Two folders: a delete holds its folder's lock in the kernel while the
  // host holds it, which would keep a change in the same folder from ever
  // reaching the host.
  MakeFolder("docs", 1000, 1000);
  MakeFolder("notes", 1000, 1000);
  MakeFile("docs/gone.dat", "deleted\n", 1000, 1000);
  MakeFile("notes/notes.txt", "overwritten\n", 1000, 1000);
  std::future<int> removed =
      std::async(std::launch::async, [&] { return RunAs(1000, 1000, root_, {"/usr/bin/rm", "docs/gone.dat"}); });
  std::future<int> overwritten = std::async(
      std::launch::async, [&] { return RunAs(1000, 1000, root_, {"/bin/sh", "-c", "echo new > notes/notes.txt"}); });
  const auto done = [](std::future<int>& run) { return run.wait_for(0s) == std::future_status::ready; };
  // The host holds them both (or, unheld, they have ended already).
  ASSERT_TRUE(zov::testing::WaitFor(
      [&] { return driver_->HeldRequests() >= 2 || (done(removed) && done(overwritten)); }, 60s));
  ConnectEngine();
  EXPECT_EQ(removed.get(), 0);
  EXPECT_EQ(overwritten.get(), 0);
  std::map<std::string, std::string> kept;
  for (const KeptObject& object : KeptObjects()) kept[object.finalComponent] = object.data;
  EXPECT_EQ(kept, (std::map<std::string, std::string>{{"gone.dat", "deleted\n"}, {"notes.txt", "overwritten\n"}}));
  EXPECT_FALSE(Exists(root_ + "/docs/gone.dat"));
  EXPECT_EQ(ReadFile(root_ + "/notes/notes.txt"), "new\n");
}

TEST_F(FilterHostTest, AnEngineThatNeverSendsItsListsHoldsChangesOnlyUntilTheBound) {
  using namespace std::chrono_literals;
  ZOVFltDriver::Options options = HostOptions();
  options.waitForEngineLists = 100ms;
  driver_ = std::make_unique<ZOVFltDriver>(options);
  ASSERT_TRUE(driver_->DriverEntry().ok());
  FindRawView();
  MakeFolder("docs", 1000, 1000);
  MakeFile("docs/a.dat", "old\n", 1000, 1000);
  MakeFile("docs/b.dat", "old\n", 1000, 1000);
  ASSERT_EQ(RunAs(1000, 1000, root_, {"/usr/bin/rm", "docs/a.dat"}), 0);
  EXPECT_FALSE(Exists(root_ + "/docs/a.dat"));
  EXPECT_TRUE(driver_->Data().ListsAtStart.Ended());
  EXPECT_TRUE(KeptObjects().empty());
  // An engine that comes later is served as ever.
  ConnectEngine();
  ASSERT_EQ(RunAs(1000, 1000, root_, {"/usr/bin/rm", "docs/b.dat"}), 0);
  ASSERT_EQ(KeptObjects().size(), 1u);
  EXPECT_EQ(KeptObjects().front().finalComponent, "b.dat");
}

TEST_F(FilterHostTest, DeleteOfAnOpenFileIsPublishedAtItsLastCloseEvenWithoutTheEngine) {
  StartHost();
  ConnectEngine();
  MakeFolder("docs", 0, 0);
  MakeFile("docs/a.txt", "old\n", 0, 0);
  int fd = open((root_ + "/docs/a.txt").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(RunAs(0, 0, root_, {"/usr/bin/rm", "docs/a.txt"}), 0);
  EXPECT_FALSE(Exists(root_ + "/docs/a.txt"));
  // Waiting under its waiting name, not published.
  EXPECT_TRUE(KeptObjects().empty());
  const std::vector<std::string> names = TempBinNames();
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [](const std::string& name) { return name.find(".pending") != std::string::npos; }),
            1);
  // The engine goes away meanwhile: a delete already taken over is still
  // completed.
  engine_.reset();
  ASSERT_TRUE(zov::testing::WaitFor([&] { return driver_->Data().ClientCount.load() == 0; }, std::chrono::seconds(60)));
  ASSERT_EQ(pwrite(fd, "late\n", 5, 4), 5);
  close(fd);
  // The release reaches the host after close(2) returns.
  std::vector<KeptObject> kept;
  ASSERT_TRUE(zov::testing::WaitFor(
      [&] {
        kept = KeptObjects();
        return !kept.empty();
      },
      std::chrono::seconds(60)));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].data, "old\nlate\n");
  EXPECT_EQ(kept[0].processImage, "/usr/bin/rm");
}

// A file deleted (or replaced by a rename) while a handle of it is open has
// as many links as it still has names where users look, as on the file
// system below: none after its last name went (a program notices its file
// was deleted so), one fewer after one of several; through the handle,
// whichever way the kernel serves it, and through a remaining name. The
// deleted file is still kept.
TEST_F(FilterHostTest, AnOpenFileHasTheLinkCountOfTheNamesLeftAfterADelete) {
  StartHost();
  ConnectEngine();
  MakeFolder("docs", 0, 0);
  struct Case {
    const char* what;
    const char* name;
    int flags;                // of the open before the delete
    const char* otherName;    // a second name of the file, or null
    const char* replacedBy;   // a file renamed over it, or null: unlinked
    nlink_t linksAfter;
    bool kept;
  };
  const Case cases[] = {
      {"its only name, a handle the host serves (a versioned file opened for writing)", "served.txt", O_RDWR,
       nullptr, nullptr, 0, true},
      {"its only name, a handle served by kernel passthrough", "passed.dat", O_RDWR, nullptr, nullptr, 0, true},
      {"its only name, a file the handle created", "created.dat", O_RDWR | O_CREAT | O_EXCL, nullptr, nullptr, 0,
       true},
      {"its only name, replaced by a rename", "replaced.dat", O_RDWR, nullptr, "new.dat", 0, true},
      {"one of two names", "first.dat", O_RDWR, "second.dat", nullptr, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = root_ + "/docs/" + c.name;
    if ((c.flags & O_CREAT) == 0) MakeFile(std::string("docs/") + c.name, "content", 0, 0);
    if (c.otherName != nullptr) {
      ASSERT_EQ(link((rawView_ + "/docs/" + c.name).c_str(), (rawView_ + "/docs/" + c.otherName).c_str()), 0);
    }
    const std::vector<std::string> before = TempBinNames();
    const int fd = open(path.c_str(), c.flags | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    if (c.flags & O_CREAT) {
      ASSERT_EQ(write(fd, "content", 7), 7);
    }
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_nlink, c.linksAfter + 1) << "before the delete";
    if (c.replacedBy != nullptr) {
      MakeFile(std::string("docs/") + c.replacedBy, "new", 0, 0);
      ASSERT_EQ(rename((root_ + "/docs/" + c.replacedBy).c_str(), path.c_str()), 0);
    } else {
      ASSERT_EQ(unlink(path.c_str()), 0);
    }
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_nlink, c.linksAfter) << "through the handle";
    // A write through the handle changes the attributes the kernel holds.
    ASSERT_EQ(pwrite(fd, "!", 1, 7), 1);
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_nlink, c.linksAfter) << "through the handle, after a write";
    EXPECT_EQ(st.st_size, 8);
    if (c.otherName != nullptr) {
      ASSERT_EQ(stat((root_ + "/docs/" + c.otherName).c_str(), &st), 0);
      EXPECT_EQ(st.st_nlink, c.linksAfter) << "through the other name";
    }
    close(fd);
    // The release reaches the host after close(2) returns. (A rename keeps
    // a copy of the file it moves too.)
    std::vector<KeptObject> kept;
    auto keptOfThisFile = [&] {
      kept.clear();
      for (KeptObject& object : KeptObjects(before)) {
        if (object.finalComponent == c.name) kept.push_back(std::move(object));
      }
      return !kept.empty();
    };
    if (c.kept) {
      ASSERT_TRUE(zov::testing::WaitFor(keptOfThisFile, std::chrono::seconds(60)));
    } else {
      keptOfThisFile();
    }
    ASSERT_EQ(kept.size(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_EQ(kept[0].data, "content!");
    }
  }
}

TEST_F(FilterHostTest, FilesAUserCreatesBelongToThatUser) {
  StartHost();
  ConnectEngine();
  MakeFolder("docs", 65534, 65534, 0777);
  ASSERT_EQ(RunAs(65534, 65534, root_ + "/docs", {"/bin/sh", "-c", "echo x > mine.txt && mkdir sub && ln -s mine.txt link"}), 0);
  for (const char* name : {"mine.txt", "sub", "link"}) {
    struct stat st;
    ASSERT_EQ(lstat((rawView_ + "/docs/" + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_uid, 65534u) << name;
    EXPECT_EQ(st.st_gid, 65534u) << name;
  }
  struct stat st;
  ASSERT_EQ(stat((rawView_ + "/docs/mine.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // the caller's umask 022
  // A user cannot remove another user's file in a folder it may not write.
  MakeFolder("rootonly", 0, 0, 0755);
  MakeFile("rootonly/r.txt", "r\n", 0, 0);
  EXPECT_NE(RunAs(65534, 65534, root_, {"/usr/bin/rm", "-f", "rootonly/r.txt"}), 0);
  EXPECT_TRUE(Exists(rawView_ + "/rootonly/r.txt"));
  EXPECT_TRUE(KeptObjects().empty());
}

// Two roots whose paths differ only in case are two folders: an exclusion
// entry of one leaves the other's deletes kept.
TEST_F(FilterHostTest, AnExclusionOfOneRootLeavesARootDifferingOnlyInCaseKept) {
  const std::string upper = folder_ + "/X/Docs", lower = folder_ + "/X/docs";
  for (const std::string& root : {upper, lower}) {
    for (const std::string folder : {"/private", "/scratch"}) {
      std::filesystem::create_directories(root + folder);
      // Each file holds its own path, so the kept copies tell which were kept.
      std::ofstream(root + folder + "/a.dat") << root.substr(folder_.size()) + folder;
    }
  }
  ZOVFltDriver::Options options = HostOptions();
  options.roots = {upper, lower};
  driver_ = std::make_unique<ZOVFltDriver>(options);
  ASSERT_TRUE(driver_->DriverEntry().ok());
  ASSERT_EQ(driver_->AttachedVolumeCount(), 2u);
  engine_ = std::make_unique<PortClient>(folder_ + "/port");
  ASSERT_EQ(engine_->admission(), 0);
  ASSERT_EQ(engine_->SendText(PortCommand::SetInclusionFilter, upper + "/*;" + lower + "/*;"), 0);
  ASSERT_EQ(engine_->SendText(PortCommand::SetExclusionFilter, upper + "/private/*;" + lower + "/scratch/*;"), 0);

  for (const std::string& root : {upper, lower}) {
    ASSERT_EQ(RunAs(0, 0, root, {"/usr/bin/rm", "private/a.dat", "scratch/a.dat"}), 0) << root;
  }
  std::vector<std::string> kept;
  for (const auto& view : std::filesystem::directory_iterator(platform::RawViewsFolder())) {
    rawView_ = view.path();
    for (const KeptObject& object : KeptObjects()) kept.push_back(object.data);
  }
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"/X/Docs/scratch", "/X/docs/private"}));
}

}  // namespace
}  // namespace zov::test

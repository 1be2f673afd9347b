// A crashed filter host must not lock users out of their folders.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "Common/ObjectInfoRecord.h"
#include "Common/StoredName.h"
#include "FilterHostFixture.h"
#include "driver/RecordWriter.h"
#include "platform/FileTime.h"
#include "platform/Identity.h"
#include "platform/SecurityDescriptor.h"
#include "tests/fixtures/KilledAtExit.h"
#include "tests/fixtures/WaitFor.h"

namespace zov::test {
namespace {

constexpr long kFuseSuperMagic = 0x65735546;

bool IsFuseMount(const std::string& path) {
  struct statfs fs;
  return statfs(path.c_str(), &fs) == 0 && fs.f_type == kFuseSuperMagic;
}

// The underlying file system is back: a dead FUSE mount answers ENOTCONN.
bool IsUnderlying(const std::string& path) {
  struct statfs fs;
  return statfs(path.c_str(), &fs) == 0 && fs.f_type != kFuseSuperMagic;
}

// The host mounts and dies within seconds.
bool WaitFor(const std::function<bool()>& condition) {
  return zov::testing::WaitFor(condition, std::chrono::seconds(3));
}

TEST_F(FilterHostTest, KilledHostLeavesTheUnderlyingTreeAndARestartCoversItAgain) {
  std::ofstream(root_ + "/a.txt") << "mine\n";
  zov::testing::KilledAtExit host(fork());
  if (host.pid() == 0) {
    ZOVFltDriver::Options options;
    options.cmdlineFile = folder_ + "/cmdline";
    options.roots = {root_};
    options.portPath = folder_ + "/port";
    options.objectIdFloorFile = folder_ + "/objectid";
    ZOVFltDriver driver(options);
    if (!driver.DriverEntry().ok()) _exit(1);
    while (true) pause();
  }
  ASSERT_TRUE(WaitFor([&] { return IsFuseMount(root_); })) << "the host never mounted";
  EXPECT_EQ(ReadFile(root_ + "/a.txt"), "mine\n");
  host.Kill();
  ASSERT_TRUE(WaitFor([&] { return IsUnderlying(root_); })) << "the dead host's mount stayed";
  EXPECT_EQ(ReadFile(root_ + "/a.txt"), "mine\n");

  StartHost();
  EXPECT_TRUE(IsFuseMount(root_));
  EXPECT_EQ(ReadFile(root_ + "/a.txt"), "mine\n");
}

// Records follow the caller's answer on a thread of their own. A host killed
// after its callers were answered and before their records were written
// loses no kept file: the next host writes the records it noted, each
// deleted file's descriptor judged by the folders it was deleted from.
TEST_F(FilterHostTest, AHostKilledBeforeWritingItsRecordsLosesNoKeptFile) {
  ASSERT_EQ(mkdir((root_ + "/docs").c_str(), 0777), 0);
  ASSERT_EQ(chmod((root_ + "/docs").c_str(), 0777), 0);
  std::ofstream(root_ + "/docs/gone.dat") << "deleted bytes\n";
  std::ofstream(root_ + "/docs/old.txt") << "first version\n";
  std::ofstream(root_ + "/docs/replaced.dat") << "replaced bytes\n";
  ASSERT_EQ(chmod((root_ + "/docs/gone.dat").c_str(), 0644), 0);
  // A user's private folder: nobody else may read what was deleted in it.
  const std::string home = root_ + "/home";
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  std::ofstream(home + "/mine.dat") << "private bytes\n";
  ASSERT_EQ(chmod((home + "/mine.dat").c_str(), 0644), 0);
  ASSERT_EQ(chown((home + "/mine.dat").c_str(), 1000, 1000), 0);
  ASSERT_EQ(chown(home.c_str(), 1000, 1000), 0);
  pid_t host = fork();
  if (host == 0) {
    ZOVFltDriver::Options options = HostOptions();
    options.holdRecords = true;  // answered, never recorded
    ZOVFltDriver driver(options);
    if (!driver.DriverEntry().ok()) _exit(1);
    while (true) pause();
  }
  ASSERT_TRUE(WaitFor([&] { return IsFuseMount(root_); })) << "the host never mounted";
  ASSERT_TRUE(WaitFor([&] { return Exists(folder_ + "/port"); }));
  ConnectEngine();
  FindRawView();
  const uint64_t changesBegin = platform::CurrentFileTime();
  ASSERT_EQ(RunAs(1000, 1000, root_, {"/usr/bin/rm", "-f", "docs/gone.dat", "home/mine.dat"}), 0);
  ASSERT_EQ(RunAs(0, 0, root_, {"/bin/sh", "-c", "echo second version > docs/old.txt"}), 0);
  ASSERT_EQ(RunAs(0, 0, root_, {"/bin/sh", "-c", "echo newer > docs/new.dat && mv docs/new.dat docs/replaced.dat"}), 0);
  const uint64_t changesEnd = platform::CurrentFileTime();
  EXPECT_FALSE(Exists(root_ + "/docs/gone.dat"));
  // The data files are in the temporary bin (the replaced file's and the
  // copy of the renamed one too), none has its record yet.
  EXPECT_EQ(TempBinNames().size(), 5u);
  EXPECT_TRUE(KeptObjects().empty());

  kill(host, SIGKILL);
  waitpid(host, nullptr, 0);
  engine_.reset();
  ASSERT_TRUE(WaitFor([&] { return IsUnderlying(root_); })) << "the dead host's mount stayed";

  StartHost();
  std::vector<KeptObject> kept = KeptObjects();
  ASSERT_EQ(kept.size(), 5u);
  for (const KeptObject& object : kept) {
    // Dated when the file changed, not when the next host wrote its record.
    EXPECT_GE(object.changeTime, changesBegin) << object.finalComponent;
    EXPECT_LE(object.changeTime, changesEnd) << object.finalComponent;
  }
  std::sort(kept.begin(), kept.end(),
            [](const KeptObject& a, const KeptObject& b) { return a.finalComponent < b.finalComponent; });
  EXPECT_EQ(kept[2].finalComponent, "new.dat");  // the renamed file's copy
  EXPECT_EQ(kept[2].data, "newer\n");
  EXPECT_EQ(kept[4].finalComponent, "replaced.dat");
  EXPECT_EQ(kept[4].data, "replaced bytes\n");
  kept.erase(kept.begin() + 4);
  kept.erase(kept.begin() + 2);
  EXPECT_EQ(kept[0].finalComponent, "gone.dat");
  EXPECT_EQ(kept[0].data, "deleted bytes\n");
  EXPECT_EQ(kept[0].parentDir, "/docs/");
  EXPECT_EQ(kept[0].userSid, "S-1-22-1-1000");
  EXPECT_EQ(kept[0].processImage, "/usr/bin/rm");
  EXPECT_EQ(kept[1].finalComponent, "mine.dat");
  EXPECT_EQ(kept[1].data, "private bytes\n");
  EXPECT_EQ(kept[2].finalComponent, "old.txt");
  EXPECT_EQ(kept[2].data, "first version\n");
  const auto other = platform::CallerIdentity::FromCredentials(1001, 1000, {});
  const auto owner = platform::CallerIdentity::FromCredentials(1000, 1000, {});
  for (const KeptObject& object : {kept[0], kept[1]}) {
    auto descriptor = platform::SecurityDescriptor::FromSelfRelative(object.securityDescriptor);
    ASSERT_TRUE(descriptor.ok()) << object.finalComponent;
    EXPECT_TRUE(platform::AccessCheck(*descriptor, owner, platform::rights::kFileGenericRead)) << object.finalComponent;
    EXPECT_EQ(platform::AccessCheck(*descriptor, other, platform::rights::kFileGenericRead), object.parentDir == "/docs/")
        << object.finalComponent << " " << descriptor->ToSddl();
  }
  EXPECT_EQ(ReadFile(root_ + "/docs/old.txt"), "second version\n");
  // Written once: a second start finds nothing left to record.
  const std::vector<std::string> names = TempBinNames();
  driver_.reset();
  StartHost();
  EXPECT_EQ(TempBinNames(), names);
}

// A journal that cannot be read whole (here: damaged after its first entry)
// costs the host no crash at attach: the whole entries are recorded, the
// journal is set aside under a name of its own and the log says so.
TEST_F(FilterHostTest, AJournalThatCannotBeReadWholeIsSetAsideAndReported) {
  const std::string temp = root_ + "/$ZOV.Recycle.Temp";
  ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
  const std::string objectId = "{1dd8b35fc693de4}";
  const std::string dataFile = objectId + "noted.dat";
  std::ofstream(temp + "/" + dataFile) << "noted bytes\n";
  const uint64_t changeTime = 0x01DD8B35FC693DE4ull;
  ObjectInfoRecord record{"", "/run/raw", "/docs/", "noted.dat", objectId, "S-1-22-1-1000", "/usr/bin/rm", changeTime};
  const std::string journal = EncodeJournalNote({objectId, dataFile, EncodeObjectInfo(record), std::nullopt});
  std::ofstream(temp + "/" + std::string(kRecordJournalName), std::ios::binary)
      << journal << std::string("\x5a\x52\x4a\x31\xff\xff\xff\x7f damaged", 16);

  ::testing::internal::CaptureStderr();
  StartHost();
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::vector<KeptObject> kept = KeptObjects();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].finalComponent, "noted.dat");
  EXPECT_EQ(kept[0].data, "noted bytes\n");
  EXPECT_EQ(kept[0].changeTime, changeTime);
  EXPECT_FALSE(Exists(temp + "/" + std::string(kRecordJournalName)));
  EXPECT_TRUE(Exists(temp + "/" + std::string(kRecordJournalName) + ".unread.1"));
  EXPECT_NE(log.find("could not be read whole (cut off or damaged)"), std::string::npos) << log;
  EXPECT_NE(log.find("set aside as ZOVFlt.journal.unread.1"), std::string::npos) << log;
}

// Names in the temporary bin (below the mount) that are neither a record
// nor the data file a record names: what nothing will ever take in.
std::vector<std::string> Unrecorded(const std::vector<std::string>& names, const std::vector<KeptObject>& kept) {
  std::set<std::string> named;
  for (const KeptObject& object : kept) named.insert(MakeBoundedFileName(object.finalComponent, object.objectId));
  std::vector<std::string> unrecorded;
  for (const std::string& name : names) {
    if (name.rfind("ObjectInfo{", 0) != 0 && named.count(name) == 0) unrecorded.push_back(name);
  }
  return unrecorded;
}

// A host stopped between linking the file a rename replaces into the
// temporary bin and the rename itself leaves a second name of the live file
// there (a file of two names is never kept when deleted), and one stopped
// during a copy leaves the copy cut off. The next attach removes both.
TEST_F(FilterHostTest, AttachRemovesALinkToALiveFileAndACopyCutOffInTheTemporaryBin) {
  ASSERT_EQ(mkdir((root_ + "/docs").c_str(), 0777), 0);
  std::ofstream(root_ + "/docs/live.dat") << "live bytes\n";
  const std::string temp = root_ + "/$ZOV.Recycle.Temp";
  ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
  const std::string stray = temp + "/" + MakeBoundedFileName("live.dat", "{00000000A}");
  ASSERT_EQ(link((root_ + "/docs/live.dat").c_str(), stray.c_str()), 0);
  std::ofstream(temp + "/{00000000B}.partial") << "cut o";
  StartHost();
  ConnectEngine();
  EXPECT_TRUE(TempBinNames().empty());
  struct stat st;
  ASSERT_EQ(stat((rawView_ + "/docs/live.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
  ASSERT_EQ(unlink((root_ + "/docs/live.dat").c_str()), 0);
  std::vector<KeptObject> kept = KeptObjects();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].data, "live bytes\n");
}

// A host killed while it copies a version (the overwrite of a large
// versioned file waits for the copy) leaves no data file without a record
// after the next attach, and every copy kept is whole. The host is killed as
// soon as a copy is seen being made; a few rounds, in case a copy ends
// before it is seen.
TEST_F(FilterHostTest, AHostKilledDuringACopyLeavesNoDataFileWithoutARecord) {
  ASSERT_EQ(mkdir((root_ + "/docs").c_str(), 0777), 0);
  const std::string big(48 << 20, 'o');
  bool caught = false;
  for (int round = 0; round < 5 && !caught; ++round) {
    std::ofstream(root_ + "/docs/big.txt", std::ios::trunc) << big;
    zov::testing::KilledAtExit host(fork());
    if (host.pid() == 0) {
      ZOVFltDriver driver(HostOptions());
      if (!driver.DriverEntry().ok()) _exit(1);
      while (true) pause();
    }
    ASSERT_TRUE(WaitFor([&] { return IsFuseMount(root_); })) << "the host never mounted";
    ASSERT_TRUE(WaitFor([&] { return Exists(folder_ + "/port"); }));
    ConnectEngine();
    FindRawView();
    const std::string temp = rawView_ + "/$ZOV.Recycle.Temp";
    zov::testing::KilledAtExit writer(fork());
    if (writer.pid() == 0) {
      const int fd = open((root_ + "/docs/big.txt").c_str(), O_WRONLY | O_TRUNC);
      _exit(fd >= 0 ? 0 : 1);
    }
    caught = zov::testing::WaitFor(
        [&] {
          DIR* dir = opendir(temp.c_str());
          if (dir == nullptr) return false;
          bool copying = false;
          while (dirent* entry = readdir(dir)) {
            struct stat st;
            copying |= entry->d_name[0] == '{' && fstatat(dirfd(dir), entry->d_name, &st, 0) == 0 &&
                       st.st_size > 0 && static_cast<size_t>(st.st_size) < big.size();
          }
          closedir(dir);
          return copying;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(1));
    host.Kill();
    writer.Kill();
    engine_.reset();
    ASSERT_TRUE(WaitFor([&] { return IsUnderlying(root_); })) << "the dead host's mount stayed";
  }
  EXPECT_TRUE(caught) << "no copy was ever seen being made";
  StartHost();
  const std::vector<KeptObject> kept = KeptObjects();
  EXPECT_TRUE(Unrecorded(TempBinNames(), kept).empty());
  for (const KeptObject& object : kept) EXPECT_TRUE(object.data == big) << object.objectId << " is not whole";
}

}  // namespace
}  // namespace zov::test

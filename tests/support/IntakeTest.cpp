// The intake on a temporary system: records written in the filter host's
// format, a real catalogue, real moves. Every case checks what is left in the
// temporary bin, in the bin's storage and in the catalogue.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "BinStore/BinList.h"
#include "BinStore/BinSettings.h"
#include "Common/DateText.h"
#include "Common/ObjectInfoRecord.h"
#include "Common/StoredName.h"
#include "platform/FileInfo.h"
#include "platform/PosixSecurity.h"
#include "platform/SecurityDescriptor.h"
#include "support/ProcessIntermediateFiles.h"
#include "tests/fixtures/BinConsistency.h"
#include "tests/fixtures/TestCatalogue.h"
#include "tests/fixtures/WaitFor.h"
#include "tests/support/EngineFixture.h"

namespace zov {
namespace {

namespace fs = std::filesystem;

std::string DescriptorOf(uid_t uid, gid_t gid, mode_t mode) {
  const platform::PosixPermissions file = platform::PosixPermissions::FromMode(uid, gid, mode);
  return platform::DescriptorForFile(file, {}).ToSelfRelative();
}

ObjectInfoRecord Record(const std::string& id, const std::string& folder, const std::string& name,
                        const std::string& process = "/usr/bin/rm") {
  ObjectInfoRecord record;
  record.securityDescriptor = DescriptorOf(1000, 1000, 0640);
  record.volumeName = "/run/Zovrine/raw/Volume{x}";
  record.parentDir = folder;
  record.finalComponent = name;
  record.objectId = id;
  record.userSid = "S-1-22-1-1000";
  record.processImage = process;
  return record;
}

class IntakeTest : public testing_engine::EngineTest {
 protected:
  IntakeIntervals NoPauses() {
    IntakeIntervals intervals;
    intervals.wait = std::chrono::milliseconds(0);
    return intervals;
  }
  // Writes the record (as `bytes`, or encoded) and its data file.
  void Put(const std::string& id, const std::string& recordBytes, const std::string& dataName,
           const std::optional<std::string>& data) {
    std::ofstream(TempBin() + "/" + ObjectInfoFileName(id), std::ios::binary) << recordBytes;
    if (data) std::ofstream(TempBin() + "/" + dataName, std::ios::binary) << *data;
  }
  void Put(const ObjectInfoRecord& record, const std::optional<std::string>& data) {
    Put(record.objectId, EncodeObjectInfo(record), MakeBoundedFileName(record.finalComponent, record.objectId), data);
  }
  IntakeCounts Run() { return ProcessVolume(Volume(0), NoPauses(), nullptr, false); }
  std::vector<CBinListItem> Rows() {
    CBinList list(Volume(0).VolumePath);
    CBinItemList items;
    EXPECT_TRUE(list.GetItemsFromPath("/", items, true, nullptr).ok());
    std::vector<CBinListItem> rows;
    for (size_t i = 0; i < items.size(); ++i) rows.push_back(items[i]);
    return rows;
  }
  std::string Stored(const std::string& folder, const std::string& storedName) {
    return BinFolder() + "/Volume{local}" + folder + storedName;
  }
  std::vector<std::string> TempNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(TempBin())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(IntakeTest, KeptFileBecomesARowWithItsUserProgramAndDescriptor) {
  Put(Record("{1000000001}", "/docs/", "a.txt"), "v1");
  Put(Record("{1000000002}", "/", "it's \"q\" | UniqueName:x.txt", ""), "v2");
  const IntakeCounts counts = Run();
  EXPECT_EQ(counts.kept, 2u);
  EXPECT_TRUE(TempNames().empty());
  const std::vector<CBinListItem> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  const CBinListItem& a = rows[0].FileName == "a.txt" ? rows[0] : rows[1];
  const CBinListItem& q = rows[0].FileName == "a.txt" ? rows[1] : rows[0];
  EXPECT_EQ(a.UniqueName, "{1000000001}");
  EXPECT_EQ(a.ParentFolder, "/docs/");
  EXPECT_EQ(a.FileSize, 2);
  EXPECT_EQ(a.ProcessName, "/usr/bin/rm");
  EXPECT_EQ(a.UserSID, "S-1-22-1-1000");
  EXPECT_EQ(a.SDDL.substr(0, 28), "O:S-1-22-1-1000G:S-1-22-2-10");
  EXPECT_EQ(testing::ReadAll(Stored("/docs/", "{1000000001}a.txt")), "v1");
  EXPECT_EQ(q.ProcessName, "(Remote machine)");
  EXPECT_EQ(q.ParentFolder, "/");
  EXPECT_TRUE(testing::CheckBinConsistency().Clean()) << testing::CheckBinConsistency().ToString();
}

// The maintenance removes empty bin folders while a pass runs: never the
// storage folder the pass works in, nor a folder the pass has just made for
// a kept file and not yet moved the file into. Every file is kept in this
// pass, none deferred to the next.
TEST_F(IntakeTest, EmptyFoldersRemovedDuringAPassNeverDeferAKeptFile) {
  constexpr int kFiles = 200;
  for (int i = 0; i < kFiles; ++i) {
    const std::string id = "{10000" + std::to_string(10000 + i) + "}";
    Put(Record(id, "/u" + std::to_string(i) + "/sub/", "f.txt"), "v");
  }
  std::atomic<bool> passing{true};
  std::thread remover([&] {
    CBinList bin(Volume(0).VolumePath);
    while (passing.load()) bin.RemoveEmptyFolders();
  });
  const IntakeCounts counts = Run();
  passing = false;
  remover.join();
  EXPECT_EQ(counts.kept, static_cast<uint64_t>(kFiles));
  EXPECT_EQ(counts.deferred, 0u);
  EXPECT_TRUE(TempNames().empty());
}

// A version is dated by the change time its record carries, however late
// the record was written; a record of an earlier build, without one, by the
// record file's creation.
TEST_F(IntakeTest, AVersionIsDatedByItsRecordsChangeTimeOrElseByTheRecordsCreation) {
  ObjectInfoRecord dated = Record("{1000000011}", "/docs/", "dated.txt");
  dated.changeTime = ParseFileTimeText("2021-06-01 12:34:56.789");
  Put(dated, "v1");
  Put(Record("{1000000012}", "/docs/", "undated.txt"), "v2");
  Result<platform::FileInfo> undatedRecord = platform::FileInfoOfPath(TempBin() + "/" + ObjectInfoFileName("{1000000012}"));
  ASSERT_TRUE(undatedRecord.ok());
  EXPECT_EQ(Run().kept, 2u);
  const std::vector<CBinListItem> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  for (const CBinListItem& row : rows) {
    EXPECT_EQ(row.DeleteTime, row.FileName == "dated.txt"
                                  ? "2021-06-01 12:34:56.789"
                                  : FileTimeText(FileTimeFromUnixTime(undatedRecord->creationSeconds,
                                                                      undatedRecord->creationNanoseconds)))
        << row.FileName;
  }
}

// A record dated a year ahead (a clock stepped back when it was written)
// is dated by its file's creation instead: versions kept after it are newer,
// and at a limit of one version the newest of them stays.
TEST_F(IntakeTest, AChangeTimeAfterTheRecordWasWrittenCountsAsTheRecordsCreation) {
  ObjectInfoRecord future = Record("{1000000021}", "/docs/", "f.txt");
  future.changeTime = platform::CurrentFileTime() + 365ull * 24 * 3600 * platform::kFileTimeTicksPerSecond;
  Put(future, "future");
  Result<platform::FileInfo> futureRecord = platform::FileInfoOfPath(TempBin() + "/" + ObjectInfoFileName("{1000000021}"));
  ASSERT_TRUE(futureRecord.ok());
  for (const char* id : {"{1000000022}", "{1000000023}"}) {
    ObjectInfoRecord real = Record(id, "/docs/", "f.txt");
    real.changeTime = platform::CurrentFileTime();
    Put(real, id);
  }
  ASSERT_EQ(Run().kept, 3u);
  for (const CBinListItem& row : Rows()) {
    if (row.UniqueName != "{1000000021}") continue;
    EXPECT_EQ(row.DeleteTime, FileTimeText(FileTimeFromUnixTime(futureRecord->creationSeconds,
                                                                futureRecord->creationNanoseconds)));
  }

  EXPECT_EQ(CBinList(Volume(0).VolumePath).PurgeMaxFileVersions(1), 2u);
  const std::vector<CBinListItem> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].UniqueName, "{1000000023}");
  EXPECT_EQ(testing::ReadAll(Stored("/docs/", "{1000000023}f.txt")), "{1000000023}");
}

TEST_F(IntakeTest, VersionCopyMadeByRootIsHandedBackToItsOwner) {
  ObjectInfoRecord record = Record("{1000000003}", "/docs/", "b.txt");
  record.securityDescriptor = DescriptorOf(1000, 100, 0640);
  Put(record, "copy");
  ASSERT_EQ(chmod((TempBin() + "/{1000000003}b.txt").c_str(), 0600), 0);  // as the host made it
  ASSERT_EQ(Run().kept, 1u);
  struct stat st {};
  ASSERT_EQ(lstat(Stored("/docs/", "{1000000003}b.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1000u);
  EXPECT_EQ(st.st_gid, 100u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(IntakeTest, SkippedObjectsLeaveNothing) {
  Put(Record("{1000000004}", "/", "empty.txt"), "");
  Put(Record("{1000000005}", "/", "SCRATCH.TMP"), "x");  // excluded type "*.tmp", case ignored
  Put(Record("{1000000006}", "/", "gone.txt"), std::nullopt);
  const IntakeCounts counts = Run();
  EXPECT_EQ(counts.skipped, 2u);
  EXPECT_EQ(counts.dropped, 1u);
  EXPECT_TRUE(TempNames().empty());
  EXPECT_TRUE(Rows().empty());
}

TEST_F(IntakeTest, ForgedRecordsAreSetAsideWithNothingMoved) {
  struct Case {
    const char* what;
    std::function<std::string(ObjectInfoRecord&)> forge;  // returns the record bytes
    std::string dataName;
  };
  auto encoded = [](ObjectInfoRecord& r) { return EncodeObjectInfo(r); };
  const std::string outside = top_ + "/outside";
  std::ofstream(outside) << "precious";
  const Case cases[] = {
      {"file name with ..", [&](ObjectInfoRecord& r) { r.finalComponent = "../../outside"; return encoded(r); }, ""},
      {"absolute file name", [&](ObjectInfoRecord& r) { r.finalComponent = outside; return encoded(r); }, ""},
      {"folder climbing out", [&](ObjectInfoRecord& r) { r.parentDir = "/../../etc/"; return encoded(r); }, "x"},
      {"folder not absolute", [&](ObjectInfoRecord& r) { r.parentDir = "etc/"; return encoded(r); }, "x"},
      {"id with a quote", [&](ObjectInfoRecord& r) { r.objectId = "{1' OR '1'='1}"; return encoded(r); }, "x"},
      {"id of another record", [&](ObjectInfoRecord& r) { r.objectId = "{2000000001}"; return encoded(r); }, "x"},
      {"oversized file name", [&](ObjectInfoRecord& r) { r.finalComponent = std::string(300, 'n'); return encoded(r); }, "x"},
      {"oversized descriptor length", [&](ObjectInfoRecord& r) {
         std::string bytes = encoded(r);
         bytes.replace(0, 4, "\xff\xff\xff\xff");
         return bytes; }, "x"},
      {"truncated record", [&](ObjectInfoRecord& r) { std::string b = encoded(r); return b.substr(0, b.size() - 7); }, "x"},
      {"empty record (power loss)", [&](ObjectInfoRecord&) { return std::string(); }, "x"},
      {"string without its end", [&](ObjectInfoRecord& r) { std::string b = encoded(r); return b.substr(0, b.size() - 2); }, "x"},
      {"bytes after the record", [&](ObjectInfoRecord& r) { return encoded(r) + "zz"; }, "x"},
      {"user SID not a SID", [&](ObjectInfoRecord& r) { r.userSid = "S-1-5-x'"; return encoded(r); }, "x"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char id[32];
    std::snprintf(id, sizeof id, "{30000000%02d}", ++n);
    ObjectInfoRecord record = Record(id, "/docs/", "f.txt");
    const std::string bytes = c.forge(record);
    Put(id, bytes, std::string(id) + "f.txt", std::string("data"));
    const IntakeCounts counts = Run();
    EXPECT_EQ(counts.setAside, 1u);
    EXPECT_TRUE(fs::exists(TempBin() + "/" + ObjectInfoFileName(id) + ".13.err"));
    EXPECT_EQ(testing::ReadAll(TempBin() + "/" + id + "f.txt"), "data") << "the data file stays";
  }
  EXPECT_EQ(testing::ReadAll(outside), "precious");
  EXPECT_TRUE(Rows().empty());
  EXPECT_FALSE(fs::exists(BinFolder() + "/Volume{local}/docs"));
}

TEST_F(IntakeTest, PlantedFilesAreNotFollowed) {
  const std::string outside = top_ + "/outside";
  std::ofstream(outside) << "precious";
  // A data file that is a symlink to a file elsewhere.
  Put(Record("{4000000001}", "/", "link.txt"), std::nullopt);
  fs::create_symlink(outside, TempBin() + "/{4000000001}link.txt");
  // A record that belongs to another user.
  Put(Record("{4000000002}", "/", "mine.txt"), "x");
  ASSERT_EQ(chown((TempBin() + "/" + ObjectInfoFileName("{4000000002}")).c_str(), 1000, 1000), 0);
  // A record that is a symlink.
  Put(Record("{4000000003}", "/", "r.txt"), "x");
  fs::rename(TempBin() + "/" + ObjectInfoFileName("{4000000003}"), top_ + "/real-record");
  fs::create_symlink(top_ + "/real-record", TempBin() + "/" + ObjectInfoFileName("{4000000003}"));
  // Records not yet published.
  std::ofstream(TempBin() + "/ObjectInfo{4000000004}.tmp") << "x";
  std::ofstream(TempBin() + "/ObjectInfo{4000000005}.pending") << "x";

  const IntakeCounts counts = Run();
  EXPECT_EQ(counts.setAside, 3u);
  EXPECT_EQ(counts.kept, 0u);
  EXPECT_EQ(testing::ReadAll(outside), "precious");
  EXPECT_TRUE(fs::is_symlink(TempBin() + "/{4000000001}link.txt"));
  EXPECT_TRUE(fs::exists(TempBin() + "/ObjectInfo{4000000004}.tmp"));
  EXPECT_TRUE(fs::exists(TempBin() + "/ObjectInfo{4000000005}.pending"));
  EXPECT_TRUE(Rows().empty());
}

TEST_F(IntakeTest, SameAsNewestVersionIsSkippedOnlyForExactlyTheSameName) {
  Put(Record("{5000000001}", "/docs/", "a_b.txt"), "same");
  ASSERT_EQ(Run().kept, 1u);
  // Same bytes: the same name is skipped; names a pattern or another letter
  // case would match are kept.
  Put(Record("{5000000002}", "/docs/", "a_b.txt"), "same");
  Put(Record("{5000000003}", "/docs/", "axb.txt"), "same");
  Put(Record("{5000000004}", "/docs/", "A_B.txt"), "same");
  Put(Record("{5000000005}", "/docs/", "a*"), "same");
  Put(Record("{5000000006}", "/other/", "a_b.txt"), "same");
  Put(Record("{5000000007}", "/docs/", "a_b.txt|Recurse:TRUE|"), "same");
  IntakeCounts counts = Run();
  EXPECT_EQ(counts.skipped, 1u);
  EXPECT_EQ(counts.kept, 5u);
  // Other bytes of the same size, and two identical ones in one pass, are kept.
  Put(Record("{5000000008}", "/docs/", "a_b.txt"), "SAME");
  counts = Run();
  EXPECT_EQ(counts.kept, 1u);
  Put(Record("{5000000009}", "/new/", "c.txt"), "c");
  Put(Record("{500000000a}", "/new/", "c.txt"), "c");
  EXPECT_EQ(Run().kept, 2u);
  EXPECT_TRUE(testing::CheckBinConsistency().Clean()) << testing::CheckBinConsistency().ToString();
}

TEST_F(IntakeTest, RerunAfterAStopBetweenMoveAndCommitConverges) {
  // State left by a pass killed after moving a.txt and before its row was
  // committed, and by one killed after b.txt's row was committed but before
  // its record was removed.
  Put(Record("{6000000001}", "/docs/", "a.txt"), "a");
  Put(Record("{6000000002}", "/docs/", "b.txt"), "b");
  ASSERT_EQ(Run().kept, 2u);
  std::ofstream(TempBin() + "/" + ObjectInfoFileName("{6000000002}"), std::ios::binary)
      << EncodeObjectInfo(Record("{6000000002}", "/docs/", "b.txt"));
  {
    CBinList list(Volume(0).VolumePath);
    ASSERT_TRUE(list.RemoveFromBinList({"{6000000001}"}).ok());
  }
  std::ofstream(TempBin() + "/" + ObjectInfoFileName("{6000000001}"), std::ios::binary)
      << EncodeObjectInfo(Record("{6000000001}", "/docs/", "a.txt"));
  EXPECT_FALSE(testing::CheckBinConsistency().Clean());

  const IntakeCounts counts = Run();
  EXPECT_EQ(counts.recovered, 2u);
  EXPECT_TRUE(TempNames().empty());
  EXPECT_EQ(Rows().size(), 2u);
  EXPECT_TRUE(testing::CheckBinConsistency().Clean()) << testing::CheckBinConsistency().ToString();
  EXPECT_EQ(Run().kept + Run().recovered, 0u) << "a rerun finds nothing to do";
}

// A data file is moved into the bin by a link and the removal of its
// temporary name: a pass stopped between the two leaves one file under both
// names and no row. The rerun completes the move and adds the row, also for
// a file that equals the newest kept version (skipping it would leave the
// linked copy without a row).
TEST_F(IntakeTest, RerunAfterAStopBetweenLinkAndUnlinkConverges) {
  Put(Record("{6100000001}", "/docs/", "a.txt"), "same");
  ASSERT_EQ(Run().kept, 1u);
  Put(Record("{6100000002}", "/docs/", "a.txt"), "same");
  Put(Record("{6100000003}", "/docs/", "b.txt"), "b");
  for (const std::string stored : {"{6100000002}a.txt", "{6100000003}b.txt"}) {
    fs::create_hard_link(TempBin() + "/" + stored, Stored("/docs/", stored));
  }

  const IntakeCounts counts = Run();
  EXPECT_EQ(counts.recovered, 2u);
  EXPECT_EQ(counts.skipped, 0u);
  EXPECT_TRUE(TempNames().empty());
  EXPECT_EQ(Rows().size(), 3u);
  EXPECT_EQ(fs::hard_link_count(Stored("/docs/", "{6100000002}a.txt")), 1u);
  EXPECT_EQ(testing::ReadAll(Stored("/docs/", "{6100000003}b.txt")), "b");
  EXPECT_TRUE(testing::CheckBinConsistency().Clean()) << testing::CheckBinConsistency().ToString();
}

// What a pass is done with goes into its finished folder the same way. A
// pass stopped between link and removal leaves a committed row's record, or
// a skipped object's data file, under both names: the rerun completes the
// move instead of refusing the record for its second link.
TEST_F(IntakeTest, RerunAfterAStopWhileFinishingConverges) {
  Put(Record("{6200000001}", "/docs/", "a.txt"), "kept");
  ASSERT_EQ(Run().kept, 1u);
  const std::string stopped = TempBin() + "/Finished-00000000000000aa";
  fs::create_directory(stopped);
  // The committed row's record, back in the temporary folder and linked.
  Put(Record("{6200000001}", "/docs/", "a.txt"), std::nullopt);
  fs::create_hard_link(TempBin() + "/" + ObjectInfoFileName("{6200000001}"),
                       stopped + "/" + ObjectInfoFileName("{6200000001}"));
  // An excluded type's data file, linked before the stop; its record stays.
  Put(Record("{6200000002}", "/docs/", "b.tmp"), "skipped");
  fs::create_hard_link(TempBin() + "/{6200000002}b.tmp", stopped + "/{6200000002}b.tmp");

  const IntakeCounts counts = Run();
  EXPECT_EQ(counts.setAside, 0u);
  EXPECT_EQ(counts.kept, 0u);
  const std::vector<std::string> left = TempNames();
  EXPECT_TRUE(left.empty()) << left.size() << " entries left, the first " << (left.empty() ? "" : left.front());
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(testing::ReadAll(Stored("/docs/", "{6200000001}a.txt")), "kept");
  EXPECT_TRUE(testing::CheckBinConsistency().Clean()) << testing::CheckBinConsistency().ToString();
}

TEST_F(IntakeTest, MoveOntoATakenNameSetsTheRecordAside) {
  fs::create_directories(BinFolder() + "/Volume{local}/docs");
  std::ofstream(Stored("/docs/", "{7000000001}a.txt")) << "older";
  Put(Record("{7000000001}", "/docs/", "a.txt"), "new");
  // The kept file there has no row: the rerun logic would adopt it, so the
  // record must find its data still in the temporary bin to reach the move.
  const IntakeCounts counts = Run();
  EXPECT_EQ(counts.setAside, 1u);
  EXPECT_TRUE(fs::exists(TempBin() + "/" + ObjectInfoFileName("{7000000001}") + ".183.err"));
  EXPECT_EQ(testing::ReadAll(Stored("/docs/", "{7000000001}a.txt")), "older");
  EXPECT_EQ(testing::ReadAll(TempBin() + "/{7000000001}a.txt"), "new");
}

// A volume whose copies are stored in the bin of a volume on another file
// system: no rename reaches there, so each data file is copied across and
// then removed. A complete copy left by a pass stopped before removing the
// source is taken as done; a different file of that name sets the record
// aside.
TEST_F(IntakeTest, CopiesStoredOnAnotherFileSystemAreCopiedAcross) {
  const std::string otherView = Volume(1).VolumePath;
  if (mount("tmpfs", otherView.c_str(), "tmpfs", 0, "mode=0755") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs at " << otherView << " (needs root and the right to mount): "
                 << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{otherView};
  CBinSettings settings;
  ASSERT_TRUE(settings.CreateBinFolders(otherView).ok());
  ASSERT_TRUE(settings.SetVolumeValue(Volume(0).GetGuidName(), kAlternateFileVolume, Volume(1).GetGuidName()).ok());
  const std::string hosted = BinFolder(1) + "/" + Volume(0).GetGuidName() + "/docs/";

  Put(Record("{b000000001}", "/docs/", "a.txt"), "first");
  ASSERT_EQ(Run().kept, 1u);
  EXPECT_EQ(testing::ReadAll(hosted + "{b000000001}a.txt"), "first");
  struct stat st {};
  ASSERT_EQ(lstat((hosted + "{b000000001}a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1000u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // Stopped after the copy: the same bytes are there already.
  std::ofstream(hosted + "{b000000002}b.txt") << "second";
  Put(Record("{b000000002}", "/docs/", "b.txt"), "second");
  // Another file holds the name: nothing is replaced.
  std::ofstream(hosted + "{b000000003}c.txt") << "older";
  Put(Record("{b000000003}", "/docs/", "c.txt"), "newer");
  const IntakeCounts counts = Run();
  EXPECT_EQ(counts.kept, 1u);
  EXPECT_EQ(counts.setAside, 1u);
  EXPECT_EQ(testing::ReadAll(hosted + "{b000000003}c.txt"), "older");
  EXPECT_EQ(TempNames(), (std::vector<std::string>{ObjectInfoFileName("{b000000003}") + ".183.err",
                                                   "{b000000003}c.txt"}));
  const std::vector<CBinListItem> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].VolumeName, Volume(1).GetGuidName());
  fs::remove(hosted + "{b000000003}c.txt");
  EXPECT_TRUE(testing::CheckBinConsistency().Clean()) << testing::CheckBinConsistency().ToString();
}

// Finished records and skipped data files are removed after the pass, on
// the remover's thread; so is a finished folder a stopped pass left behind.
TEST_F(IntakeTest, FinishedFilesAreRemovedAfterThePassAndThoseOfAStoppedPassToo) {
  fs::create_directory(TempBin() + "/Finished-00000000000000aa");
  std::ofstream(TempBin() + "/Finished-00000000000000aa/" + ObjectInfoFileName("{a000000009}")) << "old";
  fs::create_directory(TempBin() + "/Finished-later");  // not a name the intake gives
  Put(Record("{a000000001}", "/docs/", "a.txt"), "a");
  Put(Record("{a000000002}", "/docs/", "empty.txt"), "");
  CIntermediateFileRemover remover;
  const IntakeCounts counts = ProcessVolume(Volume(0), NoPauses(), nullptr, false, &remover);
  EXPECT_EQ(counts.kept, 1u);
  EXPECT_EQ(counts.skipped, 1u);
  // A pass right after sees none of them again.
  const IntakeCounts again = ProcessVolume(Volume(0), NoPauses(), nullptr, false, &remover);
  EXPECT_EQ(again.kept + again.recovered + again.dropped + again.skipped, 0u);
  remover.WaitUntilIdle();
  EXPECT_EQ(TempNames(), std::vector<std::string>{"Finished-later"});
  EXPECT_EQ(Rows().size(), 1u);
  EXPECT_TRUE(testing::CheckBinConsistency().Clean()) << testing::CheckBinConsistency().ToString();
}

TEST_F(IntakeTest, IdleIntervalTakesNothingInAndStopsPromptly) {
  CBinSettings settings;
  ASSERT_TRUE(settings.SetGlobalValue(kProcessDrivesInterval_Sec, "0").ok());
  Put(Record("{8000000001}", "/", "a.txt"), "a");
  std::unique_ptr<EngineWorker> worker = StartProcessAllDrivesWorker();
  ASSERT_NE(worker, nullptr);
  // An idle worker takes nothing in: it gives no sign of having read its
  // interval and gone idle, so only a pause lets a wrong pass show.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  worker->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_EQ(TempNames().size(), 2u);

  ASSERT_TRUE(settings.SetGlobalValue(kProcessDrivesInterval_Sec, "1").ok());
  worker = StartProcessAllDrivesWorker();
  EXPECT_TRUE(testing::WaitFor([&] { return TempNames().empty(); }, std::chrono::seconds(60)));
  worker->Stop();
  EXPECT_TRUE(TempNames().empty());
  EXPECT_EQ(Rows().size(), 1u);
}

TEST(ExcludedTypesTest, WildcardsIgnoreCase) {
  const std::vector<std::string> types = {"*.TMP", "~$*", "data?.bin"};
  EXPECT_TRUE(MatchesExcludedType("a.tmp", types));
  EXPECT_TRUE(MatchesExcludedType("~$report.docx", types));
  EXPECT_TRUE(MatchesExcludedType("DATA1.BIN", types));
  EXPECT_FALSE(MatchesExcludedType("data12.bin", types));
  EXPECT_FALSE(MatchesExcludedType("a.tmp.txt", types));
  EXPECT_TRUE(MatchesExcludedType("noextension", {"*.*"}));
}

}  // namespace
}  // namespace zov

namespace zov {
namespace {

class IntakeKillTest : public IntakeTest {};

TEST_F(IntakeKillTest, IntakeKilledAtRandomPointsAndRerunLosesNothing) {
  constexpr int kRecords = 3000;
  for (int i = 0; i < kRecords; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "{9%09x}", i);
    Put(Record(id, "/docs/d" + std::to_string(i % 7) + "/", "f" + std::to_string(i) + ".txt"),
        "data " + std::to_string(i));
  }
  // The intake runs in a child killed with SIGKILL after a random time, a
  // few times over; the test process itself runs no other thread.
  std::srand(static_cast<unsigned>(getpid()));
  int kills = 0;
  for (int round = 0; round < 6; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ProcessVolume(Volume(0), NoPauses(), nullptr, false);
      _exit(0);
    }
    // The kill comes at a random moment of the intake: the moment itself is
    // what the test varies, so here a pause is the point, not a wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + std::rand() % 400));
    if (kill(child, SIGKILL) == 0) ++kills;
    int status = 0;
    waitpid(child, &status, 0);
  }
  EXPECT_GT(kills, 0);
  Run();  // the rerun, to the end
  const std::vector<std::string> left = TempNames();
  EXPECT_TRUE(left.empty()) << left.size() << " entries left, the first " << (left.empty() ? "" : left.front());
  EXPECT_EQ(Rows().size(), static_cast<size_t>(kRecords));
  const testing::BinConsistency consistency = testing::CheckBinConsistency();
  EXPECT_TRUE(consistency.Clean()) << consistency.ToString();
}

}  // namespace
}  // namespace zov

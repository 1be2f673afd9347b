#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "driver/DriverEntry.h"
#include "driver/ObjectId.h"
#include "driver/RecordWriter.h"
#include "Common/ObjectInfoRecord.h"

namespace zov {
namespace {

TEST(ObjectId, TextOfTheCounter) {
  struct Case {
    uint64_t counter;
    std::string id;
  };
  const Case cases[] = {
      {0x5, "{000000005}"},
      {0xFFFFFFFFull, "{0ffffffff}"},
      {0x100000000ull, "{100000000}"},
      {0x1DD8B35FC693DE4ull, "{1dd8b35fc693de4}"},  // a current date: 17 characters
      {0xFFFFFFFFFFFFFFFFull, "{ffffffffffffffff}"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatObjectId(c.counter), c.id);
}

TEST(ObjectId, CounterStartsAboveTheKeptFloorAndNeverRepeats) {
  char folder[] = "/tmp/zov-objectid-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string floorFile = std::string(folder) + "/floor";
  {
    ObjectCounter counter;
    counter.Seed(0x100, floorFile);
    EXPECT_EQ(counter.NextObjectId(), "{000000101}");
  }
  {
    // A restart with a clock that went back: ids continue above the floor.
    ObjectCounter counter;
    counter.Seed(0x50, floorFile);
    EXPECT_GT(counter.Current(), 0x101u);
    std::set<std::string> ids;
    std::mutex idsLock;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 1000; ++i) {
          std::string id = counter.NextObjectId();
          std::lock_guard lock(idsLock);
          ids.insert(id);
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(ids.size(), 4000u);
  }
  std::system(("rm -rf " + std::string(folder)).c_str());
}

TEST(ObjectInfo, RecordBytesFieldByField) {
  ObjectInfoRecord record;
  record.securityDescriptor = std::string("\x01\x00\x04\x80", 4);
  record.volumeName = "/v";
  record.parentDir = "/";
  record.finalComponent = std::string("\xC3\xA9\xFF", 3);  // "é" and a byte that is not UTF-8
  record.objectId = "{1}";
  record.userSid = "";
  record.processImage = "/b";
  const std::string expected(
      "\x04\x00\x00\x00"                  // SdLength
      "\x01\x00\x04\x80"                  // descriptor
      "/\0v\0\0\0"                        // volume name
      "/\0\0\0"                           // ParentDir
      "\xE9\x00\xFF\xDC\0\0"              // FinalComponent: U+00E9, U+DCFF
      "{\0" "1\0}\0\0\0"                  // ObjectId
      "\0\0"                              // user SID (unknown)
      "/\0b\0\0\0",                       // process image
      4 + 4 + 6 + 4 + 6 + 8 + 2 + 6);
  EXPECT_EQ(EncodeObjectInfo(record), expected);  // as an earlier build wrote it: no change time
  record.changeTime = 0x01DD8B35FC693DE4ull;
  EXPECT_EQ(EncodeObjectInfo(record), expected + std::string("\xE4\x3D\x69\xFC\x35\x8B\xDD\x01", 8));
  EXPECT_EQ(ObjectInfoFileName("{1}"), "ObjectInfo{1}.dat");
  EXPECT_NE(ObjectInfoPendingName("{1}").substr(ObjectInfoPendingName("{1}").size() - 4), ".dat");
}

// A record reads back field by field, with its change time or, as an earlier
// build wrote it, without one; anything else after the last string is no
// record.
TEST(ObjectInfo, RecordsReadBackWithTheirChangeTimeOrWithoutOne) {
  ObjectInfoRecord record;
  record.securityDescriptor = std::string("\x01\x00\x04\x80", 4);
  record.volumeName = "/run/Zovrine/raw/Volume{x}";
  record.parentDir = "/docs/";
  record.finalComponent = "a.txt";
  record.objectId = "{1dd8b35fc693de4}";
  record.userSid = "S-1-22-1-1000";
  record.processImage = "/usr/bin/sed";
  for (const std::optional<uint64_t> changeTime :
       {std::optional<uint64_t>(), std::optional<uint64_t>(0x01DD8B35FC693DE4ull),
        std::optional<uint64_t>(~uint64_t{0})}) {
    record.changeTime = changeTime;
    Result<ObjectInfoRecord> read = DecodeObjectInfo(EncodeObjectInfo(record));
    ASSERT_TRUE(read.ok()) << read.status().message();
    EXPECT_EQ(read->changeTime, changeTime);
    EXPECT_EQ(read->securityDescriptor, record.securityDescriptor);
    EXPECT_EQ(read->parentDir, record.parentDir);
    EXPECT_EQ(read->objectId, record.objectId);
    EXPECT_EQ(read->processImage, record.processImage);
  }
  record.changeTime.reset();
  const std::string withoutTime = EncodeObjectInfo(record);
  for (size_t extra : {1u, 2u, 7u, 9u, 16u}) {
    EXPECT_EQ(DecodeObjectInfo(withoutTime + std::string(extra, '\x01')).status().code(), win32::kInvalidData)
        << extra << " bytes after the last string";
  }
}

// A record's three names are read back to its id and kind; every other name
// in the temporary bin is none. The intake takes in only a published record
// whose id is one the host makes.
TEST(RecordName, TheThreeNamesReadBackAndNothingElseDoes) {
  const std::string id = "{1dd8b35fc693de4}";
  for (auto [name, kind] : {std::pair{ObjectInfoFileName(id), RecordNameKind::kPublished},
                            std::pair{ObjectInfoTemporaryName(id), RecordNameKind::kTemporary},
                            std::pair{ObjectInfoPendingName(id), RecordNameKind::kPending}}) {
    std::optional<RecordName> parsed = ParseRecordName(name);
    ASSERT_TRUE(parsed) << name;
    EXPECT_EQ(parsed->objectId, id);
    EXPECT_EQ(parsed->kind, kind) << name;
  }
  EXPECT_EQ(ObjectIdOfRecordName(ObjectInfoFileName(id)), id);
  EXPECT_EQ(ObjectIdOfRecordName(ObjectInfoPendingName(id)), "");
  EXPECT_EQ(ObjectIdOfRecordName("ObjectInfo{1}.dat"), "");
  for (const char* other : {"ObjectInfo.dat", "ObjectInfo1.pending",
                            "ObjectInfo{1dd8b35fc693de4}.dat.13.err", "{1dd8b35fc693de4}a.txt", "ZOVFlt.journal"}) {
    EXPECT_FALSE(ParseRecordName(other)) << other;
  }
}

// A crash can cut the journal's last entry short, or leave bytes of a failed
// append: only whole, unchanged entries come back, in order, with the
// folders a deleted file was in.
// How many notes a journal gives, and whether it was read whole.
using Read = std::pair<size_t, bool>;
Read Decoded(std::string_view bytes) {
  size_t notes = 0;
  const bool whole = DecodeJournal(bytes, [&](RecordWriter::Note&&) { ++notes; });
  return {notes, whole};
}

TEST(RecordJournal, OnlyWholeEntriesAreReadBack) {
  const RecordWriter::Note first{"{1dd8b35fc693de4}", "{1dd8b35fc693de4}a.txt", std::string("rec\0ord", 7),
                                 std::nullopt};
  platform::PosixPermissions withAcl = platform::PosixPermissions::FromMode(1000, 100, 0750);
  withAcl.namedUsers = {{1001, 5}, {1002, 7}};
  withAcl.namedGroups = {{4242, 1}};
  withAcl.mask = 5;
  const RecordWriter::Note second{"{1dd8b35fc693de5}", "{1dd8b35fc693de5}b", "second record",
                                  std::vector{platform::PosixPermissions::FromMode(0, 0, 0755), withAcl}};
  const std::string whole = EncodeJournalNote(first) + EncodeJournalNote(second);
  std::vector<RecordWriter::Note> both;
  EXPECT_TRUE(DecodeJournal(whole, [&](RecordWriter::Note&& note) { both.push_back(std::move(note)); }));
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1].objectId, second.objectId);
  EXPECT_EQ(both[1].dataFileName, second.dataFileName);
  EXPECT_EQ(both[0].record, first.record);
  EXPECT_FALSE(both[0].foldersAbove.has_value());
  EXPECT_EQ(both[1].foldersAbove, second.foldersAbove);

  const size_t firstSize = EncodeJournalNote(first).size();
  EXPECT_EQ(Decoded(whole.substr(0, firstSize)), (Read{1, true}));
  for (size_t cut = firstSize + 1; cut < whole.size(); ++cut) {
    ASSERT_EQ(Decoded(whole.substr(0, cut)), (Read{1, false})) << "cut at " << cut;
  }
  for (size_t at = firstSize; at < whole.size(); ++at) {
    std::string damaged = whole;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x40);
    ASSERT_EQ(Decoded(damaged), (Read{1, false})) << "byte " << at << " changed";
  }
  EXPECT_EQ(Decoded(""), (Read{0, true}));
}

TEST(DriverEntry, AttachRulesAndSafeBoot) {
  struct Case {
    uint64_t type;
    bool readOnly;
    bool testSwitch;
    bool attach;
  };
  const Case cases[] = {
      {kExt4SuperMagic, false, false, true},   {kXfsSuperMagic, false, false, true},
      {kBtrfsSuperMagic, false, false, true},  {kF2fsSuperMagic, false, false, true},
      {kExt4SuperMagic, true, false, false},   // read-only
      {0x6969, false, false, false},           // nfs
      {0xFF534D42, false, false, false},       // cifs
      {0x65735546, false, false, false},       // fuse
      {0x4d44, false, false, false},           // vfat
      {0x2011BAB0, false, false, false},       // exfat
      {kTmpfsMagic, false, false, false},
      {kTmpfsMagic, false, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckAttachFileSystem(c.type, c.readOnly, c.testSwitch) == 0, c.attach) << std::hex << c.type;
  }

  char folder[] = "/tmp/zov-safeboot-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string cmdline = std::string(folder) + "/cmdline";
  std::ofstream(cmdline) << "BOOT_IMAGE=/vmlinuz root=/dev/vda zov.safeboot quiet\n";
  EXPECT_TRUE(IsSafeBoot(cmdline));
  std::ofstream(cmdline) << "BOOT_IMAGE=/vmlinuz zov.safebootx SAFEBOOT\n";
  EXPECT_FALSE(IsSafeBoot(cmdline));

  // Safe boot: nothing mounted, no port.
  std::ofstream(cmdline) << "zov.safeboot\n";
  ZOVFltDriver::Options options;
  options.cmdlineFile = cmdline;
  options.portPath = std::string(folder) + "/port";
  options.roots = {std::string(folder)};
  ZOVFltDriver driver(options);
  ASSERT_TRUE(driver.DriverEntry().ok());
  EXPECT_TRUE(driver.Inert());
  EXPECT_EQ(driver.AttachedVolumeCount(), 0u);
  EXPECT_NE(access(options.portPath.c_str(), F_OK), 0);
  std::system(("rm -rf " + std::string(folder)).c_str());
}

}  // namespace
}  // namespace zov

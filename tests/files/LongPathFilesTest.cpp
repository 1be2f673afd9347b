/*
 * Tests the long-path file layer on a temporary volume: the CMKFileFind search with its pattern,
 * current-match and failure rules, CFileLongPath opening with its flag and error mapping,
 * folder-tree creation from an access-list text, existence checks, volume name parsing and
 * privilege names. Each fixture test builds its files through TempVolume's raw view, then checks
 * both the returned values and the platform last-error code. FindAll shows the call order a search
 * needs: FindFile first, then FindNextFile, reading the name after each call.
 */
#include "BinStore/FileLongPath.h"
#include "BinStore/LongPathFiles.h"
#include "BinStore/MKFileFind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/Errors.h"
#include "tests/files/TempVolume.h"

namespace zov {
namespace {

using zov::testing::ReadWholeFile;
using zov::testing::TempVolume;

// Every name the search finds, processing the last match after the loop.
std::set<std::string> FindAll(CMKFileFind& find, const std::string& pattern) {
  std::set<std::string> names;
  // A failed FindFile leaves nothing to read, so an empty set means either no match or an error;
  // the last error tells them apart.
  if (!find.FindFile(pattern.c_str())) return names;
  bool more = true;
  while (more) {
    // The name is read only after FindNextFile, because right after FindFile no match is current
    // and GetFileName gives "" (checked below).
    more = find.FindNextFile();
    names.insert(find.GetFileName());
  }
  return names;
}

// Each test gets a fresh TempVolume, removed with everything under it when the fixture ends.
class LongPathFilesTest : public ::testing::Test {
 protected:
  TempVolume volume;
};

TEST_F(LongPathFilesTest, FinderListsOnlyCompleteRecordsOfThePattern) {
  // ObjectInfo{4}.dat is made a folder, not a file, to show that folders matching the pattern are
  // listed too.
  volume.MakeFolders("$ZOV.Recycle.Temp/ObjectInfo{4}.dat");
  // Each of these differs from "ObjectInfo{*}.dat" by a suffix, by case or by a leading dot, so
  // none may be listed.
  for (const char* name : {"ObjectInfo{1}.dat", "ObjectInfo{2}.dat.5.err", "objectinfo{3}.dat",
                           ".ObjectInfo{5}.dat.part"}) {
    volume.WriteFile(std::string("$ZOV.Recycle.Temp/") + name, "record");
  }
  const std::string temp = volume.raw() + "/$ZOV.Recycle.Temp/";
  CMKFileFind find;
  EXPECT_EQ(FindAll(find, temp + "ObjectInfo{*}.dat"),
            (std::set<std::string>{"ObjectInfo{1}.dat", "ObjectInfo{4}.dat"}));
  // GetRoot is the folder part of the pattern with its trailing slash kept, the text GetFilePath
  // builds on.
  EXPECT_EQ(find.GetRoot(), temp);

  // Before the first FindNextFile no match is current, so the name is empty and the time and
  // attribute queries all fail, even for the normal-file mask.
  ASSERT_TRUE(find.FindFile((temp + "ObjectInfo{1}.dat").c_str()));
  EXPECT_EQ(find.GetFileName(), "") << "no match is current before FindNextFile";
  uint64_t fileTime = 0;
  EXPECT_FALSE(find.GetLastWriteTime(fileTime));
  EXPECT_FALSE(find.MatchesMask(platform::kFileAttributeNormal));
  EXPECT_FALSE(find.FindNextFile());  // the only match, current now
  EXPECT_EQ(find.GetFilePath(), temp + "ObjectInfo{1}.dat");
  EXPECT_EQ(find.GetFileURL(), "file://" + temp + "ObjectInfo{1}.dat");
  EXPECT_EQ(find.GetFileTitle(), "ObjectInfo{1}");
  EXPECT_TRUE(find.GetLastWriteTime(fileTime));
  std::time_t instant = 0;
  // The time_t overload of GetLastWriteTime is checked against the clock; 120 seconds allows for a
  // slow run, since the file was just written.
  EXPECT_TRUE(find.GetLastWriteTime(instant));
  EXPECT_NEAR(static_cast<double>(instant), static_cast<double>(time(nullptr)), 120);
  EXPECT_FALSE(find.MatchesMask(platform::kFileAttributeDirectory));

  // A match that is a folder reports the directory attribute once it is current.
  ASSERT_TRUE(find.FindFile((temp + "ObjectInfo{4}.dat").c_str()));
  find.FindNextFile();
  EXPECT_TRUE(find.MatchesMask(platform::kFileAttributeDirectory));
}

TEST_F(LongPathFilesTest, FinderPatternsMatchExactlyWithWildcards) {
  volume.MakeFolders("f");
  // Among the names is one with a multi-byte character and one with a literal "*", so patterns can
  // be checked against both.
  for (const char* name : {"abc", "aXbYc", "x.TXT", "x.txt", "noext", "a\xC3\xA9" "c", "star*name"}) {
    volume.WriteFile(std::string("f/") + name, "");
  }
  struct Case {
    const char* pattern;
    std::set<std::string> expected;
  };
  const Case cases[] = {
      {"a?c", {"abc", "a\xC3\xA9" "c"}},  // "?" is one character, multi-byte too
      {"*.txt", {"x.txt"}},               // case-sensitive
      {"a*b*c", {"abc", "aXbYc"}},
      {"*.*", {"abc", "aXbYc", "x.TXT", "x.txt", "noext", "a\xC3\xA9" "c", "star*name"}},
      {"noext", {"noext"}},
      {"star*", {"star*name"}},
      {"a*b", {}},
  };
  for (const Case& c : cases) {
    CMKFileFind find;
    EXPECT_EQ(FindAll(find, volume.raw() + "/f/" + c.pattern), c.expected) << c.pattern;
  }
}

TEST_F(LongPathFilesTest, FinderFailuresSetTheLastError) {
  volume.MakeFolders("f");
  struct Case {
    std::string pattern;
    uint32_t code;
  };
  // The three failures are told apart: a pattern with no match, a folder that is missing, and a
  // ".." component refused before any lookup.
  const Case cases[] = {
      {volume.raw() + "/f/nothing*", win32::kFileNotFound},
      {volume.raw() + "/missing/*", win32::kPathNotFound},
      {volume.raw() + "/f/../f/*", win32::kInvalidName},
  };
  for (const Case& c : cases) {
    CMKFileFind find;
    // The last error is cleared first, so a code left over from an earlier call cannot make the
    // check pass.
    platform::SetLastError(0);
    EXPECT_FALSE(find.FindFile(c.pattern.c_str())) << c.pattern;
    EXPECT_EQ(platform::GetLastError(), c.code) << c.pattern;
    // After a failed FindFile, FindNextFile still returns false instead of reading a match.
    EXPECT_FALSE(find.FindNextFile());
  }
}

TEST_F(LongPathFilesTest, FinderAndFileWorkBeyondTheClassicPathLimits) {
  std::string relative = "long";
  // 18 levels of "/" plus 240 characters make 4 + 18 × 241 = 4342 characters of relative path
  // alone, beyond the 4096 checked below.
  for (int level = 0; level < 18; ++level) relative += "/" + std::string(240, 'n');
  const std::string folder = volume.raw() + "/" + relative;
  ASSERT_TRUE(CreateFolderTree(folder).ok());
  ASSERT_GT(folder.size(), 4096u);

  CFileLongPath file;
  ASSERT_TRUE(file.Open((folder + "/ObjectInfo{7}.dat").c_str(),
                        CFileLongPath::modeCreate | CFileLongPath::modeWrite));
  ASSERT_TRUE(file.Write("kept", 4).ok());
  file.Close();

  CMKFileFind find;
  EXPECT_EQ(FindAll(find, folder + "/ObjectInfo{*}.dat"), std::set<std::string>{"ObjectInfo{7}.dat"});
  CFileLongPath reader;
  // The reader opens the path the search built, so GetFilePath has to give a usable full path at
  // this depth too.
  ASSERT_TRUE(reader.Open(find.GetFilePath().c_str(), CFileLongPath::modeRead | CFileLongPath::shareExclusive));
  EXPECT_EQ(*reader.GetLength(), 4u);
  char buffer[8] = {};
  EXPECT_EQ(*reader.Read(buffer, sizeof buffer), 4u);
  // The buffer was zeroed and only 4 of its 8 bytes were read, so it stays null-terminated for the
  // string compare.
  EXPECT_EQ(std::string(buffer), "kept");
}

TEST_F(LongPathFilesTest, FileOpenMapsFlagsAndFailures) {
  volume.MakeFolders("d/sub");
  volume.WriteFile("d/existing", "old content");
  const std::string raw = volume.raw();
  // The link points at a name outside the volume that does not exist; an open that followed it
  // would create that file.
  ASSERT_EQ(symlink((volume.outside() + "/victim").c_str(), (raw + "/d/link").c_str()), 0);
  // A FIFO with no other end: a blocking open of either side would never return.
  ASSERT_EQ(mkfifo((raw + "/d/fifo").c_str(), 0666), 0);

  struct Case {
    std::string name;
    uint32_t flags;
    uint32_t osError;  // 0: opens
    CFileException::Cause cause;
  };
  // Each row pairs flags with the expected OS code and cause; a row with code 0 is the one open
  // that must succeed.
  const Case cases[] = {
      {raw + "/d/missing", CFileLongPath::modeRead, win32::kFileNotFound, CFileException::fileNotFound},
      {raw + "/d/nofolder/x", CFileLongPath::modeRead, win32::kPathNotFound, CFileException::badPath},
      {raw + "/d/link", CFileLongPath::modeCreate | CFileLongPath::modeWrite,
       win32::kCantResolveFilename, CFileException::badPath},
      {raw + "/d/sub", CFileLongPath::modeRead, win32::kAccessDenied, CFileException::accessDenied},
      {raw + "/d/fifo", CFileLongPath::modeRead, win32::kAccessDenied, CFileException::accessDenied},
      {raw + "/d/fifo", CFileLongPath::modeCreate | CFileLongPath::modeWrite, win32::kAccessDenied,
       CFileException::accessDenied},
      {"relative/name", CFileLongPath::modeRead, win32::kInvalidName, CFileException::badPath},
      {raw + "/d/new", CFileLongPath::modeCreate | CFileLongPath::modeReadWrite, 0, CFileException::none},
  };
  for (const Case& c : cases) {
    CFileLongPath file;
    CFileException error;
    EXPECT_EQ(file.Open(c.name.c_str(), c.flags, &error), c.osError == 0) << c.name;
    EXPECT_EQ(error.osError, c.osError) << c.name;
    EXPECT_EQ(error.cause, c.cause) << c.name;
    // The failing file name is checked only on failure, where the exception is expected to carry
    // the name that was passed.
    if (c.osError != 0) {
      EXPECT_EQ(error.fileName, c.name);
    }
  }
  // "<missing>" shows that the create through the link never made the outside file.
  EXPECT_EQ(ReadWholeFile(volume.outside() + "/victim"), "<missing>");

  CFileLongPath file;
  CFileException error;
  // A null name fails as a bad path instead of being opened.
  EXPECT_FALSE(file.Open(nullptr, CFileLongPath::modeRead, &error));
  EXPECT_EQ(error.cause, CFileException::badPath);

  // With modeNoTruncate, modeCreate keeps an existing file's content; the open below without it
  // empties the same file.
  ASSERT_TRUE(file.Open((raw + "/d/existing").c_str(),
                        CFileLongPath::modeCreate | CFileLongPath::modeNoTruncate | CFileLongPath::modeWrite));
  file.Close();
  EXPECT_EQ(ReadWholeFile(raw + "/d/existing"), "old content");
  ASSERT_TRUE(file.Open((raw + "/d/existing").c_str(), CFileLongPath::modeCreate | CFileLongPath::modeWrite));
  file.Close();
  EXPECT_EQ(ReadWholeFile(raw + "/d/existing"), "");
}

TEST_F(LongPathFilesTest, FolderTreeWithAnAccessListAndItsFailures) {
  const std::string raw = volume.raw();
  const char* binSddl = "O:SYG:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

  // The trailing slash is accepted, and every folder made on the way gets the access list, checked
  // on the first and the deepest.
  ASSERT_TRUE(CreateFolderTree(raw + "/$ZOV.Recycle.Bin/Volume{local}/Docs/", binSddl).ok());
  for (const std::string& folder : {raw + "/$ZOV.Recycle.Bin", raw + "/$ZOV.Recycle.Bin/Volume{local}/Docs"}) {
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
  }

  // An existing folder is left as it is.
  volume.MakeFolders("keep");
  ASSERT_EQ(chmod((raw + "/keep").c_str(), 0711), 0);
  // CreateFolderTree succeeds on a folder that already exists and keeps its mode (0711) instead of
  // applying the access list.
  EXPECT_TRUE(CreateFolderTree(raw + "/keep", binSddl).ok());
  struct stat st;
  ASSERT_EQ(stat((raw + "/keep").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0711u);

  // A text that cannot be read gives a private folder, never a wider one.
  ASSERT_TRUE(CreateFolderTree(raw + "/odd", "not an access list").ok());
  ASSERT_EQ(stat((raw + "/odd").c_str(), &st), 0);
  // Only the group and other bits are checked: an access-list text that cannot be read must not
  // open the folder to them.
  EXPECT_EQ(st.st_mode & 077, 0u);

  volume.WriteFile("keep/file", "data");
  // "swapped" is a link out of the volume, so creating beneath it has to fail without making
  // anything outside (checked at the end).
  ASSERT_EQ(symlink(volume.outside().c_str(), (raw + "/swapped").c_str()), 0);
  struct Case {
    std::string path;
    uint32_t code;
  };
  const Case failures[] = {
      {raw + "/keep/file", win32::kDirectory},
      {raw + "/keep/file/x", win32::kDirectory},
      {raw + "/swapped/x", win32::kCantResolveFilename},
      {raw + "/a//b", win32::kInvalidName},
  };
  for (const Case& c : failures) {
    Status created = CreateFolderTree(c.path);
    // Each failure sets the status code and the platform last error to the same code.
    EXPECT_EQ(created.code(), c.code) << c.path;
    EXPECT_EQ(platform::GetLastError(), c.code) << c.path;
  }
  EXPECT_NE(stat((volume.outside() + "/x").c_str(), &st), 0);
}

TEST_F(LongPathFilesTest, ExistenceTestsAreExactAndVolumeNamesChecked) {
  volume.MakeFolders("Docs");
  volume.WriteFile("Docs/abc", "");
  volume.WriteFile("Docs/star*", "");
  const std::string raw = volume.raw();
  ASSERT_EQ(symlink((raw + "/Docs").c_str(), (raw + "/link").c_str()), 0);

  EXPECT_TRUE(DirectoryExists(raw + "/"));
  EXPECT_TRUE(DirectoryExists(raw + "/Docs/"));
  EXPECT_FALSE(DirectoryExists(raw + "/Docs/abc"));
  // A link to a folder is not counted as a folder, so the check does not follow links.
  EXPECT_FALSE(DirectoryExists(raw + "/link"));
  EXPECT_FALSE(DirectoryExists(raw + "/missing"));
  EXPECT_TRUE(FileExists(raw + "/Docs/abc"));
  // FileExists is true for a folder too, so it only tells whether the name exists.
  EXPECT_TRUE(FileExists(raw + "/Docs"));
  EXPECT_TRUE(FileExists(raw + "/Docs/star*"));
  EXPECT_FALSE(FileExists(raw + "/Docs/a*"));  // a name, never a pattern
  EXPECT_FALSE(FileExists(raw + "/Docs/missing"));

  const std::string guid = TempVolume::kVolume;
  struct Case {
    std::string path, expected;
  };
  // The raw view with or without a slash, or the bare volume name, all give the volume name; a
  // subfolder, a non-volume path and a volume-style name other than the test volume's give "".
  const Case names[] = {
      {raw + "/", guid},
      {raw, guid},
      {guid, guid},
      {raw + "/Docs/", ""},
      {"/srv/data/", ""},
      {"Volume{0a1b2c3d-0000-4000-8000-00000000abc}/", ""},
  };
  for (const Case& c : names) EXPECT_EQ(GetVolumeGuidName(c.path), c.expected) << c.path;
}

TEST(EnablePrivilege, KnownNamesSucceedWhetherHeldOrNot) {
  // Known names give 0 whether or not the process holds them; only an unknown name fails.
  EXPECT_EQ(EnablePrivilege("SeBackupPrivilege"), 0u);
  EXPECT_EQ(EnablePrivilege("SeRestorePrivilege"), 0u);
  EXPECT_EQ(EnablePrivilege("SeNoSuchPrivilege"), win32::kNoSuchPrivilege);
}

}  // namespace
}  // namespace zov

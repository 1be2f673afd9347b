#include "Utils/Logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "Utils/LogData.h"
#include "Utils/LogFile.h"
#include "platform/LocalTime.h"
#include "tests/fixtures/FileContents.h"
#include "tests/fixtures/TempRoot.h"
#include "tests/fixtures/WaitFor.h"

namespace zov {
namespace {

namespace fs = std::filesystem;

using zov::testing::ReadAll;

// The lines of a log, each without its CR LF; a line that lacks the CR LF is
// kept with a "<no CRLF>" mark so that a torn line fails the comparison.
std::vector<std::string> LinesOf(const std::string& content) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(content.substr(start) + "<no CRLF>");
      break;
    }
    lines.push_back(content.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// A temporary folder for the log files, also the system root; the logger is
// stopped at the end.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.Top().empty());
    folder_ = temp_.Top();
  }
  void TearDown() override { StopLogger(); }

  // Starts a logger on "<folder>/Debug" (no '.', so no time in the name).
  void Start(uint32_t level) { ASSERT_TRUE(StartLogger((folder_ / "Debug").string(), level)); }

  // Stops the logger and returns the lines of its one file.
  std::vector<std::string> StopAndRead() {
    StopLogger();
    std::vector<fs::path> files = FilesIn(folder_);
    if (files.empty()) return {};
    EXPECT_EQ(files.size(), 1u);
    return LinesOf(ReadAll(files.front()));
  }

  testing::TempRoot temp_{"logger"};
  fs::path folder_;
};

TEST_F(LoggerTest, LineCarriesTimeThreadPaddedPrefixMessageAndTrailingBlank) {
  Start(kLogDetail);
  ZOV_LOG_ERROR("Error loading filter driver: 0x%08x", 0x80070420u);
  ZOV_LOG_INFO("%s", "Attaching to filter driver...");
  ZOV_LOG_DETAIL("n=%d", 7);
  // Outside text goes in as an argument and comes out literally, as UTF-8.
  ZOV_LOG_ERROR("%s", "%s%n \xC3\x9C\xE2\x82\xAC");
  // A name with a line break, a terminal escape and a backslash stays on
  // its line and cannot pass for a record of its own.
  ZOV_LOG_INFO("Processing: %s", "a\n12/14/2026 00:00:00.000 Thread(000001)  *Information:  forged\x1b[2J\\b");
  char threadText[16];
  std::snprintf(threadText, sizeof threadText, "%06d", platform::CurrentThreadId());

  std::vector<std::string> lines = StopAndRead();
  const std::string stamp = R"(\d{2}/\d{2}/\d{4} \d{2}:\d{2}:\d{2}\.\d{3} Thread\()" +
                            std::string(threadText) + R"(\))";
  const std::vector<std::string> expectedTexts = {
      "      \\*\\*\\*Error:  Error loading filter driver: 0x80070420 ",
      "  \\*Information:  Attaching to filter driver\\.\\.\\. ",
      "       \\*Detail:  n=7 ",
      "      \\*\\*\\*Error:  %s%n \xC3\x9C\xE2\x82\xAC ",
      "  \\*Information:  Processing: a\\\\x0a12/14/2026 00:00:00\\.000 Thread\\(000001\\)  \\*Information:  "
      "forged\\\\x1b\\[2J\\\\x5cb ",
  };
  ASSERT_EQ(lines.size(), expectedTexts.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(stamp + expectedTexts[i]))) << lines[i];
  }

  // The date is the local date of writing, month first.
  platform::LocalTime now = platform::CurrentLocalTime();
  char today[48];
  std::snprintf(today, sizeof today, "%02d/%02d/%04d", now.calendar.tm_mon + 1,
                now.calendar.tm_mday, now.calendar.tm_year + 1900);
  EXPECT_EQ(lines.back().substr(0, 10), today);
}

TEST_F(LoggerTest, RecordIsWrittenWhenItsLevelReachesTheLoggersLevel) {
  struct Case {
    uint32_t loggerLevel;
    std::vector<std::string> expectedPrefixes;  // in posting order, "Exiting: " included
  };
  const Case cases[] = {
      {0, {"*Detail: ", "Exiting: ", "*Information: ", "Exiting: ", "***Error: ", "Exiting: "}},
      {1, {"*Detail: ", "*Information: ", "***Error: "}},
      {2, {"*Information: ", "***Error: "}},
      {4, {"***Error: "}},
      {5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("LoggingLevel " + std::to_string(c.loggerLevel));
    fs::remove_all(folder_);
    fs::create_directory(folder_);
    Start(c.loggerLevel);
    ZOV_LOG_DETAIL("detail");
    ZOV_LOG_INFO("information");
    ZOV_LOG_ERROR("error");
    std::vector<std::string> lines = StopAndRead();
    ASSERT_EQ(lines.size(), c.expectedPrefixes.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      // The text starts after "...Thread(dddddd)" and the 16-column prefix.
      std::string text = lines[i].substr(lines[i].find(')') + 1);
      std::string prefix = text.substr(0, 16);
      EXPECT_EQ(prefix.substr(prefix.find_first_not_of(' ')), c.expectedPrefixes[i]);
      if (c.expectedPrefixes[i] == "Exiting: ") {
        EXPECT_EQ(text.substr(16), "  ");  // the separating blank, no message, the last blank
      }
    }
  }
}

TEST_F(LoggerTest, RecordsWithoutARunningLoggerGoNowhere) {
  ZOV_LOG_ERROR("before any start");
  Start(kLogError);
  StopLogger();
  ZOV_LOG_ERROR("after the stop");
  EXPECT_TRUE(FilesIn(folder_).empty());
  EXPECT_FALSE(IsLogged(kLogError));
}

TEST_F(LoggerTest, FileOfAStartThatLoggedNothingIsRemovedAtStop) {
  Start(kLogError);
  std::string path = CurrentLogPath();
  EXPECT_TRUE(fs::exists(path));
  ZOV_LOG_DETAIL("below the level");
  ZOV_LOG_INFO("below the level");
  StopLogger();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(FilesIn(folder_).empty());

  Start(kLogError);
  path = CurrentLogPath();
  ZOV_LOG_ERROR("kept");
  StopLogger();
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(LoggerTest, EveryStartWritesANewFileAndKeepsTheEarlierOnes) {
  // "Debug" has no '.', so both starts ask for the same name, as two starts
  // within one second do.
  Start(kLogError);
  ZOV_LOG_ERROR("first run");
  StopLogger();
  Start(kLogError);
  ZOV_LOG_ERROR("second run");
  StopLogger();

  std::vector<fs::path> files = FilesIn(folder_);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].filename(), "Debug");
  EXPECT_EQ(files[1].filename(), "Debug_2");
  EXPECT_NE(ReadAll(files[0]).find("first run"), std::string::npos);
  EXPECT_NE(ReadAll(files[1]).find("second run"), std::string::npos);

  // The numbered name goes before the extension.
  Result<std::unique_ptr<CLogFile>> a = CLogFile::CreateNew((folder_ / "x.log").string());
  Result<std::unique_ptr<CLogFile>> b = CLogFile::CreateNew((folder_ / "x.log").string());
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(fs::path((*b)->path()).filename(), "x_2.log");
}

TEST_F(LoggerTest, StartTimeGoesBeforeTheLastDotInEnglishWhateverTheLocale) {
  std::tm start{};
  start.tm_year = 2026 - 1900;
  start.tm_mon = 11;
  start.tm_mday = 5;
  start.tm_hour = 18;
  start.tm_min = 8;
  start.tm_sec = 11;
  std::setlocale(LC_ALL, "de_DE.UTF-8");  // where present, "Dez" would be its name
  struct Case {
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {"/var/log/Zovrine/SLV/Debug.log", "/var/log/Zovrine/SLV/Debug_Dec_05_2026,18_08_11.log"},
      {"/a.b/Debug.x.log", "/a.b/Debug.x_Dec_05_2026,18_08_11.log"},
      {"/var/log/Debug", "/var/log/Debug"},
  };
  for (const Case& c : cases) EXPECT_EQ(AddStartTimeToLogName(c.path, start), c.expected);
  std::setlocale(LC_ALL, "C");

  // A real start stamps the name with the current time.
  ASSERT_TRUE(StartLogger((folder_ / "Debug.log").string(), kLogError));
  EXPECT_TRUE(std::regex_match(fs::path(CurrentLogPath()).filename().string(),
                               std::regex(R"(Debug_[A-Z][a-z]{2}_\d{2}_\d{4},\d{2}_\d{2}_\d{2}\.log)")));
}

TEST_F(LoggerTest, StartWithAnOpenFileOnlyChangesTheLevel) {
  Start(kLogError);
  std::string path = CurrentLogPath();
  ZOV_LOG_INFO("dropped");
  EXPECT_TRUE(StartLogger((folder_ / "Other").string(), kLogInformation));
  EXPECT_EQ(CurrentLogPath(), path);
  ZOV_LOG_INFO("written");
  std::vector<std::string> lines = StopAndRead();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("written"), std::string::npos);
}

TEST_F(LoggerTest, UnwritableFolderLeavesALoggerThatDropsRecords) {
  ASSERT_FALSE(StartLogger((folder_ / "missing" / "Debug.log").string(), kLogDetail));
  ZOV_LOG_ERROR("nowhere to go");
  StopLogger();
  EXPECT_TRUE(FilesIn(folder_).empty());
  // A later start with a good path works.
  Start(kLogError);
  EXPECT_FALSE(CurrentLogPath().empty());
}

// Checks that each writer's records in `lines` are exactly its first k
// records, in order, none torn; returns k for each writer.
std::map<int, int> RecordsPerWriter(const std::vector<std::string>& lines) {
  std::map<int, int> nextOfWriter;
  const std::regex line(R"(.* Thread\(\d{6,}\)      \*\*\*Error:  writer (\d+) record (\d+) )");
  for (const std::string& text : lines) {
    std::smatch match;
    EXPECT_TRUE(std::regex_match(text, match, line)) << text;
    if (match.empty()) continue;
    int writer = std::stoi(match[1]);
    int record = std::stoi(match[2]);
    EXPECT_EQ(record, nextOfWriter[writer]) << "writer " << writer;
    nextOfWriter[writer] = record + 1;
  }
  return nextOfWriter;
}

class LoggerStopTest : public LoggerTest {
 protected:
  static constexpr int kThreads = 8;
  static constexpr int kRecordsEach = 5000;

  std::vector<std::string> LogFromThreadsAndStop(bool stopWhileLogging) {
    Start(kLogError);
    std::atomic<bool> go{false};
    std::atomic<int> ready{0};
    std::atomic<int> posted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ++ready;
        while (!go) std::this_thread::yield();
        for (int n = 0; n < kRecordsEach; ++n) {
          ZOV_LOG_ERROR("writer %d record %d", t, n);
          ++posted;
        }
      });
    }
    while (ready < kThreads) std::this_thread::yield();
    go = true;
    if (stopWhileLogging) {
      // The stop comes once every writer is under way.
      zov::testing::WaitFor([&] { return posted.load() >= kThreads; }, std::chrono::seconds(60),
                            std::chrono::milliseconds(1));
      std::vector<std::string> lines = StopAndRead();
      for (std::thread& thread : threads) thread.join();
      return lines;
    }
    for (std::thread& thread : threads) thread.join();
    return StopAndRead();  // the writer is still behind: the stop must drain
  }
};

TEST_F(LoggerStopTest, EveryRecordPostedBeforeTheStopIsWritten) {
  std::map<int, int> written = RecordsPerWriter(LogFromThreadsAndStop(false));
  ASSERT_EQ(written.size(), size_t{kThreads});
  for (const auto& [writer, count] : written) EXPECT_EQ(count, kRecordsEach) << writer;
}

// Records accepted before the stop are all written, in order; records posted
// after it began are dropped: so each writer shows a gap-free first part.
TEST_F(LoggerStopTest, StopWhileThreadsLogKeepsAGapFreeFirstPartOfEachThread) {
  std::vector<std::string> lines = LogFromThreadsAndStop(true);
  ASSERT_FALSE(lines.empty());
  RecordsPerWriter(lines);
  EXPECT_FALSE(IsLogged(kLogError));
}

// Starting and stopping over and over while threads log: no crash, no race
// (the sanitizers watch), and the logger ends stopped.
TEST_F(LoggerTest, RepeatedStartAndStopUnderLoggingIsSafe) {
  std::atomic<bool> done{false};
  std::atomic<uint64_t> posted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      while (!done) {
        CLogData record("LoggerTest", __LINE__);
        record.SetLevel(kLogError);
        record.SetPrefix(kErrorPrefix);
        record.Log("%s", "busy");
        ++posted;
      }
    });
  }
  for (int round = 0; round < 50; ++round) {
    StartLogger((folder_ / "Debug.log").string(), round % 2 ? kLogTrace : kLogError);
    // Each stop comes while the threads log to the started logger.
    const uint64_t postedAtStart = posted.load();
    zov::testing::WaitFor([&] { return posted.load() > postedAtStart + 4; }, std::chrono::seconds(60),
                          std::chrono::milliseconds(1));
    StopLogger();
  }
  done = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(IsLogged(kLogError));
  for (const fs::path& file : FilesIn(folder_)) {
    for (const std::string& text : LinesOf(ReadAll(file))) {
      EXPECT_EQ(text.find("<no CRLF>"), std::string::npos) << text;
    }
  }
}

TEST_F(LoggerTest, LoggingLevelComesFromTheServiceConfigFile) {
  fs::create_directories(folder_ / "etc/Zovrine/SLV");
  struct Case {
    const char* content;  // nullptr: no file
    uint32_t expected;
  };
  const Case cases[] = {
      {nullptr, 4},
      {"", 4},
      {"LoggingLevel=\n", 4},
      {"LoggingLevel=abc\n", 4},
      {"LoggingLevel=-1\n", 4},
      {"LoggingLevel=4294967296\n", 4},
      {"LoggingLevel=0\n", 0},
      {"Other=1\n LoggingLevel = 2 \n", 2},
      {"LoggingLevel=4294967295\n", 4294967295u},
      {"loggingLevel=1\n", 4},
  };
  const fs::path config = folder_ / "etc/Zovrine/SLV/ZOVFltSvc.conf";
  for (const Case& c : cases) {
    fs::remove(config);
    if (c.content) std::ofstream(config) << c.content;
    EXPECT_EQ(ReadLoggingLevel(), c.expected) << (c.content ? c.content : "(no file)");
  }
}

TEST_F(LoggerTest, EngineLogGoesOnlyIntoPrivateFoldersAsAPrivateFile) {
  mode_t oldMask = umask(0);
  Result<std::string> path = PrepareEngineLogPath();
  ASSERT_TRUE(path.ok()) << path.status().ToString();
  EXPECT_EQ(*path, (folder_ / "var/log/Zovrine/SLV/Debug.log").string());
  struct stat info {};
  ASSERT_EQ(stat((folder_ / "var/log/Zovrine/SLV").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0750u);

  ASSERT_TRUE(StartLogger(*path, kLogError));
  ASSERT_EQ(stat(CurrentLogPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  StopLogger();
  umask(oldMask);

  // A folder that others may write to, or a link in place of the folder, is
  // refused.
  fs::permissions(folder_ / "var/log/Zovrine/SLV", fs::perms(0777));
  EXPECT_EQ(PrepareEngineLogPath().status().code(), 5u);
  fs::remove_all(folder_ / "var/log/Zovrine/SLV");
  fs::create_directory(folder_ / "elsewhere");
  fs::create_directory_symlink(folder_ / "elsewhere", folder_ / "var/log/Zovrine/SLV");
  EXPECT_EQ(PrepareEngineLogPath().status().code(), 5u);
}

TEST_F(LoggerTest, LogFileIsNeverOpenedThroughALink) {
  fs::path target = folder_ / "target";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, folder_ / "Debug");
  // The link's name is taken, so the log goes to the next free name and the
  // link's target stays untouched.
  Start(kLogError);
  ZOV_LOG_ERROR("line");
  StopLogger();
  EXPECT_EQ(ReadAll(target), "keep");
  EXPECT_TRUE(fs::exists(folder_ / "Debug_2"));
}

}  // namespace
}  // namespace zov

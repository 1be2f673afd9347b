#include "Utils/Logger.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "Utils/LogData.h"
#include "Utils/LogFile.h"
#include "Utils/LoggerThread.h"
#include "Utils/ReportedConditions.h"
#include "platform/LocalTime.h"
#include "platform/Places.h"
#include "platform/PrivateFiles.h"

namespace zov {
namespace {

// The log folders hold every kept path of every user: readable by root and
// the administrators' group only.
constexpr uint32_t kLogFolderMode = 0750;

constexpr const char kLogFileName[] = "Debug.log";
constexpr const char kLoggingLevelKey[] = "LoggingLevel";

// Fixed English names, so that a log's name never depends on the locale.
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Serialises StartLogger and StopLogger.
std::mutex& LifecycleMutex() {
  static std::mutex lifecycle;
  return lifecycle;
}

std::string Trimmed(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
  while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
  return text.substr(first, last - first);
}

// A decimal number 0..4294967295 and nothing else.
bool ParseLevel(const std::string& text, uint32_t& level) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (char digit : text) {
    if (digit < '0' || digit > '9') return false;
    value = value * 10 + static_cast<uint64_t>(digit - '0');
  }
  if (value > UINT32_MAX) return false;
  level = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

std::string AddStartTimeToLogName(const std::string& logPath, const std::tm& startTime) {
  size_t dot = logPath.rfind('.');
  if (dot == std::string::npos) return logPath;
  int month = startTime.tm_mon >= 0 && startTime.tm_mon < 12 ? startTime.tm_mon : 0;
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "_%s_%02d_%04d,%02d_%02d_%02d", kMonthNames[month],
                startTime.tm_mday, startTime.tm_year + 1900, startTime.tm_hour,
                startTime.tm_min, startTime.tm_sec);
  return logPath.substr(0, dot) + stamp + logPath.substr(dot);
}

bool StartLogger(const std::string& logPath, uint32_t level) {
  std::lock_guard<std::mutex> lifecycle(LifecycleMutex());
  CLoggerThread& logger = CLoggerThread::Instance();
  if (!logger.FilePath().empty()) {
    logger.SetLevel(level);
    return true;
  }

  std::string path = logPath;
  if (path.empty()) path = platform::ProgramFolder() + "/" + kLogFileName;
  path = AddStartTimeToLogName(path, platform::CurrentLocalTime().calendar);
  // A new log tells of every lasting condition again, not only of those
  // that begin from now on.
  EngineConditions().Forget();

  // A log that cannot be created (no folder, no rights) leaves the logger
  // running without a file: records are accepted and dropped, and the start
  // of the engine goes on.
  Result<std::unique_ptr<CLogFile>> file = CLogFile::CreateNew(path);
  bool fileOpen = file.ok();
  if (fileOpen) logger.SetFile(std::move(file).value());

  logger.Start();
  logger.SetLevel(level);
  return fileOpen;
}

void StopLogger() {
  std::lock_guard<std::mutex> lifecycle(LifecycleMutex());
  CLoggerThread& logger = CLoggerThread::Instance();
  logger.Stop();
  // Closing removes the file when nothing was written into it.
  logger.SetFile(nullptr);
}

std::string CurrentLogPath() { return CLoggerThread::Instance().FilePath(); }

uint32_t ReadLoggingLevel() {
  std::ifstream config(platform::ServiceConfigFile());
  std::string line;
  uint32_t level = kDefaultLoggingLevel;
  while (std::getline(config, line)) {
    size_t equals = line.find('=');
    if (equals == std::string::npos || Trimmed(line.substr(0, equals)) != kLoggingLevelKey) {
      continue;
    }
    uint32_t parsed = 0;
    level = ParseLevel(Trimmed(line.substr(equals + 1)), parsed) ? parsed
                                                                 : kDefaultLoggingLevel;
  }
  return level;
}

Result<std::string> PrepareEngineLogPath() {
  // Both levels are checked: a planted folder or link at either would let
  // another user read the log or redirect it.
  for (const std::string& folder :
       {platform::UnderRoot("/var/log/Zovrine"), platform::LogFolder()}) {
    if (Status prepared = platform::CreatePrivateFolder(folder, kLogFolderMode); !prepared) {
      return prepared;
    }
  }
  return platform::LogFolder() + "/" + kLogFileName;
}

}  // namespace zov

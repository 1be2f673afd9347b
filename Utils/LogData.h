// CLogData: one diagnostic record of the keeping engine or the bin store, and
// the logging entry points every component calls.
//
// A record is built where something happens, given a level and a prefix, and
// its formatted text is handed to the one logger thread (Utils/Logger.h),
// which alone writes the log file. Records below the logger's level are
// dropped where they are made, before any formatting.
//
// Without a running logger (before StartLogger, after StopLogger, and in
// tests and tools that never start one) every record is dropped silently:
// library code may always log, and logging never fails the caller.
//
// Thread-safe: any thread may build and log records at any time, also while
// another thread starts or stops the logger.
//
// Usual use:
//   ZOV_LOG_ERROR("Error connecting to communication port: 0x%08x", status);
//   ZOV_LOG_INFO("%s", "Attaching to filter driver...");
// Pass outside texts (paths, messages) only as "%s" arguments, never as the
// format.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <utility>

namespace zov {

// Record levels. A record is written when its level is at least the logger's
// level; the logger's level comes from the `LoggingLevel` setting (default 4).
inline constexpr uint32_t kLogTrace = 0;        // only the "Exiting: " lines
inline constexpr uint32_t kLogDetail = 1;
inline constexpr uint32_t kLogInformation = 2;
inline constexpr uint32_t kLogError = 4;
inline constexpr uint32_t kLogNothing = 5;      // the level before a start: nothing passes
inline constexpr uint32_t kDefaultLoggingLevel = kLogError;

// The prefix each level's records carry.
inline constexpr const char kDetailPrefix[] = "*Detail: ";
inline constexpr const char kInformationPrefix[] = "*Information: ";
inline constexpr const char kErrorPrefix[] = "***Error: ";

class CLogData {
 public:
  // `sourceFile` names where the record comes from (kept, never written);
  // it must outlive the record (a literal or __FILE__). The level starts at
  // kLogTrace and the prefix empty.
  CLogData(const char* sourceFile, int lineNumber);

  // At logger level 0, posts one more line: "Exiting: " when the logger was
  // running when the record was built, else "Abnormal exit: ".
  virtual ~CLogData();

  CLogData(const CLogData&) = delete;
  CLogData& operator=(const CLogData&) = delete;

  void SetLevel(uint32_t level) { level_ = level; }
  uint32_t level() const { return level_; }
  void SetPrefix(std::string prefix) { prefix_ = std::move(prefix); }

  // printf-style. Does nothing without a running logger, when the level is
  // below the logger's, or when `format` is null or empty. Otherwise formats
  // the message and posts "%16s %s %s" (prefix, message, "") to the logger.
  // Never throws and never fails the caller: a record that cannot be built
  // or queued is lost and counted (LostLogRecords()).
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void LogV(const char* format, va_list arguments) __attribute__((format(printf, 2, 0)));

 private:
  bool loggerPresent_ = false;   // the logger ran when this record was built
  int lineNumber_ = 0;           // kept for debuggers; never written
  const char* sourceFile_ = nullptr;
  const char* functionName_ = nullptr;  // always null
  uint32_t level_ = kLogTrace;
  std::string prefix_;
};

// Formats "%16s %s %s" of (prefix, message, function name or "") and queues
// it for the logger thread with the calling thread's id. Without a running
// logger the text is dropped. Never throws.
void PostLogMessage(const std::string& prefix, const char* functionName,
                    const std::string& message);

// True when a record of `level` would be written now (a running logger whose
// level is at most `level`). Lets a caller skip building costly arguments.
bool IsLogged(uint32_t level);

// Builds one record of `level` with that level's prefix (none for
// kLogTrace) and logs it. What the ZOV_LOG_* macros call.
void LogRecord(uint32_t level, const char* sourceFile, int lineNumber,
               const char* format, ...) __attribute__((format(printf, 4, 5)));

// printf-style text, for a message that is built before it is logged (a
// lasting condition's, Utils/ReportedConditions.h). Never throws for a
// format error: "" then.
std::string FormatLogText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Records lost since the process started: queue full, out of memory while
// building the text, or a failed write to the log file. Records dropped
// because no logger runs or because of their level are not counted.
uint64_t LostLogRecords();

}  // namespace zov

// Statements that log one record of their level with the caller's file and
// line. The arguments are evaluated only when the record will be written.
#define ZOV_LOG_AT(level, ...)                                        \
  do {                                                                \
    if (::zov::IsLogged(level)) {                                     \
      ::zov::LogRecord((level), __FILE__, __LINE__, __VA_ARGS__);     \
    }                                                                 \
  } while (0)
#define ZOV_LOG_ERROR(...) ZOV_LOG_AT(::zov::kLogError, __VA_ARGS__)
#define ZOV_LOG_INFO(...) ZOV_LOG_AT(::zov::kLogInformation, __VA_ARGS__)
#define ZOV_LOG_DETAIL(...) ZOV_LOG_AT(::zov::kLogDetail, __VA_ARGS__)

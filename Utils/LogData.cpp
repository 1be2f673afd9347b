/*
 * Formats log records and hands them to the CLoggerThread singleton. Nothing is posted while the
 * logger is not running, and records below the logger's level are dropped. LogRecord is the
 * one-call path: it checks the level, then builds a CLogData with that level and the level's
 * prefix and formats into it. A CLogData's destructor posts an exit record only when the logger's
 * level is below kLogDetail. Allocation failures are counted with CountLostRecord instead of
 * logged.
 */
#include "Utils/LogData.h"

#include <cstdarg>
#include <cstdio>
#include <exception>

#include "Utils/LoggerThread.h"
#include "platform/LocalTime.h"
#include "platform/Text.h"

namespace zov {
namespace {

constexpr const char kExitingPrefix[] = "Exiting: ";
constexpr const char kAbnormalExitPrefix[] = "Abnormal exit: ";

// vsnprintf into a string of the exact length.
std::string FormatMessage(const char* format, va_list arguments) {
  va_list measuring;
  // Measuring consumes a va_list, so a copy is measured and the original is kept for the real
  // write.
  va_copy(measuring, arguments);
  int length = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  // A zero length (empty output) or a negative one (formatting error) gives "".
  if (length <= 0) return std::string();
  std::string message(static_cast<size_t>(length), '\0');
  // size + 1 lets vsnprintf write its NUL into the slot that std::string keeps past the last
  // character.
  std::vsnprintf(message.data(), message.size() + 1, format, arguments);
  return message;
}

const char* PrefixOfLevel(uint32_t level) {
  switch (level) {
    case kLogDetail: return kDetailPrefix;
    case kLogInformation: return kInformationPrefix;
    case kLogError: return kErrorPrefix;
    default: return "";
  }
}

}  // namespace

// The file and line are kept only when the logger is running at construction.
CLogData::CLogData(const char* sourceFile, int lineNumber) {
  loggerPresent_ = CLoggerThread::Instance().running();
  if (loggerPresent_) {
    lineNumber_ = lineNumber;
    sourceFile_ = sourceFile;
  }
}

CLogData::~CLogData() {
  const CLoggerThread& logger = CLoggerThread::Instance();
  if (!logger.running() || logger.level() >= kLogDetail) return;
  // The prefix is "Exiting: " when the logger was running when the record was made, and "Abnormal
  // exit: " otherwise.
  PostLogMessage(loggerPresent_ ? kExitingPrefix : kAbnormalExitPrefix, functionName_,
                 std::string());
}

void CLogData::Log(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  LogV(format, arguments);
  va_end(arguments);
}

void CLogData::LogV(const char* format, va_list arguments) {
  CLoggerThread& logger = CLoggerThread::Instance();
  // Records below the logger's level, and those with a null or empty format, post nothing.
  if (!logger.running() || level_ < logger.level()) return;
  if (format == nullptr || *format == '\0') return;
  try {
    // Messages carry names that users chose: each stays one line.
    PostLogMessage(prefix_, functionName_, platform::EscapeControlCharacters(FormatMessage(format, arguments)));
  } catch (const std::exception&) {
    // Out of memory while formatting: this record is lost. Logging about it
    // would need memory too, so it is only counted.
    logger.CountLostRecord();
  }
}

void PostLogMessage(const std::string& prefix, const char* functionName,
                    const std::string& message) {
  CLoggerThread& logger = CLoggerThread::Instance();
  if (!logger.running()) return;
  try {
    // "%16s %s %s": the prefix right-aligned in 16 columns, the message, and
    // the function name (always empty), so the text ends with a blank.
    std::string text;
    const char* function = functionName ? functionName : "";
    // The extra 2 are the two separating blanks.
    text.reserve(16 + message.size() + std::char_traits<char>::length(function) + 2);
    // A 7-character prefix gets 9 leading spaces; a prefix of 16 characters or more gets none and
    // is not cut.
    if (prefix.size() < 16) text.append(16 - prefix.size(), ' ');
    text += prefix;
    text += ' ';
    text += message;
    text += ' ';
    text += function;
    logger.Post(std::move(text), platform::CurrentThreadId());
  } catch (const std::exception&) {
    logger.CountLostRecord();
  }
}

bool IsLogged(uint32_t level) {
  const CLoggerThread& logger = CLoggerThread::Instance();
  return logger.running() && level >= logger.level();
}

void LogRecord(uint32_t level, const char* sourceFile, int lineNumber, const char* format,
               ...) {
  // The level is checked first, so a record that would be dropped is never formatted.
  if (!IsLogged(level)) return;
  CLogData record(sourceFile, lineNumber);
  record.SetLevel(level);
  record.SetPrefix(PrefixOfLevel(level));  // short texts: no allocation
  va_list arguments;
  va_start(arguments, format);
  record.LogV(format, arguments);
  va_end(arguments);
}

// Formats without logging anything; a zero-length result is "".
std::string FormatLogText(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = FormatMessage(format, arguments);
  va_end(arguments);
  return text;
}

// Counts records lost to allocation failures while formatting or posting.
uint64_t LostLogRecords() { return CLoggerThread::Instance().lostRecords(); }

}  // namespace zov

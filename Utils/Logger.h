// The logger: starting and stopping the one logger thread that writes the log
// file, and the places the engine takes its log path and level from.
//
// The engine starts one logger when it starts and stops it when it stops
// (StartLogger / StopLogger); records are made through Utils/LogData.h.
// Each start writes a new file whose name carries the start time; a file into
// which nothing was written is removed at the stop.
//
// Thread-safe: StartLogger and StopLogger may be called from any thread, also
// while other threads log. Records accepted before StopLogger begins are all
// written before it returns; records posted after it began are dropped.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/Status.h"
#include "Utils/LogData.h"

namespace zov {

// Starts the logger thread (when none runs) and opens a new log file.
// `logPath` empty means "<program folder>/Debug.log". When the path holds a
// '.', the local start time "_%b_%d_%Y,%H_%M_%S" (English month names) goes
// before the last '.'; should that file already exist (two starts in one
// second), "_2", "_3", ... follows the time, so an earlier file is never
// overwritten. The file is created 0640, never through a symbolic link.
// When a file is already open, only sets the level. Returns true when a log
// file is open; without one the thread runs and drops what it receives.
bool StartLogger(const std::string& logPath, uint32_t level);

// Writes every record accepted so far, ends the logger thread and closes the
// file; a file into which nothing was written is removed. Does nothing when
// no logger runs.
void StopLogger();

// The path of the open log file, or "" when none is open.
std::string CurrentLogPath();

// Inserts `startTime` (local time) as "_%b_%d_%Y,%H_%M_%S" before the last
// '.' of `logPath`; a path without '.' is returned unchanged.
std::string AddStartTimeToLogName(const std::string& logPath, const std::tm& startTime);

// The engine's log level: `LoggingLevel` from the service configuration file
// (key=value lines), a decimal number 0..4294967295. Missing file, missing
// key, empty or other text: kDefaultLoggingLevel (4).
uint32_t ReadLoggingLevel();

// Creates the engine's log folder when missing (mode 0750) and checks it:
// it must be a real folder owned by this process's user and not writable by
// others. Returns "<log folder>/Debug.log", or the reason not to log there.
Result<std::string> PrepareEngineLogPath();

}  // namespace zov

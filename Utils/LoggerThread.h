// CLoggerThread: the one logger of the process. It owns the queue of posted
// records, the thread that alone writes them, and the open log file.
//
// The object lives as long as the process (Instance()); its thread runs from
// Start to Stop. Post may be called from any thread at any time; Start, Stop
// and SetFile are serialised by the logger (Utils/Logger.cpp).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Utils/LogData.h"
#include "Utils/LogFile.h"

namespace zov {

class CLoggerThread {
 public:
  // The process's logger.
  static CLoggerThread& Instance();

  ~CLoggerThread();  // stops a running thread first

  // True from Start until Stop begins: records are accepted.
  bool running() const { return accepting_.load(std::memory_order_acquire); }

  // The level records must reach to be written; kLogNothing while stopped.
  uint32_t level() const { return level_.load(std::memory_order_relaxed); }
  void SetLevel(uint32_t level) { level_.store(level, std::memory_order_relaxed); }

  // Starts the thread when it is not running; records are accepted from now.
  void Start();

  // Stops accepting records, writes every record already queued, ends the
  // thread. Does nothing when it is not running.
  void Stop();

  // Queues `text` with the poster's thread id. Returns false, and the record
  // is lost, when the logger is not running or its queue is full.
  bool Post(std::string text, int32_t posterThreadId);

  // Replaces the log file (null: no file; records are then dropped) and
  // returns the previous one. Waits for a line being written.
  std::unique_ptr<CLogFile> SetFile(std::unique_ptr<CLogFile> file);

  // The path of the open file, or "".
  std::string FilePath();

  // Records lost on the way (queue full, out of memory, failed write).
  void CountLostRecord() { lost_.fetch_add(1, std::memory_order_relaxed); }
  uint64_t lostRecords() const { return lost_.load(std::memory_order_relaxed); }

 private:
  struct Record {
    std::string text;
    int32_t posterThreadId;
  };

  CLoggerThread() = default;
  void Run();
  void WriteLogLine(const Record& record);

  std::atomic<bool> accepting_{false};
  std::atomic<uint32_t> level_{kLogNothing};
  std::atomic<uint64_t> lost_{0};

  std::mutex queueMutex_;  // guards queue_ and the accepting transitions
  std::condition_variable queued_;
  std::deque<Record> queue_;

  std::mutex fileMutex_;  // the logger lock: guards file_
  std::unique_ptr<CLogFile> file_;

  std::thread thread_;  // touched only by Start and Stop
};

}  // namespace zov

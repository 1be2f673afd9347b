#include "Utils/LoggerThread.h"

#include <cstdio>
#include <utility>

#include "platform/LocalTime.h"

namespace zov {
namespace {

// A logger that cannot keep up (a stalled disk) must not take the process's
// memory with it: beyond this many waiting records new ones are lost.
constexpr size_t kMaxQueuedRecords = 100000;

// "MM/DD/YYYY hh:mm:ss.mmm Thread(tttttt)" + text + CR LF.
std::string FormatLine(const std::string& text, int32_t posterThreadId) {
  platform::LocalTime now = platform::CurrentLocalTime();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%02d/%02d/%04d %02d:%02d:%02d.%03d Thread(%06d)",
                now.calendar.tm_mon + 1, now.calendar.tm_mday, now.calendar.tm_year + 1900,
                now.calendar.tm_hour, now.calendar.tm_min, now.calendar.tm_sec,
                now.millisecond, posterThreadId);
  std::string line;
  line.reserve(sizeof stamp + text.size() + 2);
  line += stamp;
  line += text;
  line += "\r\n";
  return line;
}

}  // namespace

CLoggerThread& CLoggerThread::Instance() {
  static CLoggerThread logger;
  return logger;
}

CLoggerThread::~CLoggerThread() {
  Stop();
  SetFile(nullptr);
}

void CLoggerThread::Start() {
  std::lock_guard<std::mutex> lock(queueMutex_);
  if (accepting_.load(std::memory_order_relaxed)) return;
  // A stopped thread was joined by Stop, so thread_ is free to reuse.
  thread_ = std::thread(&CLoggerThread::Run, this);
  accepting_.store(true, std::memory_order_release);
}

void CLoggerThread::Stop() {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (!accepting_.load(std::memory_order_relaxed)) return;
    accepting_.store(false, std::memory_order_release);
    level_.store(kLogNothing, std::memory_order_relaxed);
  }
  queued_.notify_all();
  // The thread writes everything queued before it sees the stop, then ends;
  // nothing can be queued any more, so the join waits for that alone.
  thread_.join();
}

bool CLoggerThread::Post(std::string text, int32_t posterThreadId) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (!accepting_.load(std::memory_order_relaxed)) return false;
    if (queue_.size() >= kMaxQueuedRecords) {
      CountLostRecord();
      return false;
    }
    queue_.push_back(Record{std::move(text), posterThreadId});
  }
  queued_.notify_one();
  return true;
}

std::unique_ptr<CLogFile> CLoggerThread::SetFile(std::unique_ptr<CLogFile> file) {
  std::lock_guard<std::mutex> lock(fileMutex_);
  std::swap(file_, file);
  return file;
}

std::string CLoggerThread::FilePath() {
  std::lock_guard<std::mutex> lock(fileMutex_);
  return file_ ? file_->path() : std::string();
}

void CLoggerThread::Run() {
  std::deque<Record> batch;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(queueMutex_);
      queued_.wait(lock, [this] {
        return !queue_.empty() || !accepting_.load(std::memory_order_relaxed);
      });
      if (queue_.empty()) return;  // stopped, and everything is written
      batch.swap(queue_);
    }
    for (const Record& record : batch) WriteLogLine(record);
    batch.clear();
  }
}

void CLoggerThread::WriteLogLine(const Record& record) {
  try {
    std::string line = FormatLine(record.text, record.posterThreadId);
    std::lock_guard<std::mutex> lock(fileMutex_);
    if (!file_) return;  // no file open: the record goes nowhere
    // A failed write loses this line only; the logger never logs about
    // itself, so a full disk cannot feed on its own error lines.
    if (!file_->WriteLine(line)) CountLostRecord();
  } catch (const std::exception&) {
    CountLostRecord();
  }
}

}  // namespace zov

#include "client/ClientJob.h"

#include <QMetaObject>

namespace zov::client {

bool JobControl::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void JobControl::Cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  answered_.notify_all();
  callCancel_.Cancel();
}

bool JobControl::Ask(std::function<bool()> question) {
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return false;
    answer_.reset();
  }
  Post([this, question = std::move(question)] {
    if (cancelled()) return;  // nobody waits for the answer any more
    const bool answer = question();
    {
      std::lock_guard lock(mutex_);
      answer_ = answer;
    }
    answered_.notify_all();
  });
  std::unique_lock lock(mutex_);
  answered_.wait(lock, [this] { return cancelled_ || answer_.has_value(); });
  return !cancelled_ && answer_.value_or(false);
}

void JobControl::Post(std::function<void()> function) {
  // A posted call dies with the job: a job that is gone never runs it.
  QMetaObject::invokeMethod(&job_, std::move(function), Qt::QueuedConnection);
}

ClientJob::ClientJob(Work work, QObject* parent)
    : QObject(parent), work_(std::move(work)), control_(*this) {}

ClientJob::~ClientJob() {
  // The worker waits on nothing a cancel does not end: the join is short.
  control_.Cancel();
  if (worker_.joinable()) worker_.join();
}

void ClientJob::Start() {
  if (started_) return;
  started_ = true;
  running_ = true;
  worker_ = std::thread([this] {
    const uint32_t status = work_(control_);
    QMetaObject::invokeMethod(this, [this, status] { OnWorkDone(status); },
                              Qt::QueuedConnection);
  });
}

void ClientJob::Cancel() { control_.Cancel(); }

void ClientJob::OnWorkDone(uint32_t status) {
  // The worker posted this as its last step.
  if (worker_.joinable()) worker_.join();
  running_ = false;
  emit finished(status);
}

}  // namespace zov::client

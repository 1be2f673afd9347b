// ClientJob: one long operation of the client, run the way KDE's jobs run.
// Start() returns at once and the work runs on a worker thread; `finished`
// comes on the GUI thread with the work's status; Cancel() asks the work to
// stop and ends a service call in flight (the work hands its JobControl's
// CallCancel to its calls). No nested event loop: the window keeps running
// and knows from running() that the job is there.
//
// The work never waits for the GUI thread except through Ask, whose wait a
// cancel ends; everything else it sends there is posted. So destroying a
// job (a window closing) cancels it and joins its worker without waiting on
// a server or on the GUI thread.
//
// A job is created, started, cancelled and destroyed on the GUI thread; the
// work gets its JobControl on the worker. A job runs once.
#pragma once

#include <QObject>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/rpc/RpcCallCancel.h"

namespace zov::client {

class ClientJob;

// What the work sees of its job (worker thread).
class JobControl {
 public:
  explicit JobControl(ClientJob& job) : job_(job) {}

  bool cancelled() const;
  // Handed to the service calls, so a cancel ends the call in flight.
  platform::rpc::CallCancel& callCancel() { return callCancel_; }
  // Runs `question` on the GUI thread and waits for its answer; false at
  // once when the job is or gets cancelled.
  bool Ask(std::function<bool()> question);
  // Runs `function` on the GUI thread later, unless the job is gone by then.
  void Post(std::function<void()> function);

 private:
  friend class ClientJob;
  void Cancel();

  ClientJob& job_;
  platform::rpc::CallCancel callCancel_;
  mutable std::mutex mutex_;
  std::condition_variable answered_;
  bool cancelled_ = false;
  std::optional<bool> answer_;
};

class ClientJob : public QObject {
  Q_OBJECT
 public:
  using Work = std::function<uint32_t(JobControl&)>;

  explicit ClientJob(Work work, QObject* parent = nullptr);
  // Cancels a running job and waits for its worker.
  ~ClientJob() override;
  ClientJob(const ClientJob&) = delete;
  ClientJob& operator=(const ClientJob&) = delete;

  // Starts the work on its worker thread (once).
  void Start();
  // Asks the work to stop; `finished` still comes, with the work's status.
  void Cancel();
  // From Start until `finished` is emitted.
  bool running() const { return running_; }

 signals:
  void finished(uint32_t status);

 private:
  void OnWorkDone(uint32_t status);

  Work work_;
  JobControl control_;
  std::thread worker_;
  bool started_ = false;
  bool running_ = false;
};

}  // namespace zov::client

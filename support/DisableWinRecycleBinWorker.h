// DisableWinRecycleBinWorker: the engine's guard worker. Its body
// (DisableWinRecycleBin) runs a DesktopTrashGuard pass, then sleeps for
// `DisableWinRecycleBinInterval_Sec` seconds (machine-wide, default 30,
// read again after every pass; below 1 it sleeps one sleep step instead of
// spinning), until the worker is stopped.
//
// Threads: Start and Stop belong to the thread that owns the worker (the
// process object's); passes run on the worker's own thread.
#pragma once

#include <memory>

#include "platform/Status.h"
#include "support/DesktopTrashGuard.h"
#include "support/WorkerThread.h"

namespace zov {

class DisableWinRecycleBinWorker {
 public:
  // The guard of this machine (SystemGuardHost).
  DisableWinRecycleBinWorker();
  // A guard over `host` (tests).
  explicit DisableWinRecycleBinWorker(std::unique_ptr<GuardHost> host);
  // Stop.
  ~DisableWinRecycleBinWorker() = default;

  DisableWinRecycleBinWorker(const DisableWinRecycleBinWorker&) = delete;
  DisableWinRecycleBinWorker& operator=(const DisableWinRecycleBinWorker&) = delete;

  // Starts the worker's thread, which runs its first pass at once. Fails
  // (logged) when the thread cannot be made.
  Status Start();

  // Clears the run flag, wakes a sleeping body and waits until it finished
  // (a running pass ends first). Nothing for a worker never started.
  void Stop();

  bool Finished() const { return worker_.Finished(); }

 private:
  void DisableWinRecycleBin(EngineWorker& worker);

  std::unique_ptr<GuardHost> host_;
  DesktopTrashGuard guard_;
  EngineWorker worker_;  // last: its thread ends before the guard goes
};

}  // namespace zov

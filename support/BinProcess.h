// CBinProcess: the running keeping engine. Constructing it starts the engine
// and destroying it stops it; the library holds at most one, made by
// BeginSLVProcess and destroyed by EndSLVProcess (support/SLVProcess.h).
//
// Start-up, in this order, each step logged when it fails and never ending
// the start-up: the logger; the link to the filter host; the volume-identity
// check; the workers; the RPC server. Stop undoes it in the reverse spirit:
// workers first, then the filter link (a filter host this engine started, or
// found left by an earlier engine, is stopped, so its mounts go with the
// engine), then the logger.
//
// Threads: made and destroyed on the service's thread; the workers run on
// their own threads and share nothing through this object.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/DisableWinRecycleBinWorker.h"
#include "support/FilterPortClient.h"
#include "support/RpcServer.h"
#include "support/WorkerThread.h"

namespace zov {

inline constexpr const char kVolumeGuidKey[] = "VolumeGUID";

class CBinProcess {
 public:
  CBinProcess();
  ~CBinProcess();
  CBinProcess(const CBinProcess&) = delete;
  CBinProcess& operator=(const CBinProcess&) = delete;

 private:
  std::unique_ptr<EngineWorker> intakeWorker_;
  std::unique_ptr<EngineWorker> configurationWorker_;
  CRpcServer rpcServer_;
  std::unique_ptr<DisableWinRecycleBinWorker> guardWorker_;
  std::unique_ptr<EngineWorker> maintenanceWorker_;
  std::unique_ptr<CFilterPortClient> portClient_;
};

// The volume-identity check: each covered volume whose stored VolumeGUID
// differs (ignoring case) from its current GUID name was renamed (its file
// system was replaced or moved). Every bin is told the old and new names of
// all such volumes, since a bin may store another volume's files under that
// volume's name; the new names are stored only when every bin answered
// success, so a check cut short is done again at the next start.
void CheckVolumeGUIDs();

}  // namespace zov

/*
 * Helpers shared by the RPC procedures: looking up the covered volume a client names, turning a
 * failed lookup into an RpcFault, choosing the status for a catalogue failure, and testing for a
 * volume's bin folder.
 */
#include "support/RpcProcedureSupport.h"

#include "Common/BinFolderNames.h"
#include "BinStore/LongPathFiles.h"
#include "platform/Text.h"
#include "platform/rpc/RpcMessage.h"

namespace zov::rpcsupport {

Result<CVolumes::CVolume> FindCoveredVolume(std::string_view name) {
  CVolumes::CVolume volume;
  // Any Load failure becomes kObjectNotFound, whatever its own cause.
  if (!volume.Load(name).ok()) {
    return Status::Error(win32::kObjectNotFound, "no covered volume of that name");
  }
  return volume;
}

std::string VolumeOrRaise(std::string_view name) {
  Result<CVolumes::CVolume> volume = FindCoveredVolume(name);
  if (!volume.ok()) throw platform::rpc::RpcFault(volume.status().code());
  return volume->GetGuidName();
}

uint32_t CatalogueFailureStatus(const Status& failure) {
  // Only a SQLite failure keeps its own code; every other kind becomes kIoDevice.
  return failure.kind() == StatusKind::kSqlite ? failure.code() : win32::kIoDevice;
}

bool BinFolderExists(const std::string& volume) { return DirectoryExists(BinFolderPath(volume)); }

}  // namespace zov::rpcsupport

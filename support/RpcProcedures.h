// The engine's three RPC interfaces (BinQuery, BinFileTransfer, BinRestore;
// their procedures and parameters are listed in Common/RpcInterfaces.h), as
// specifications the RPC server registers.
//
// Every procedure knows its caller. Listing, summary, reading and folder
// tasks see only what the caller may read (everything for an administrator
// or a holder of the backup right); restore and delete of item lists act only
// on items the caller may read, identified by unique name and read back from
// the catalogue; a settings change needs an administrator. A volume that is
// not a present covered volume is refused with 4312 before anything opens.
//
// The procedures run on the RPC runtime's connection threads; each builds
// its own bin, settings and volume objects.
#pragma once

#include <cstdint>

#include "platform/rpc/RpcServerRuntime.h"

namespace zov {

struct RpcInterfaceSpec {
  platform::rpc::InterfaceId id;
  uint32_t procedureCount = 0;
  platform::rpc::ProcedureHandler handler;
};

RpcInterfaceSpec BinQueryInterfaceSpec();
RpcInterfaceSpec BinFileTransferInterfaceSpec();
RpcInterfaceSpec BinRestoreInterfaceSpec();

}  // namespace zov

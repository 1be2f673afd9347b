// The file-transfer session over the client-call library: one binding (and
// its connection) to a host's service for all the transfers of one
// operation. What CRemoteGetFile uses outside tests.
#pragma once

#include "client/BinFileSession.h"
#include "platform/rpc/RpcCallCancel.h"

namespace zov::client {

// Connects to the service of `host` ("" or "localhost": this machine);
// the binding's status when that fails (1722 when nothing answers, ...).
Result<std::unique_ptr<BinFileSession>> ConnectFileTransfer(const std::string& host);

// The same, with the connection and every call of the session ended by
// `cancel` from another thread (1818); `cancel` outlives the session.
Result<std::unique_ptr<BinFileSession>> ConnectCancellableFileTransfer(
    const std::string& host, platform::rpc::CallCancel* cancel);

}  // namespace zov::client

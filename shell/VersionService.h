// The service calls the versions page makes, as one set of functions: the
// client calls by default; tests wrap them to record results or to stand in
// for a slow or failing service. Every call takes the CallCancel through
// which the page ends it when it closes (1818).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Common/BinItemList.h"
#include "client/BinFileSession.h"
#include "client/calls/ClientCalls.h"

namespace zov::shell {

struct VersionService {
  std::function<uint32_t(const std::string& host, const std::string& path, std::string& volume,
                         std::string& pathOnVolume, CallCancel* cancel)>
      resolvePath;
  std::function<uint32_t(const std::string& host, const std::string& volume,
                         const std::string& folder, const std::string& search,
                         CBinItemList& items, CallCancel* cancel)>
      getBinItems;
  std::function<uint32_t(const std::string& host, const std::string& volume,
                         const std::string& baseFolder, const std::string& destination,
                         const CBinItemList& items, CallCancel* cancel)>
      restoreItems;
  std::function<uint32_t(const std::string& host, const std::string& volume,
                         const CBinItemList& items, CallCancel* cancel)>
      deleteItems;
  // Opens a file-transfer session for Open and Save to; `cancel` ends its
  // connect and every later call.
  std::function<Result<std::unique_ptr<client::BinFileSession>>(const std::string& host,
                                                                CallCancel* cancel)>
      connectFileTransfer;
};

// The client calls.
std::shared_ptr<const VersionService> ClientCallService();

}  // namespace zov::shell

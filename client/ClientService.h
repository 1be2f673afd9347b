// What the client's windows ask of a machine's service: the bins, a path
// resolved to its volume, the sub-folders of a folder, the kept items of a
// folder or search, and restoring and removing items. The program talks to
// the real services through the client calls; tests hand the windows a fake.
//
// Every call returns the status of the client calls (0, a code the service
// raised, or an RPC status such as 1722 when nothing answers). Calls that
// may block a worker thread take a CallCancel through which another thread
// ends them (1818).
//
// Any thread: the real service makes each call on a binding of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/BinFolderSummary.h"
#include "Common/BinListItem.h"
#include "Common/SettingsXML.h"
#include "client/BinFileSession.h"
#include "platform/rpc/RpcCallCancel.h"

namespace zov::client {

using SharedItem = std::shared_ptr<const CBinListItem>;
using CallCancel = platform::rpc::CallCancel;

// One volume of a machine's bins, as the bin tree shows it.
struct BinVolume {
  std::string guidName;     // "Volume{...}", what the calls name the volume by
  std::string displayName;  // "label (/srv/data/)" or with the server bracketed
  std::string rootPath;     // the covered root, ending in "/"; empty when unknown
  std::string label;        // the volume's label; may be empty
};

class ClientService {
 public:
  virtual ~ClientService() = default;

  virtual uint32_t GetBins(const std::string& host, std::vector<BinVolume>& volumes,
                           CallCancel* cancel) = 0;
  virtual uint32_t ResolvePath(const std::string& host, const std::string& path,
                               std::string& volume, std::string& pathOnVolume,
                               CallCancel* cancel) = 0;
  virtual uint32_t GetSubDirs(const std::string& host, const std::string& volume,
                              const std::string& folder, const std::string& search,
                              std::vector<std::string>& names) = 0;
  virtual uint32_t GetBinItems(const std::string& host, const std::string& volume,
                               const std::string& folder, const std::string& search,
                               std::vector<SharedItem>& items) = 0;
  virtual uint32_t RestoreItems(const std::string& host, const std::string& volume,
                                const std::string& baseFolder, const std::string& destination,
                                const std::vector<SharedItem>& items) = 0;
  virtual uint32_t DeleteItems(const std::string& host, const std::string& volume,
                               const std::vector<SharedItem>& items) = 0;
  // The summary of a folder or a search.
  virtual uint32_t GetBinListProperties(const std::string& host, const std::string& volume,
                                        const std::string& folder, const std::string& search,
                                        BinFolderSummary& summary) = 0;
  // Queue the restore / the emptying of a folder, or of what the criteria
  // find below it; 0 once queued.
  virtual uint32_t RestoreFolder(const std::string& host, const std::string& volume,
                                 const std::string& folder, const std::string& search,
                                 const std::string& destination) = 0;
  virtual uint32_t EmptyBinFolder(const std::string& host, const std::string& volume,
                                  const std::string& folder, const std::string& search) = 0;
  // A volume's settings, and changing them.
  virtual uint32_t GetSettings(const std::string& host, const std::string& volume,
                               CSettingsXML& settings) = 0;
  virtual uint32_t SetSettings(const std::string& host, const std::string& volume,
                               const CSettingsXML& settings) = 0;
  // Connects file transfers (open, save) to a machine's service.
  virtual BinFileSessionFactory FileTransfer() = 0;
  // The same, with every call of the sessions made ended by `cancel` (1818);
  // `cancel` outlives the sessions.
  virtual BinFileSessionFactory CancellableFileTransfer(CallCancel* cancel) = 0;
};

// The real services, through the client calls.
std::unique_ptr<ClientService> MakeRemoteClientService();

}  // namespace zov::client

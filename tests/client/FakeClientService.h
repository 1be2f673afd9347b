// A service for the client's windows that answers from tables the test
// fills and records what it was asked. GetBins of `blockingHost` blocks
// until the caller's CallCancel ends it, as a server that never answers.
// With `takesItemsOut`, restores and deletes take the items out of `items`,
// except those named in `refused`, which stay and make the call answer 5, as
// the service answers a caller that may not touch some of them.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include "client/ClientService.h"

namespace zov::client::testing {

class FakeClientService : public ClientService {
 public:
  struct Bins {
    uint32_t status = 0;
    std::vector<BinVolume> volumes;
  };
  struct Resolved {
    uint32_t status = 0;
    std::string volume, folder;
  };

  uint32_t GetBins(const std::string& host, std::vector<BinVolume>& volumes,
                   CallCancel* cancel) override {
    if (host == blockingHost) return Block(cancel);
    std::lock_guard lock(mutex);
    auto found = bins.find(host);
    if (found == bins.end()) return 1722;
    if (found->second.status == 0) volumes = found->second.volumes;
    return found->second.status;
  }
  uint32_t ResolvePath(const std::string& host, const std::string& path, std::string& volume,
                       std::string& pathOnVolume, CallCancel*) override {
    std::lock_guard lock(mutex);
    resolvedHosts.push_back(host);
    auto found = resolved.find(path);
    if (found == resolved.end()) return 3;
    volume = found->second.volume;
    pathOnVolume = found->second.folder;
    return found->second.status;
  }
  uint32_t GetSubDirs(const std::string&, const std::string&, const std::string& folder,
                      const std::string& search, std::vector<std::string>& names) override {
    std::lock_guard lock(mutex);
    subDirQueries.push_back(folder + "?" + search);
    if (subDirsFromItems) {
      std::set<std::string> below;
      for (const SharedItem& item : items) {
        const std::string& parent = item->ParentFolder;
        if (parent.size() <= folder.size() || parent.compare(0, folder.size(), folder) != 0) continue;
        below.insert(parent.substr(folder.size(), parent.find('/', folder.size()) - folder.size()));
      }
      names.assign(below.begin(), below.end());
      return 0;
    }
    auto found = subDirs.find(folder);
    if (found != subDirs.end()) names = found->second;
    return 0;
  }
  uint32_t GetBinItems(const std::string&, const std::string&, const std::string& folder,
                       const std::string& search, std::vector<SharedItem>& out) override {
    std::lock_guard lock(mutex);
    itemQueries.push_back(folder + "?" + search);
    if (itemsStatus != 0) return itemsStatus;
    out = items;
    return 0;
  }
  uint32_t RestoreItems(const std::string&, const std::string&, const std::string& baseFolder,
                        const std::string& destination,
                        const std::vector<SharedItem>& batch) override {
    std::lock_guard lock(mutex);
    restoreBatches.push_back(batch.size());
    restoredTo.push_back(baseFolder + ">" + destination);
    if (restoreBatches.size() == failBatch) return 1722;
    return TakeOut(batch);
  }
  uint32_t DeleteItems(const std::string&, const std::string&,
                       const std::vector<SharedItem>& batch) override {
    std::lock_guard lock(mutex);
    deleteBatches.push_back(batch.size());
    if (deleteBatches.size() == failBatch) return 1722;
    return TakeOut(batch);
  }
  // Removes the batch's items from `items` unless refused; 5 when one was.
  uint32_t TakeOut(const std::vector<SharedItem>& batch) {
    if (!takesItemsOut) return 0;
    uint32_t status = 0;
    for (const SharedItem& sent : batch) {
      if (refused.count(sent->UniqueName) != 0) {
        status = 5;
        continue;
      }
      std::erase_if(items, [&](const SharedItem& kept) { return kept->UniqueName == sent->UniqueName; });
    }
    return status;
  }
  uint32_t GetBinListProperties(const std::string&, const std::string&, const std::string& folder,
                                const std::string& search, BinFolderSummary& out) override {
    std::lock_guard lock(mutex);
    summaryQueries.push_back(folder + "?" + search);
    if (summaryStatus == 0) out = summary;
    return summaryStatus;
  }
  uint32_t RestoreFolder(const std::string&, const std::string&, const std::string& folder,
                         const std::string& search, const std::string& destination) override {
    std::lock_guard lock(mutex);
    folderTasks.push_back("restore " + folder + "?" + search + ">" + destination);
    return taskStatus;
  }
  uint32_t EmptyBinFolder(const std::string&, const std::string&, const std::string& folder,
                          const std::string& search) override {
    std::lock_guard lock(mutex);
    folderTasks.push_back("empty " + folder + "?" + search);
    return taskStatus;
  }
  uint32_t GetSettings(const std::string&, const std::string&, CSettingsXML&) override {
    return 1722;
  }
  uint32_t SetSettings(const std::string&, const std::string&, const CSettingsXML&) override {
    return 1722;
  }
  BinFileSessionFactory FileTransfer() override {
    if (transfer || !cancellableTransfer) return transfer;
    return [this](const std::string& host) { return cancellableTransfer(host, nullptr); };
  }
  BinFileSessionFactory CancellableFileTransfer(CallCancel* cancel) override {
    if (!cancellableTransfer) return transfer;
    return [this, cancel](const std::string& host) { return cancellableTransfer(host, cancel); };
  }

  // Blocks like a silent server: a socket registered with the cancel is
  // read until the cancel shuts it down.
  uint32_t Block(CallCancel* cancel) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 1726;
    uint32_t status = 1818;
    if (cancel != nullptr && cancel->Register(pair[0])) {
      blocked = true;
      char byte;
      while (read(pair[0], &byte, 1) > 0) {
      }
      cancel->Unregister(pair[0]);
    }
    close(pair[0]);
    close(pair[1]);
    return status;
  }

  std::mutex mutex;
  std::map<std::string, Bins> bins;
  std::map<std::string, Resolved> resolved;
  std::map<std::string, std::vector<std::string>> subDirs;
  // The folders below a folder are those that hold one of `items` at any
  // depth (as the service finds them), not `subDirs`.
  bool subDirsFromItems = false;
  std::vector<SharedItem> items;
  uint32_t itemsStatus = 0;
  size_t failBatch = 0;  // this batch (1-based) is refused; 0: none
  std::string blockingHost = "\x01";
  std::atomic<bool> blocked{false};
  BinFileSessionFactory transfer;
  // Sessions that see the caller's cancel (used for both kinds of transfer).
  std::function<Result<std::unique_ptr<BinFileSession>>(const std::string&, CallCancel*)>
      cancellableTransfer;
  bool takesItemsOut = false;
  std::set<std::string> refused;  // unique names the service will not touch
  BinFolderSummary summary;
  uint32_t summaryStatus = 0;
  uint32_t taskStatus = 0;
  std::vector<std::string> summaryQueries, folderTasks;

  std::vector<std::string> resolvedHosts, subDirQueries, itemQueries, restoredTo;
  std::vector<size_t> restoreBatches, deleteBatches;
};

}  // namespace zov::client::testing

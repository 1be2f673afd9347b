/*
 * Binds the ClientService interface to the client calls. Each method passes its host, volume and
 * other arguments to the matching Remote call and returns that call's status unchanged. Only
 * GetBins and GetBinItems reshape what comes back: the service's volume records become BinVolume
 * rows, and each received item becomes its own shared const item. Items sent to the service go the
 * other way, wrapped in a borrowing list. Callers reach the class only through
 * MakeRemoteClientService.
 */
#include "client/ClientService.h"

#include "Common/BinItemList.h"
#include "Common/SLVins.h"
#include "client/ServiceFileSession.h"
#include "client/calls/ClientCalls.h"

namespace zov::client {
namespace {

// A borrowing list of the items, as the calls send them.
CBinItemList Borrowed(const std::vector<SharedItem>& items) {
  // The list only borrows the items. Each caller builds it inside the call expression that uses
  // it, while `items` is still alive. The const_cast is there because AddBorrowed takes a
  // non-const item, while the shared items are const.
  CBinItemList list(false);
  for (const SharedItem& item : items) list.AddBorrowed(const_cast<CBinListItem&>(*item));
  return list;
}

class RemoteClientService : public ClientService {
 public:
  uint32_t GetBins(const std::string& host, std::vector<BinVolume>& volumes,
                   CallCancel* cancel) override {
    // The record starts empty. On a non-zero status the method returns before clearing, so
    // `volumes` keeps whatever the caller had in it.
    SLVins bins(SLVins::Contents::kEmpty);
    const uint32_t status = RemoteGetBins(host, bins, cancel);
    if (status != 0) return status;
    volumes.clear();
    for (const auto& volume : bins.Volumes) {
      BinVolume shown;
      shown.guidName = volume->GetGuidName();
      // The display name is built with the host, so the same volume can read differently for
      // different servers.
      shown.displayName = volume->GetDisplayName(host);
      // rootPath is the first of the volume's DriveLetters; with none it stays empty, which the
      // bin tree reads as unknown.
      if (!volume->DriveLetters.empty()) shown.rootPath = volume->DriveLetters.front();
      shown.label = volume->VolumeLabel;
      volumes.push_back(std::move(shown));
    }
    return 0;
  }

  uint32_t ResolvePath(const std::string& host, const std::string& path, std::string& volume,
                       std::string& pathOnVolume, CallCancel* cancel) override {
    return RemoteResolvePath(host, path, volume, pathOnVolume, cancel);
  }

  uint32_t GetSubDirs(const std::string& host, const std::string& volume,
                      const std::string& folder, const std::string& search,
                      std::vector<std::string>& names) override {
    return RemoteGetSubDirs(host, volume, folder, search, names);
  }

  uint32_t GetBinItems(const std::string& host, const std::string& volume,
                       const std::string& folder, const std::string& search,
                       std::vector<SharedItem>& items) override {
    CBinItemList list;
    // As in GetBins, a failed call returns before `items` is cleared, so the caller's earlier
    // items survive the failure.
    const uint32_t status = RemoteGetBinItems(host, volume, folder, search, list);
    if (status != 0) return status;
    items.clear();
    items.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      // Each received item is moved out of the list into a shared const item, so the windows can
      // hold and pass items without copying the list.
      items.push_back(std::make_shared<const CBinListItem>(std::move(list[i])));
    }
    return 0;
  }

  uint32_t RestoreItems(const std::string& host, const std::string& volume,
                        const std::string& baseFolder, const std::string& destination,
                        const std::vector<SharedItem>& items) override {
    return RemoteRestoreItems(host, volume, baseFolder, destination, Borrowed(items));
  }

  uint32_t DeleteItems(const std::string& host, const std::string& volume,
                       const std::vector<SharedItem>& items) override {
    return RemoteDeleteItems(host, volume, Borrowed(items));
  }

  uint32_t GetBinListProperties(const std::string& host, const std::string& volume,
                                const std::string& folder, const std::string& search,
                                BinFolderSummary& summary) override {
    return RemoteGetBinListProperties(host, volume, folder, search, summary);
  }

  uint32_t RestoreFolder(const std::string& host, const std::string& volume,
                         const std::string& folder, const std::string& search,
                         const std::string& destination) override {
    return RemoteRestoreFolder(host, volume, folder, search, destination);
  }

  uint32_t EmptyBinFolder(const std::string& host, const std::string& volume,
                          const std::string& folder, const std::string& search) override {
    return RemoteEmptyBinFolder(host, volume, folder, search);
  }

  uint32_t GetSettings(const std::string& host, const std::string& volume,
                       CSettingsXML& settings) override {
    return RemoteGetSettings(host, volume, settings);
  }

  uint32_t SetSettings(const std::string& host, const std::string& volume,
                       const CSettingsXML& settings) override {
    return RemoteSetSettings(host, volume, settings);
  }

  // The plain factory is the connect function itself. The cancellable one captures only the
  // `cancel` pointer, so that object must outlive every session the factory makes.
  BinFileSessionFactory FileTransfer() override { return ConnectFileTransfer; }
  BinFileSessionFactory CancellableFileTransfer(CallCancel* cancel) override {
    return [cancel](const std::string& host) { return ConnectCancellableFileTransfer(host, cancel); };
  }
};

}  // namespace

// The only way to get the real service; the class itself is local to this file.
std::unique_ptr<ClientService> MakeRemoteClientService() {
  return std::make_unique<RemoteClientService>();
}

}  // namespace zov::client

/*
 * Builds the default VersionService. Each member is a lambda that passes its arguments, including
 * the CallCancel pointer, unchanged to the matching client call. The set is built as a mutable
 * object and handed out only as a pointer to const, so holders such as the page and its loader
 * thread cannot change its members. A caller that needs other behaviour builds its own
 * VersionService.
 */
#include "shell/VersionService.h"

#include "client/ServiceFileSession.h"

namespace zov::shell {

std::shared_ptr<const VersionService> ClientCallService() {
  auto service = std::make_shared<VersionService>();
  service->resolvePath = [](const std::string& host, const std::string& path, std::string& volume,
                            std::string& pathOnVolume, CallCancel* cancel) {
    return RemoteResolvePath(host, path, volume, pathOnVolume, cancel);
  };
  service->getBinItems = [](const std::string& host, const std::string& volume,
                            const std::string& folder, const std::string& search,
                            CBinItemList& items, CallCancel* cancel) {
    return RemoteGetBinItems(host, volume, folder, search, items, cancel);
  };
  service->restoreItems = [](const std::string& host, const std::string& volume,
                             const std::string& baseFolder, const std::string& destination,
                             const CBinItemList& items, CallCancel* cancel) {
    return RemoteRestoreItems(host, volume, baseFolder, destination, items, cancel);
  };
  service->deleteItems = [](const std::string& host, const std::string& volume,
                            const CBinItemList& items, CallCancel* cancel) {
    return RemoteDeleteItems(host, volume, items, cancel);
  };
  // The connect goes through the cancellable variant, so that the page's cancel reaches the
  // session as well as the connect.
  service->connectFileTransfer = [](const std::string& host, CallCancel* cancel) {
    return client::ConnectCancellableFileTransfer(host, cancel);
  };
  return service;
}

}  // namespace zov::shell

/*
 * Gives the caller a file-transfer session over one RPC binding to a host's service. The session
 * hands out its own numeric ids for open files and maps each id to the service's handle, so the
 * service's handles stay inside this file. Reads go through one reusable chunk buffer, and
 * destroying the session closes every file still open.
 */
#include "client/ServiceFileSession.h"

#include <algorithm>
#include <map>
#include <vector>

#include "client/calls/ClientCalls.h"

namespace zov::client {
namespace {

class ServiceFileSession : public BinFileSession {
 public:
  explicit ServiceFileSession(std::unique_ptr<CRpcBinding> binding)
      : binding_(std::move(binding)) {}

  ~ServiceFileSession() override {
    // Closes each file still open, ignoring the statuses; this runs before the binding member is
    // destroyed.
    for (auto& [id, handle] : open_) (void)RemoteCloseBinFile(*binding_, handle);
  }

  uint32_t OpenBinFile(const std::string& volume, const std::string& folder,
                       const std::string& fileName, const std::string& uniqueName,
                       RemoteFileHandle* file, uint32_t* sizeLow, uint32_t* sizeHigh) override {
    BinFileHandle handle{};
    const uint32_t status = RemoteOpenBinFile(*binding_, volume, folder, fileName, uniqueName,
                                              handle, *sizeLow, *sizeHigh);
    if (status != 0) return status;
    *file = nextId_++;
    open_.emplace(*file, handle);
    return 0;
  }

  uint32_t ReadBinFile(RemoteFileHandle file, uint8_t* buffer, uint32_t count,
                       uint32_t* read) override {
    auto found = open_.find(file);
    if (found == open_.end()) return win32::kInvalidHandle;
    // The service fills chunk_, which is reused between reads. A reply longer than the caller's
    // count is refused before copying, so buffer is never written past count bytes.
    const uint32_t status =
        RemoteReadBinFile(*binding_, found->second, static_cast<int32_t>(count), chunk_);
    if (status != 0) return status;
    if (chunk_.size() > count) return win32::kRpcBadStubData;
    std::copy(chunk_.begin(), chunk_.end(), buffer);
    *read = static_cast<uint32_t>(chunk_.size());
    return 0;
  }

  uint32_t CloseBinFile(RemoteFileHandle file) override {
    auto found = open_.find(file);
    if (found == open_.end()) return win32::kInvalidHandle;
    const uint32_t status = RemoteCloseBinFile(*binding_, found->second);
    // The id is dropped even when the service's close fails.
    open_.erase(found);
    return status;
  }

 private:
  std::unique_ptr<CRpcBinding> binding_;
  std::map<RemoteFileHandle, BinFileHandle> open_;
  RemoteFileHandle nextId_ = 1;
  std::vector<uint8_t> chunk_;
};

}  // namespace

Result<std::unique_ptr<BinFileSession>> ConnectFileTransfer(const std::string& host) {
  return ConnectCancellableFileTransfer(host, nullptr);
}

Result<std::unique_ptr<BinFileSession>> ConnectCancellableFileTransfer(
    const std::string& host, platform::rpc::CallCancel* cancel) {
  std::unique_ptr<CRpcBinding> binding = MakeFileTransferBinding(host);
  if (!binding) return Status::Error(win32::kOutOfMemory, "no binding");
  // The cancel is attached before Bind, so it can end the connect as well as later calls;
  // ConnectFileTransfer passes a null cancel.
  binding->SetCancel(cancel);
  if (const uint32_t bound = binding->Bind(); bound != 0) {
    return Status::Error(bound, "connect to the service of \"" + host + "\"");
  }
  return std::unique_ptr<BinFileSession>(std::make_unique<ServiceFileSession>(std::move(binding)));
}

}  // namespace zov::client

// FilterVolume: one covered volume attached by the filter host. Attaching
// opens the root's underlying directory, binds it privately at its raw view
// (so the engine's bin work never passes through the filter), mounts a FUSE
// file system over the root itself and serves it with a RequestLoop (a front
// thread for fast requests, workers for slow ones), calling the registered
// FilterOperations for the requests that matter and passing everything else
// straight to the underlying file system. While the filter holds changes, the
// requests that may change a file are kept aside without a thread
// (HeldChanges) and everything else is served.
//
// Mount options: allow_other, default_permissions (the kernel checks access),
// auto_unmount (a crashed host leaves the underlying tree, never a dead
// mount). Entry and attribute time-outs are 5 s, negative entries 0, so files
// restored through the raw view (always under a free name) show up at once.
//
// Threads: Attach and Detach from one controlling thread; the operations run
// on the volume's worker threads.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Status.h"
#include "platform/filter/FilterManager.h"

namespace zov::platform::filter {

class FilterVolume : public FilterInstance {
 public:
  // Whether requests come through the kernel's per-CPU request ring (see
  // RequestRing), each answered on its caller's CPU; else, and whenever the
  // ring cannot be set up, through the FUSE device.
  enum class KernelRing {
    kNever,
    kWhenEnabled,  // when the kernel offers it (the fuse module's enable_uring is set)
    kEnable,       // switches enable_uring on while the volume is attached (see KernelRingSwitch)
  };

  struct Options {
    std::string rootPath;        // the covered root, absolute, no trailing '/'
    std::string volumeGuidName;  // "Volume{...}"
    std::string rawViewPath;     // where the root's underlying tree is bound; "" for none
    unsigned maxThreads = 16;  // workers for slow requests
    // Descriptors of looked-up inodes held at most; beyond, idle ones are
    // closed and reopened by file handle when next used.
    size_t maxOpenPaths = 4096;
    KernelRing kernelRing = KernelRing::kWhenEnabled;
  };

  // Mounts and starts serving. On failure nothing stays mounted or bound.
  static Result<std::unique_ptr<FilterVolume>> Attach(const Options& options,
                                                      FilterOperations& operations);

  // Unmounts (lazily when busy), stops the workers and removes the raw view.
  void Detach();

  // False once the mount has gone away (for example `fusermount3 -u`).
  bool Serving() const;

  // The folders below the root met so far whose files are on another device
  // (a btrfs subvolume or snapshot, another file system mounted there): the
  // filter keeps no delete or overwrite in them, since its bins are on the
  // root's device. Each was logged once when first met; the first 64 are
  // listed, as they were named then.
  std::vector<std::string> FoldersNotKept() const;

  // Diagnostics: from now on every request's handling is timed (which costs
  // a few clock reads per request); RequestTimes gives the mean handling time
  // of each kind of request timed so far (see RequestLoop::RequestTimes).
  void MeasureRequests();
  std::string RequestTimes() const;
  // Requests served through the kernel's request ring so far.
  uint64_t RingRequests() const;
  // Requests kept now while the filter holds changes (see HeldChanges.h).
  size_t HeldRequests() const;

  ~FilterVolume() override;

  // The folders from the root down to the one holding `stream`, from the
  // cached parent links. Where folders moved behind the mount made the links
  // loop, every folder on the loop once (each request on such a name fails
  // with ELOOP instead).
  std::vector<std::shared_ptr<FileStream>> FolderChain(const FileStream& stream) override;
  // The name `stream` has now; an empty name where the cached links loop.
  FileNameInformation FileName(const FileStream& stream) override;
  // Gives back idle inode descriptors beyond Options::maxOpenPaths.
  void TrimOpenPaths() override;

  class Impl;

 private:
  FilterVolume() = default;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zov::platform::filter

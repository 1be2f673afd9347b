// Callbacks: the filter's behaviour on every covered volume, for files whose
// names the pattern lists cover, while the engine is connected to the port:
//  - a delete becomes a move into the volume's temporary bin;
//  - an overwrite (O_TRUNC), a truncation to size 0, a rename, the file a
//    rename replaces, and the first write to an existing file of a versioned
//    type keep a copy first (once per handle); an overwrite or truncation
//    for which no copy is one state of the file fails (EBUSY), and tries
//    again at the next one through the same handle;
//  - write, delete, rename and link into any "$ZOV.RECYCLE.*" folder are
//    refused to every caller (the engine works through the raw view); new
//    names there and renames of such folders are refused even while no
//    engine is connected, and the folders are left out of listings;
//  - users on the deny list cannot open covered files for writing, delete,
//    rename or truncate them.
// While no client is connected every request passes unchanged, except that
// records of deletes already taken over are still published. At the start of
// a host an engine started, changes are held (bounded) until the engine's
// lists arrive (driver/ListsWait.h); the layer keeps the requests aside
// meanwhile, so they reach these callbacks only once the wait has ended.
//
// Threads: called on the FUSE worker threads of every volume at once.
#pragma once

#include "driver/DriverData.h"
#include "platform/filter/FilterManager.h"

namespace zov {

using platform::filter::CreateData;
using platform::filter::FileObject;
using platform::filter::NamespaceChangeData;
using platform::filter::PreOpResult;
using platform::filter::SetInformationData;

class FilterCallbacks : public platform::filter::FilterOperations {
 public:
  explicit FilterCallbacks(DriverData& driver) : driver_(driver) {}

  PreOpResult PreCreate(CreateData& data) override;
  NtStatus PostCreate(CreateData& data, FileObject& fileObject) override;
  void PreWrite(FileObject& fileObject, bool pagingIo) override;
  PreOpResult PreSetInformation(SetInformationData& data) override;
  void PostSetInformation(SetInformationData& data, bool succeeded) override;
  void PostCleanup(FileObject& fileObject, bool lastHandle) override;
  NtStatus PreNamespaceChange(const NamespaceChangeData& data) override;
  bool HiddenFromListing(std::string_view name) override;
  bool WatchesWrites(FileObject& fileObject) override;
  bool TakenOver(platform::filter::FileStream& stream) override;
  bool MayPassThrough(platform::filter::FileStream& stream) override;
  bool HoldsChanges() override;
  bool AwaitChanges(std::chrono::milliseconds most) override;

 private:
  // True when the next write through `fileObject` must first keep a copy of
  // the file; `name` is then the file's name.
  bool CopyDueBeforeWrite(FileObject& fileObject, platform::filter::FileNameInformation& name);
  PreOpResult PreDelete(SetInformationData& data);
  PreOpResult PreRename(SetInformationData& data);
  PreOpResult PreEndOfFile(SetInformationData& data);
  bool Connected() const { return driver_.ClientCount.load() > 0; }
  bool IsDenied(const platform::filter::Requestor& requestor) const;

  DriverData& driver_;
};

}  // namespace zov

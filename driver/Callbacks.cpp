// Callbacks: create, write, set-information, cleanup and namespace changes.
#include "driver/Callbacks.h"

#include "driver/CallerIdentity.h"
#include "driver/Contexts.h"
#include "driver/TempBin.h"
#include "platform/filter/FileOperations.h"

namespace zov {

namespace ntstatus = platform::filter::ntstatus;
using platform::filter::NtSuccess;
using platform::filter::PreOpStatus;

namespace {

PreOpResult Pass() { return {PreOpStatus::kSuccessNoCallback, ntstatus::kSuccess}; }
PreOpResult Complete(NtStatus status) { return {PreOpStatus::kComplete, status}; }

// The caller's program, "" when unknown. Read once a second per calling
// thread: a program deleting many files is the same program each time.
std::string ImageOf(DriverData& driver, const platform::filter::Requestor& requestor) {
  Result<std::string> image = driver.ProcessImageCache.Of(requestor.pid, requestor.uid);
  return image.ok() ? std::move(*image) : std::string();
}

// A handle context for a request that has no handle (truncate by path,
// rename): the file exists and nothing was copied for it yet.
std::unique_ptr<StreamHandleContext> TransientHandleContext(DriverData& driver,
                                                           const platform::filter::Requestor& requestor) {
  auto context = std::make_unique<StreamHandleContext>();
  context->OpenedExisting = true;
  context->UserSid = GetUserSidString(requestor);
  context->ProcessImageName = ImageOf(driver, requestor);
  return context;
}

// True once the file was moved (a delete) or linked (a file a rename
// replaced) into the temporary bin: what it holds now is a kept version.
bool TakenIntoTempBin(FileStream& stream) {
  std::lock_guard lock(stream.Lock());
  auto* context = static_cast<StreamContext*>(stream.StreamContext());
  return context != nullptr && context->deleted;
}

}  // namespace

bool FilterCallbacks::IsDenied(const platform::filter::Requestor& requestor) const {
  return driver_.DenyList.Count() > 0 && driver_.DenyList.IsDeniedUser(GetUserSidString(requestor));
}

PreOpResult FilterCallbacks::PreCreate(CreateData& data) {
  // A file already kept can still be reopened by a descriptor that only names
  // it (an O_PATH open reaches no filter); its kept bytes must not change,
  // connected or not.
  if (data.writeIntent && data.stream && TakenIntoTempBin(*data.stream)) return Complete(ntstatus::kAccessDenied);
  // No new name in a bin folder, engine or not: a user's file or folder
  // under a bin's name would later be taken for the host's own.
  if (!data.existing && IsInBinFolder(data.nameInfo.name)) return Complete(ntstatus::kAccessDenied);
  if (!Connected()) return Pass();
  bool inBin = false;
  if (!IsCoveredName(driver_.InclusionList, &driver_.ExclusionList, data.nameInfo, inBin)) return Pass();
  // A create adds a name to the bin, whatever access it asks.
  if (inBin) return data.writeIntent || !data.existing ? Complete(ntstatus::kAccessDenied) : Pass();
  if (data.writeIntent && IsDenied(data.requestor)) return Complete(ntstatus::kAccessDenied);
  return {PreOpStatus::kSuccessWithCallback, ntstatus::kSuccess};
}

NtStatus FilterCallbacks::PostCreate(CreateData& data, FileObject& fileObject) {
  if (!fileObject.Stream().IsRegularFile()) {
    return data.overwrite && data.existing ? platform::filter::FltSetEndOfFile(fileObject, 0) : ntstatus::kSuccess;
  }
  auto handle = std::make_unique<StreamHandleContext>();
  handle->OpenedExisting = data.existing;
  handle->CopyDone = !data.existing;  // a new file has nothing to keep
  handle->UserSid = GetUserSidString(data.requestor);
  // The program is recorded only with a copy kept through this handle, which
  // needs an existing file opened to be changed: other opens (every create
  // of a new file among them) need not look it up.
  if (data.existing && data.writeIntent) handle->ProcessImageName = ImageOf(driver_, data.requestor);
  StreamHandleContext& context = *handle;
  fileObject.SetHandleContext(std::move(handle));
  GetStreamContext(fileObject.Stream());
  if (data.overwrite && data.existing) {
    // The open left the contents alone; keep them, then complete the
    // overwrite the caller asked for, kept copy or not - unless the copy was
    // due but never one state of the file: the open fails then (EBUSY)
    // rather than destroy a version nobody kept.
    NtStatus kept =
        SaveVersionCopy(driver_, fileObject.Stream(), &fileObject, context, data.nameInfo, CopyBefore::kDestruction);
    if (!NtSuccess(kept)) return kept;
    return platform::filter::FltSetEndOfFile(fileObject, 0);
  }
  return ntstatus::kSuccess;
}

bool FilterCallbacks::CopyDueBeforeWrite(FileObject& fileObject, platform::filter::FileNameInformation& name) {
  StreamHandleContext* handle = GetStreamHandleContext(fileObject);
  if (handle == nullptr) return false;
  {
    std::lock_guard lock(handle->lock);
    // After a copy that kept nothing the writes go on unwatched; a cut or an
    // overwrite through the handle still tries again (PreEndOfFile).
    if (!handle->OpenedExisting || ((handle->CopyDone || handle->NoStateKept) && !handle->CopyInProgress)) {
      return false;
    }
  }
  if (TakenIntoTempBin(fileObject.Stream())) return false;
  name = fileObject.Stream().Instance().FileName(fileObject.Stream());
  bool inBin = false;
  return IsCoveredName(driver_.VersionedTypesList, nullptr, name, inBin) && !inBin;
}

void FilterCallbacks::PreWrite(FileObject& fileObject, bool pagingIo) {
  if (pagingIo) return;
  if (!Connected()) return;
  platform::filter::FileNameInformation name;
  if (!CopyDueBeforeWrite(fileObject, name)) return;
  // A write is not refused: the file is being written through other handles
  // all the while anyway, and the failure is logged with the file's name.
  static_cast<void>(SaveVersionCopy(driver_, fileObject.Stream(), &fileObject, *GetStreamHandleContext(fileObject),
                                    name, CopyBefore::kChange));
}

bool FilterCallbacks::WatchesWrites(FileObject& fileObject) {
  platform::filter::FileNameInformation name;
  return fileObject.CanWrite() && CopyDueBeforeWrite(fileObject, name);
}

PreOpResult FilterCallbacks::PreSetInformation(SetInformationData& data) {
  if (data.infoClass == platform::filter::FileInformationClass::kEndOfFile && data.fileObject == nullptr &&
      TakenIntoTempBin(*data.stream)) {
    return Complete(ntstatus::kAccessDenied);  // a kept file, truncated by a name of its descriptor
  }
  // Bin folders are neither renamed nor given new names, engine or not (a
  // user could otherwise swap the temporary bin for a folder of its own
  // while no engine is connected).
  if (data.infoClass == platform::filter::FileInformationClass::kRename &&
      (IsInBinFolder(data.nameInfo.name) || IsInBinFolder(data.targetNameInfo.name))) {
    return Complete(ntstatus::kAccessDenied);
  }
  if (!Connected()) return Pass();
  switch (data.infoClass) {
    case platform::filter::FileInformationClass::kDisposition:
      return PreDelete(data);
    case platform::filter::FileInformationClass::kRename:
      return PreRename(data);
    case platform::filter::FileInformationClass::kEndOfFile:
      return PreEndOfFile(data);
    default:
      return Pass();
  }
}

PreOpResult FilterCallbacks::PreDelete(SetInformationData& data) {
  bool inBin = false;
  if (!IsCoveredName(driver_.InclusionList, &driver_.ExclusionList, data.nameInfo, inBin)) return Pass();
  if (inBin) return Complete(ntstatus::kAccessDenied);
  if (!data.stream->IsRegularFile()) return Pass();
  if (IsDenied(data.requestor)) return Complete(ntstatus::kAccessDenied);
  platform::filter::FileStandardInformation info;
  if (data.standard) {
    info = *data.standard;
  } else if (!NtSuccess(platform::filter::FltQueryStandardInformation(*data.stream, info))) {
    return Pass();
  }
  // Removing one of several names destroys no data, and a moved name would
  // keep changing with the others.
  if (info.numberOfLinks > 1) return Pass();
  NtStatus status = MoveToTempBin(driver_, *data.stream, data.location, data.nameInfo,
                                  GetUserSidString(data.requestor), ImageOf(driver_, data.requestor));
  // The move is the delete: its failure is the caller's failure.
  return Complete(status);
}

PreOpResult FilterCallbacks::PreRename(SetInformationData& data) {
  bool sourceInBin = false, targetInBin = false;
  bool sourceCovered = IsCoveredName(driver_.InclusionList, &driver_.ExclusionList, data.nameInfo, sourceInBin);
  bool targetCovered =
      IsCoveredName(driver_.InclusionList, &driver_.ExclusionList, data.targetNameInfo, targetInBin);
  if (sourceInBin || targetInBin) return Complete(ntstatus::kAccessDenied);
  if (!sourceCovered && !targetCovered) return Pass();
  if (IsDenied(data.requestor)) return Complete(ntstatus::kAccessDenied);
  if (data.exchange) return Pass();  // nothing is destroyed
  std::string image = ImageOf(driver_, data.requestor);
  if (sourceCovered && data.stream->IsRegularFile()) {
    auto handle = TransientHandleContext(driver_, data.requestor);
    // The rename changes no byte of the file: it goes on either way (a
    // failure is logged with the file's name).
    static_cast<void>(SaveVersionCopy(driver_, *data.stream, nullptr, *handle, data.nameInfo, CopyBefore::kChange));
  }
  if (targetCovered && !data.noReplace && data.replaced && data.replaced->IsRegularFile() &&
      data.replaced.get() != data.stream.get() &&
      !(data.replaced->Device() == data.stream->Device() && data.replaced->Inode() == data.stream->Inode())) {
    platform::filter::FileStandardInformation info;
    if (NtSuccess(platform::filter::FltQueryStandardInformation(*data.replaced, info)) && info.numberOfLinks == 1) {
      auto kept = std::make_shared<KeptReplacedFile>();
      kept->stream = data.replaced;
      if (NtSuccess(KeepReplacedFile(driver_, *data.replaced, data.target, data.targetNameInfo,
                                     GetUserSidString(data.requestor), image, *kept))) {
        data.completionContext = kept;
      }
    }
  }
  return Pass();
}

void FilterCallbacks::PostSetInformation(SetInformationData& data, bool succeeded) {
  if (auto* kept = dynamic_cast<KeptReplacedFile*>(data.completionContext.get())) {
    CompleteReplacedFile(*kept, succeeded);
    if (succeeded) {
      std::lock_guard lock(kept->stream->Lock());
      GetStreamContext(*kept->stream).deleted = true;
    }
  }
}

PreOpResult FilterCallbacks::PreEndOfFile(SetInformationData& data) {
  bool inBin = false;
  if (!IsCoveredName(driver_.InclusionList, &driver_.ExclusionList, data.nameInfo, inBin)) return Pass();
  // Any change of size inside a bin is a write into it.
  if (inBin) return Complete(ntstatus::kAccessDenied);
  // Cutting a file to any size destroys data: a denied user may not.
  if (IsDenied(data.requestor)) return Complete(ntstatus::kAccessDenied);
  if (data.newSize != 0) return Pass();
  // Cut to nothing while no version could be kept (written through other
  // handles throughout): refused (EBUSY), as an overwrite is. A handle whose
  // earlier copy kept nothing (at its open, or a cut refused before) tries
  // again.
  if (data.fileObject != nullptr) {
    StreamHandleContext* handle = GetStreamHandleContext(*data.fileObject);
    if (handle != nullptr && handle->OpenedExisting) {
      NtStatus kept =
          SaveVersionCopy(driver_, *data.stream, data.fileObject, *handle, data.nameInfo, CopyBefore::kDestruction);
      if (!NtSuccess(kept)) return Complete(kept);
    }
    return Pass();
  }
  auto handle = TransientHandleContext(driver_, data.requestor);
  NtStatus kept = SaveVersionCopy(driver_, *data.stream, nullptr, *handle, data.nameInfo, CopyBefore::kDestruction);
  return NtSuccess(kept) ? Pass() : Complete(kept);
}

void FilterCallbacks::PostCleanup(FileObject& fileObject, bool lastHandle) {
  // Runs connected or not: deletes taken over earlier are still completed.
  if (lastHandle) PublishPendingRecords(fileObject.Stream());
}

NtStatus FilterCallbacks::PreNamespaceChange(const NamespaceChangeData& data) {
  // A kept file is still reachable by a descriptor that only names it; a new
  // name would hand it back to be changed, connected or not.
  if (data.linked && TakenIntoTempBin(*data.linked)) return ntstatus::kAccessDenied;
  if (data.change != platform::filter::NamespaceChange::kRemoveDirectory && IsInBinFolder(data.nameInfo.name)) {
    return ntstatus::kAccessDenied;  // a new name in a bin folder, engine or not
  }
  if (!Connected()) return ntstatus::kSuccess;
  bool inBin = false;
  IsCoveredName(driver_.InclusionList, &driver_.ExclusionList, data.nameInfo, inBin);
  return inBin ? ntstatus::kAccessDenied : ntstatus::kSuccess;
}

bool FilterCallbacks::HiddenFromListing(std::string_view name) { return IsBinFolderName(name); }

bool FilterCallbacks::HoldsChanges() { return !driver_.ListsAtStart.Ended(); }

bool FilterCallbacks::AwaitChanges(std::chrono::milliseconds most) { return driver_.ListsAtStart.WaitAtMost(most); }

bool FilterCallbacks::TakenOver(FileStream& stream) { return TakenIntoTempBin(stream); }

bool FilterCallbacks::MayPassThrough(FileStream& stream) {
  // Every handle that opens a covered file of a versioned type for writing
  // keeps a copy before its first write.
  if (!stream.IsRegularFile()) return true;
  // Until the lists are held the host serves the handle itself, so that its
  // writes still reach PreWrite once they are.
  if (!driver_.ListsAtStart.Ended()) return false;
  if (!Connected()) return true;
  const platform::filter::FileNameInformation name = stream.Instance().FileName(stream);
  bool inBin = false;
  return !(IsCoveredName(driver_.VersionedTypesList, nullptr, name, inBin) &&
           IsCoveredName(driver_.InclusionList, &driver_.ExclusionList, name, inBin) && !inBin);
}

}  // namespace zov

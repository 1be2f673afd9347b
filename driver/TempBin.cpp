// TempBin: copies, moves and records in "$ZOV.Recycle.Temp".
#include "driver/TempBin.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "Common/StoredName.h"
#include "driver/DbgPrint.h"
#include "driver/RecordWriter.h"
#include "platform/FileTime.h"

namespace zov {

namespace ntstatus = platform::filter::ntstatus;
using platform::filter::NtSuccess;

namespace {

// Ids come from a counter that may have been reused by an earlier run; a
// name already taken gets the next id, a bounded number of times.
constexpr int kNameAttempts = 16;

std::string ParentOf(const FileNameInformation& name) { return name.parentDir; }

// Gives a file a name in the temporary bin with `place` (a rename or a link
// under the stored name), creating the folder once when it is missing and
// taking the next id when the name is taken.
template <typename Place>
NtStatus PlaceInTempBin(DriverData& driver, FilterInstance& instance, std::string_view finalComponent,
                        TempBinName& names, Place place) {
  NtStatus status = ntstatus::kObjectNameCollision;
  bool createdFolder = false;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    status = place(names.dataFileName);
    if (status == ntstatus::kObjectPathNotFound && !createdFolder) {
      createdFolder = true;
      status = CreateTempBinFolder(instance);
      if (!NtSuccess(status)) return status;
      --attempt;
      continue;
    }
    if (status != ntstatus::kObjectNameCollision) return status;
    status = BuildTempBinName(driver, finalComponent, names);
    if (!NtSuccess(status)) return status;
    status = ntstatus::kObjectNameCollision;
  }
  return status;
}

// Creates the partial copy of a new object.
NtStatus CreatePartialCopy(DriverData& driver, FilterInstance& instance, std::string_view finalComponent,
                           TempBinName& names, platform::filter::FltFile& file) {
  return PlaceInTempBin(driver, instance, finalComponent, names, [&](const std::string&) {
    return platform::filter::FltCreateFile(instance, kTempBinFolderName, PartialCopyName(names), file);
  });
}

constexpr std::string_view kPartialSuffix = ".partial";

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The volume's record writer, or null (records are then written at once).
RecordWriter* WriterOf(FilterInstance& instance) {
  return dynamic_cast<RecordWriter*>(instance.InstanceContext());
}

}  // namespace

void RemoveFromTempBin(FilterInstance& instance, std::string_view name) {
  NtStatus status = platform::filter::FltDeleteInFolder(instance, kTempBinFolderName, name);
  if (!NtSuccess(status) && status != ntstatus::kObjectNameNotFound) {
    DbgPrint("[ZOV]: Error removing %s from the temporary bin of %s: 0x%08x\n", LoggedName(name).c_str(),
             LoggedName(instance.RootPath()).c_str(), status.value());
  }
}

void CloseSetAside(platform::filter::FltFile& file, std::string_view name) {
  NtStatus status = file.Close();
  if (!NtSuccess(status)) {
    DbgPrint("[ZOV]: Error closing %s in the temporary bin: 0x%08x\n", LoggedName(name).c_str(), status.value());
  }
}

NtStatus BuildTempBinName(DriverData& driver, std::string_view finalComponent, TempBinName& names) {
  names.objectId = driver.ObjectCounter.NextObjectId();
  if (names.objectId.empty()) return ntstatus::kUnsuccessful;
  names.dataFileName = MakeBoundedFileName(finalComponent, names.objectId);
  return ntstatus::kSuccess;
}

std::string PartialCopyName(const TempBinName& names) { return names.objectId + std::string(kPartialSuffix); }

NtStatus CreateTempBinFolder(FilterInstance& instance) {
  NtStatus status = platform::filter::FltCreateDirectory(instance, kTempBinFolderName);
  if (!NtSuccess(status)) {
    DbgPrint("ZOVFlt: Unable to create directory: %s/%s\nError = %08x\n", LoggedName(instance.RootPath()).c_str(),
             kTempBinFolderName, status.value());
  }
  return status;
}

NtStatus ZOVCopyFile(DriverData& driver, FileStream& stream, FileObject* source, std::string_view finalComponent,
                     TempBinName& names) {
  FilterInstance& instance = stream.Instance();
  platform::filter::FileStandardInformation info;
  NtStatus status = platform::filter::FltQueryStandardInformation(stream, info);
  if (!NtSuccess(status)) {
    DbgPrint("[ZOV]: no copy of %s kept: its size cannot be read: 0x%08x\n", LoggedName(finalComponent).c_str(),
             status.value());
    return status;
  }
  // The logical size counts too: a sparse file with few blocks may still be
  // far larger than the limit once copied.
  const uint64_t limit = driver.MaxVersionedFileSize.load();
  if (info.endOfFile == 0 || std::max(info.endOfFile, info.allocationSize) >= limit) {
    return ntstatus::kUnsuccessful;
  }
  // Copies are written by root, whom the file system lets use the blocks it
  // keeps back for root: a copy that needs more than users may still use is
  // skipped, and the user's own operation goes on.
  uint64_t available = 0;
  status = platform::filter::FltQueryAvailableSpace(instance, available);
  if (!NtSuccess(status)) {
    DbgPrint("[ZOV]: no copy of %s kept: the free space cannot be read: 0x%08x\n", LoggedName(finalComponent).c_str(),
             status.value());
    return status;
  }
  if (info.allocationSize >= available) {
    DbgPrint("[ZOV]: no copy of %s kept: it needs %llu bytes, %llu are free for users\n",
             LoggedName(finalComponent).c_str(), static_cast<unsigned long long>(info.allocationSize),
             static_cast<unsigned long long>(available));
    return ntstatus::kDiskFull;
  }
  platform::filter::FltFile target;
  status = CreatePartialCopy(driver, instance, finalComponent, names, target);
  if (!NtSuccess(status)) {
    DbgPrint("[ZOV]: Error creating target file in ZOVCopyFile: %s\n  Status = 0x%08x\n",
             LoggedName(names.dataFileName).c_str(), status.value());
    return status;
  }
  uint64_t copied = 0;
  status = platform::filter::FltCopyFileData(stream, source, target, copied);
  // The copy is the file as it was: its owner's, with its rights and times.
  if (NtSuccess(status)) status = platform::filter::FltCopyFileAttributes(stream, target);
  if (NtSuccess(status)) status = target.Close();
  if (!NtSuccess(status)) {
    DbgPrint("[ZOV]: Problem copying file...\n  Status = 0x%08x\n", status.value());
    CloseSetAside(target, PartialCopyName(names));
    RemoveFromTempBin(instance, PartialCopyName(names));
  }
  return status;
}

std::string QueryFileSecurity(FileStream& stream) {
  std::string descriptor;
  if (!NtSuccess(platform::filter::FltQueryFileSecurity(stream, descriptor))) descriptor.clear();
  return descriptor;
}

NtStatus WriteObjectInfo(FilterInstance& instance, const ObjectInfoRecord& record) {
  return WriteObjectInfoBytes(instance, record.objectId, EncodeObjectInfo(record));
}

NtStatus WriteObjectInfoBytes(FilterInstance& instance, const std::string& objectId, std::string_view bytes) {
  const std::string temporaryName = ObjectInfoTemporaryName(objectId);
  platform::filter::FltFile file;
  NtStatus status = platform::filter::FltCreateFile(instance, kTempBinFolderName, temporaryName, file);
  if (!NtSuccess(status)) return status;
  status = platform::filter::FltWriteFile(file, bytes);
  NtStatus closed = file.Close();
  if (NtSuccess(status)) status = closed;
  if (!NtSuccess(status)) RemoveFromTempBin(instance, temporaryName);
  return status;
}

void PublishObjectInfo(FileStream& stream, const std::string& objectId) {
  FilterInstance& instance = stream.Instance();
  const std::string temporaryName = ObjectInfoTemporaryName(objectId);
  std::lock_guard lock(stream.Lock());
  StreamContext& context = GetStreamContext(stream);
  if (stream.OpenHandleCountLocked() == 0) {
    NtStatus status =
        platform::filter::FltRenameInFolder(instance, kTempBinFolderName, temporaryName, ObjectInfoFileName(objectId));
    if (!NtSuccess(status)) DbgPrint("[ZOV]: Error publishing %s: 0x%08x\n", temporaryName.c_str(), status.value());
    return;
  }
  PendingRecord pending{ObjectInfoPendingName(objectId), ObjectInfoFileName(objectId)};
  NtStatus status = platform::filter::FltRenameInFolder(instance, kTempBinFolderName, temporaryName, pending.waitingName);
  if (!NtSuccess(status)) {
    DbgPrint("[ZOV]: Error keeping %s: 0x%08x\n", temporaryName.c_str(), status.value());
    return;
  }
  context.pendingRecords.push_back(std::move(pending));
}

void PublishPendingRecords(FileStream& stream) {
  std::vector<PendingRecord> pending;
  {
    std::lock_guard lock(stream.Lock());
    auto* context = static_cast<StreamContext*>(stream.StreamContext());
    if (context == nullptr || stream.OpenHandleCountLocked() != 0) return;
    pending.swap(context->pendingRecords);
  }
  for (const auto& record : pending) {
    NtStatus status = platform::filter::FltRenameInFolder(stream.Instance(), kTempBinFolderName, record.waitingName,
                                                          record.publishedName);
    if (!NtSuccess(status)) DbgPrint("[ZOV]: Error publishing %s: 0x%08x\n", record.waitingName.c_str(), status.value());
  }
}

NtStatus SaveVersionCopy(DriverData& driver, FileStream& stream, FileObject* source, StreamHandleContext& handle,
                         const FileNameInformation& name, CopyBefore before) {
  {
    std::unique_lock lock(handle.lock);
    // One copy through a handle at a time; a second writer waits for it to
    // finish, so its bytes never reach the kept copy.
    handle.copyFinished.wait(lock, [&] { return !handle.CopyInProgress; });
    if (handle.CopyDone) return ntstatus::kSuccess;
    // Nothing was kept, and the writes through the handle go on as they did
    // after the failed copy (logged then); only a change that would destroy
    // the content tries again.
    if (handle.NoStateKept && before == CopyBefore::kChange) return ntstatus::kSharingViolation;
    handle.CopyInProgress = true;
  }
  // The file is about to change now, however late its record is written.
  const uint64_t changeTime = platform::CurrentFileTime();
  TempBinName names;
  NtStatus status = BuildTempBinName(driver, name.finalComponent, names);
  if (NtSuccess(status)) status = ZOVCopyFile(driver, stream, source, name.finalComponent, names);
  const bool changedThroughout = status == ntstatus::kSharingViolation;
  if (changedThroughout) {
    DbgPrint("[ZOV]: no copy of %s kept for %s: it was written through other handles throughout every try "
             "to copy it\n",
             LoggedName(name.name).c_str(), LoggedName(handle.UserSid).c_str());
  }
  RecordWriter* writer = NtSuccess(status) ? WriterOf(stream.Instance()) : nullptr;
  // The descriptor of the file itself, read after the copy.
  const ObjectInfoRecord record{NtSuccess(status) ? QueryFileSecurity(stream) : std::string(),
                                stream.Instance().RawViewPath(), ParentOf(name), name.finalComponent,
                                names.objectId, handle.UserSid, handle.ProcessImageName, changeTime};
  RecordWriter::Note note{names.objectId, names.dataFileName, EncodeObjectInfo(record), std::nullopt};
  // The whole copy is noted before it gets its data file's name, its record
  // then follows off the request path.
  if (writer != nullptr && !writer->Take(note)) writer = nullptr;
  if (NtSuccess(status)) {
    status = platform::filter::FltRenameInFolder(stream.Instance(), kTempBinFolderName, PartialCopyName(names),
                                                 names.dataFileName);
    if (!NtSuccess(status)) {
      DbgPrint("[ZOV]: Error naming the copy of %s: 0x%08x\n", LoggedName(name.name).c_str(), status.value());
      RemoveFromTempBin(stream.Instance(), PartialCopyName(names));
      if (writer != nullptr) writer->Abandon();
      writer = nullptr;
    }
  }
  if (writer != nullptr) writer->Queue(std::move(note), nullptr);
  if (NtSuccess(status) && writer == nullptr) {
    status = WriteObjectInfo(stream.Instance(), record);
    if (NtSuccess(status)) {
      status = platform::filter::FltRenameInFolder(stream.Instance(), kTempBinFolderName,
                                                   ObjectInfoTemporaryName(names.objectId),
                                                   ObjectInfoFileName(names.objectId));
    }
    if (!NtSuccess(status)) {
      // Without a record the copy would never be taken in.
      DbgPrint("[ZOV]: Error writing the record of the copy of %s: 0x%08x\n", LoggedName(name.name).c_str(),
               status.value());
      RemoveFromTempBin(stream.Instance(), names.dataFileName);
      RemoveFromTempBin(stream.Instance(), ObjectInfoTemporaryName(names.objectId));
    }
  }
  {
    std::lock_guard lock(handle.lock);
    handle.CopyInProgress = false;
    // A copy that found no single state of the file is not done: the
    // content it should have kept is still unkept.
    handle.CopyDone = !changedThroughout;
    handle.NoStateKept = changedThroughout;
  }
  handle.copyFinished.notify_all();
  return changedThroughout ? ntstatus::kSharingViolation : ntstatus::kSuccess;
}

NtStatus MoveToTempBin(DriverData& driver, FileStream& stream, const FileLocation& location,
                       const FileNameInformation& name, const std::string& userSid, const std::string& image) {
  FilterInstance& instance = stream.Instance();
  // The descriptor depends on the folders above the file: theirs are read
  // now, while the file is still in them; the file's own permissions are
  // read from the data file when the record is written (see RecordBytes).
  std::optional<std::vector<platform::PosixPermissions>> folders(std::in_place);
  if (!NtSuccess(platform::filter::FltQueryFolderPermissions(stream, *folders))) folders.reset();
  TempBinName names;
  NtStatus status = BuildTempBinName(driver, name.finalComponent, names);
  ObjectInfoRecord record{"", instance.RawViewPath(), ParentOf(name), name.finalComponent,
                          names.objectId, userSid, image, platform::CurrentFileTime()};
  RecordWriter* writer = WriterOf(instance);
  RecordWriter::Note note;
  if (NtSuccess(status)) {
    status = PlaceInTempBin(driver, instance, name.finalComponent, names, [&](const std::string& stored) {
      // Noted before the move, so that a crash right after it still leaves
      // the moved file recorded (at the next attach).
      record.objectId = names.objectId;
      note = {names.objectId, stored, EncodeObjectInfo(record), folders};
      if (writer != nullptr && !writer->Take(note)) writer = nullptr;
      NtStatus moved = platform::filter::FltRenameIntoFolder(instance, location, kTempBinFolderName, stored);
      if (writer != nullptr && !NtSuccess(moved)) writer->Abandon();
      return moved;
    });
  }
  if (!NtSuccess(status)) {
    DbgPrint("[ZOV]: Error moving %s into the temporary bin: 0x%08x\n", LoggedName(name.name).c_str(), status.value());
    return status;
  }
  {
    std::lock_guard lock(stream.Lock());
    GetStreamContext(stream).deleted = true;
  }
  if (writer != nullptr) {
    writer->Queue(std::move(note), stream.shared_from_this());
    return ntstatus::kSuccess;
  }
  status = WriteObjectInfoBytes(instance, names.objectId, RecordBytes(instance, note));
  if (!NtSuccess(status)) {
    // Without a record the data file would never be taken in: the delete
    // completes as the caller asked, and nothing is kept.
    DbgPrint("[ZOV]: Error writing the record of %s: 0x%08x\n", LoggedName(name.name).c_str(), status.value());
    RemoveFromTempBin(instance, names.dataFileName);
    return ntstatus::kSuccess;
  }
  PublishObjectInfo(stream, names.objectId);
  return ntstatus::kSuccess;
}

NtStatus KeepReplacedFile(DriverData& driver, FileStream& stream, const FileLocation& location,
                          const FileNameInformation& name, const std::string& userSid, const std::string& image,
                          KeptReplacedFile& kept) {
  FilterInstance& instance = stream.Instance();
  const std::string descriptor = QueryFileSecurity(stream);
  TempBinName names;
  NtStatus status = BuildTempBinName(driver, name.finalComponent, names);
  if (!NtSuccess(status)) return status;
  ObjectInfoRecord record{descriptor, instance.RawViewPath(), ParentOf(name), name.finalComponent,
                          names.objectId, userSid, image, platform::CurrentFileTime()};
  RecordWriter* writer = WriterOf(instance);
  status = PlaceInTempBin(driver, instance, name.finalComponent, names, [&](const std::string& stored) {
    // Noted before the link: a host stopped after the rename still has the
    // replaced file recorded at the next attach.
    record.objectId = names.objectId;
    kept.note = {names.objectId, stored, EncodeObjectInfo(record), std::nullopt};
    if (writer != nullptr && !writer->Take(kept.note)) writer = nullptr;
    NtStatus linked = platform::filter::FltLinkIntoFolder(instance, location, kTempBinFolderName, stored);
    if (writer != nullptr && !NtSuccess(linked)) writer->Abandon();
    return linked;
  });
  if (!NtSuccess(status)) return status;
  kept.names = names;
  kept.writer = writer;
  if (writer != nullptr) return ntstatus::kSuccess;
  status = WriteObjectInfo(instance, record);
  if (!NtSuccess(status)) {
    RemoveFromTempBin(instance, names.dataFileName);
    return status;
  }
  kept.names = names;
  return ntstatus::kSuccess;
}

void CompleteReplacedFile(KeptReplacedFile& kept, bool renamed) {
  FilterInstance& instance = kept.stream->Instance();
  if (!renamed) {
    RemoveFromTempBin(instance, kept.names.dataFileName);
    if (kept.writer != nullptr) {
      kept.writer->Abandon();
    } else {
      RemoveFromTempBin(instance, ObjectInfoTemporaryName(kept.names.objectId));
    }
    return;
  }
  if (kept.writer != nullptr) return kept.writer->Queue(std::move(kept.note), kept.stream);
  PublishObjectInfo(*kept.stream, kept.names.objectId);
}

void PrepareTempBinAtAttach(FilterInstance& instance) {
  if (!platform::filter::FltFolderNameExists(instance, kTempBinFolderName)) return;  // made at the first keeping action
  // Only the filter host writes here: a root-owned folder left writable by
  // others is made root-only again, and anything else of that name is moved
  // aside, before anything in the folder is trusted.
  if (!NtSuccess(CreateTempBinFolder(instance))) return;
  std::vector<std::string> names;
  if (!NtSuccess(platform::filter::FltListFolder(instance, kTempBinFolderName, names))) return;
  int removed = 0;
  for (const auto& entry : names) {
    const std::optional<RecordName> record = ParseRecordName(entry);
    if (!record) {
      // A copy cut off while being made, or a link to a file a rename was
      // about to replace when the host stopped: the live file still has it,
      // and a file of two names is never kept when deleted.
      platform::filter::FileStandardInformation info;
      const bool strayLink = entry.rfind(kRecordJournalName, 0) != 0 &&
                             NtSuccess(platform::filter::FltQueryFolderEntryInformation(instance, kTempBinFolderName,
                                                                                        entry, info)) &&
                             info.regularFile && info.numberOfLinks > 1;
      if ((entry.front() == '{' && EndsWith(entry, kPartialSuffix)) || strayLink) {
        if (NtSuccess(platform::filter::FltDeleteInFolder(instance, kTempBinFolderName, entry))) ++removed;
      }
      continue;
    }
    if (record->kind == RecordNameKind::kPending) {
      NtStatus status = platform::filter::FltRenameInFolder(instance, kTempBinFolderName, entry,
                                                            ObjectInfoFileName(record->objectId));
      if (!NtSuccess(status)) DbgPrint("[ZOV]: Error publishing %s at attach: 0x%08x\n", entry.c_str(), status.value());
    } else if (record->kind == RecordNameKind::kTemporary) {
      RemoveFromTempBin(instance, entry);
    }
  }
  if (removed > 0) {
    DbgPrint("[ZOV]: removed %d cut-off copy or copies and stray link(s) of an earlier run from %s\n", removed,
             LoggedName(instance.RootPath()).c_str());
  }
  ReplayRecordJournal(instance);
}

}  // namespace zov

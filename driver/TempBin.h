// TempBin: everything the filter keeps leaves it as files in one folder per
// volume, "$ZOV.Recycle.Temp" at the volume's root (root-only, 0700): a data
// file (the deleted file itself, moved there, or a copy of a file about to
// change) and its ObjectInfo record, both named after a fresh object id.
//
// A record is published - given its ".dat" name, the only name the engine
// looks for - only once its data file is complete: a copy is made under a
// name of its own ("{id}.partial") and given its data file's name only when
// whole, a copy that failed or came out short is removed and never recorded,
// and the record of a deleted file that is still open waits until the file's
// last handle is released. Every data file is noted in the volume's journal
// before it gets its name in the bin (see RecordWriter), so that a host killed
// at any point leaves nothing the next attach cannot reconcile.
//
// Threads: called on the FUSE worker threads, many at once.
#pragma once

#include <string>
#include <string_view>

#include "driver/Contexts.h"
#include "driver/DriverData.h"
#include "driver/RecordWriter.h"
#include "Common/BinFolderNames.h"
#include "Common/ObjectInfoRecord.h"
#include "platform/filter/FilterManager.h"
#include "platform/filter/FileOperations.h"

namespace zov {

using platform::filter::FileLocation;
using platform::filter::FileNameInformation;
using platform::filter::FilterInstance;

// The names of one kept object.
struct TempBinName {
  std::string objectId;      // "{...}"
  std::string dataFileName;  // the stored name: id + name, id + "." + extension, or id
};

// A fresh id and the data file's name for a file named `finalComponent`;
// kUnsuccessful when no id can be handed out (see ObjectCounter).
NtStatus BuildTempBinName(DriverData& driver, std::string_view finalComponent, TempBinName& names);

// Creates "$ZOV.Recycle.Temp" at the volume's root, root-owned 0700; an
// existing folder is made so.
NtStatus CreateTempBinFolder(FilterInstance& instance);

// Removes a leftover of a failed or finished keeping action from the
// temporary bin. A name already gone is no failure; any other is logged.
void RemoveFromTempBin(FilterInstance& instance, std::string_view name);

// Closes a file of the temporary bin whose contents no longer count (after a
// failure, or a journal set aside); a failing close is logged.
void CloseSetAside(platform::filter::FltFile& file, std::string_view name);

// Copies the file whole into the temporary bin under PartialCopyName(names)
// (a name already taken moves `names` to the next id), with the file's
// owner, group, mode, ACL and times; the caller gives it its data file's
// name. Nothing is copied (kUnsuccessful) unless 0 < size and
// max(size, allocation) < MaxVersionedFileSize, nor (kDiskFull, logged) when
// the copy needs more space than users may still use. Any failure removes
// the partial copy again.
NtStatus ZOVCopyFile(DriverData& driver, FileStream& stream, FileObject* source, std::string_view finalComponent,
                     TempBinName& names);

// The name a copy has in the temporary bin until it is whole: "{id}.partial".
std::string PartialCopyName(const TempBinName& names);

// The file's self-relative security descriptor; "" when it cannot be had.
std::string QueryFileSecurity(FileStream& stream);

// Writes the record of `record.objectId` under its temporary name; any failure
// removes it again.
NtStatus WriteObjectInfo(FilterInstance& instance, const ObjectInfoRecord& record);
// The same for a record's bytes.
NtStatus WriteObjectInfoBytes(FilterInstance& instance, const std::string& objectId, std::string_view bytes);

// Publishes a record written by WriteObjectInfo: at once when the file has no
// open handle, else under its waiting name until PublishPendingRecords.
void PublishObjectInfo(FileStream& stream, const std::string& objectId);

// What a version copy is kept before: a change that leaves the content
// (a write, a rename) goes on whatever became of the copy; one that destroys
// it (an overwrite, a cut to size 0) goes on only once a version was kept.
enum class CopyBefore { kChange, kDestruction };

// Keeps a copy of the file as it is now, once per handle: later callers
// through the same handle return at once, or wait while a copy runs. `name`
// is the file's current name. kSharingViolation when the file changed
// throughout every try to copy it (it is written meanwhile through handles
// the host does not see): no version was kept, and the caller's change must
// not go on as if one had been (logged here with the file and the user).
// Such a copy is not done: every later call through the handle `before` a
// destruction tries again, one before a change returns kSharingViolation at
// once (a write is not held up again). Success otherwise, whether or not a
// copy is kept: a copy that fails for another reason is logged here (one
// skipped for its size is not), and the caller's operation goes on.
NtStatus SaveVersionCopy(DriverData& driver, FileStream& stream, FileObject* source, StreamHandleContext& handle,
                         const FileNameInformation& name, CopyBefore before);

// Moves the deleted file at `location` into the temporary bin and records it
// (published at once, or when its last handle goes). On failure the file stays
// where it was and the status says why. Where the volume has a RecordWriter
// (its instance context), the record is noted before the move and written
// after the caller is answered; so is the record of a copy.
NtStatus MoveToTempBin(DriverData& driver, FileStream& stream, const FileLocation& location,
                       const FileNameInformation& name, const std::string& userSid, const std::string& image);

// A file about to be replaced by a rename, linked into the temporary bin:
// its record noted in the volume's journal (`writer`), or written but not
// yet published where the journal cannot be written.
struct KeptReplacedFile : platform::filter::FilterContext {
  std::shared_ptr<FileStream> stream;
  TempBinName names;
  RecordWriter* writer = nullptr;
  RecordWriter::Note note;
};

// Links the file at `location` into the temporary bin and notes (or writes)
// its record. A host that stops before the rename leaves a link sharing the
// live file's inode, which the next attach removes.
NtStatus KeepReplacedFile(DriverData& driver, FileStream& stream, const FileLocation& location,
                          const FileNameInformation& name, const std::string& userSid, const std::string& image,
                          KeptReplacedFile& kept);

// After the rename: publishes the kept file's record, or, when the rename
// failed, removes the link and the record again.
void CompleteReplacedFile(KeptReplacedFile& kept, bool renamed);

// At the last release of a file: publishes the records waiting for it.
void PublishPendingRecords(FileStream& stream);

// At attach, when the temporary bin exists: makes it root-only 0700 again,
// publishes the waiting records of an earlier run (no handle survives a
// restart), removes records cut off while being written, copies cut off
// while being made and links that still share a live file's inode (a rename
// that never happened), and writes the records an earlier run noted in its
// journal but never wrote.
void PrepareTempBinAtAttach(FilterInstance& instance);

}  // namespace zov

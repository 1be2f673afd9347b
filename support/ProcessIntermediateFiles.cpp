// The intake's per-record pass: the decision for each record, the move of
// its data file into the bin and the crash-safe order of row and record.
#include "support/VolumePass.h"

#include <cstring>
#include <iterator>
#include <optional>
#include <shared_mutex>

#include "BinStore/BinListLock.h"
#include "Common/DateText.h"
#include "Utils/LogData.h"
#include "Utils/ReportedConditions.h"
#include "platform/SafePath.h"
#include "platform/Text.h"
#include "support/IntermediateFileRemover.h"

namespace zov {

namespace {

constexpr size_t kCompareBlock = 64 * 1024;

// True when the two open files hold the same bytes.
bool CompareFiles(int first, int second) {
  std::vector<char> a(kCompareBlock), b(kCompareBlock);
  while (true) {
    Result<size_t> readA = platform::ReadFileData(first, a.data(), a.size());
    if (!readA.ok()) return false;
    if (*readA == 0) {
      Result<size_t> tail = platform::ReadFileData(second, b.data(), 1);
      return tail.ok() && *tail == 0;
    }
    size_t got = 0;
    while (got < *readA) {
      Result<size_t> readB = platform::ReadFileData(second, b.data() + got, *readA - got);
      if (!readB.ok() || *readB == 0) return false;
      got += *readB;
    }
    if (std::memcmp(a.data(), b.data(), *readA) != 0) return false;
  }
}

}  // namespace

ExcludedTypes::ExcludedTypes(const std::vector<std::string>& types) {
  for (const std::string& type : types) {
    if (type == "*.*") matchesAll_ = true;
    upperCased_.push_back(platform::UpperCaseCodePoints(type));
  }
}

bool ExcludedTypes::Match(std::string_view fileName) const {
  if (matchesAll_) return true;
  if (upperCased_.empty()) return false;
  const std::u32string name = platform::UpperCaseCodePoints(fileName);
  for (const std::u32string& type : upperCased_) {
    if (platform::IsNameInExpression(type, name)) return true;
  }
  return false;
}

bool MatchesExcludedType(std::string_view fileName, const std::vector<std::string>& types) {
  return ExcludedTypes(types).Match(fileName);
}

void SharedCommits::Hand(std::vector<CBinListItem> rows, std::vector<std::string> records) {
  std::lock_guard<std::mutex> guard(lock_);
  rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  records_.insert(records_.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
}

void SharedCommits::TakeAll(std::vector<CBinListItem>& rows, std::vector<std::string>& records) {
  std::lock_guard<std::mutex> guard(lock_);
  rows.insert(rows.end(), std::make_move_iterator(rows_.begin()), std::make_move_iterator(rows_.end()));
  records.insert(records.end(), std::make_move_iterator(records_.begin()), std::make_move_iterator(records_.end()));
  rows_.clear();
  records_.clear();
}

bool SharedCommits::Waiting() {
  std::lock_guard<std::mutex> guard(lock_);
  return !records_.empty();
}

VolumePass::VolumePass(CBinList& catalogue, std::string tempPath, int tempFd, int storageFd,
                       const std::vector<std::string>& excludedTypes, IntakeCounts& counts, SharedCommits& commits,
                       size_t handOnRows, const std::vector<std::string>& stoppedFinishedFolders)
    : catalogue_(catalogue),
      tempPath_(std::move(tempPath)),
      tempFd_(tempFd),
      storageFd_(storageFd),
      excludedTypes_(excludedTypes),
      counts_(counts),
      commits_(commits),
      handOnRows_(handOnRows),
      stoppedFinishedFolders_(stoppedFinishedFolders) {}

// Hands the queued rows and their records on, then writes all that waits
// when the writer is free (or, with `wait`, once it is).
void VolumePass::HandOn(bool wait) {
  commits_.Hand(catalogue_.TakePending(), std::move(awaitingCommit_));
  awaitingCommit_.clear();
  do {
    std::unique_lock<std::mutex> writer(commits_.Writer(), std::defer_lock);
    if (wait) {
      writer.lock();
    } else if (!writer.try_lock()) {
      return;  // the writing thread takes these too
    }
    std::vector<CBinListItem> rows;
    commits_.TakeAll(rows, awaitingCommit_);
    catalogue_.QueueRows(std::move(rows));
    if (catalogue_.PendingCount() > 0 && !catalogue_.FlushToDatabase().ok()) return;
    // The records are moved with the writer free again: the threads that
    // write next move theirs meanwhile, into folders of their own.
    writer.unlock();
    FinishCommittedRecords();
    wait = false;
    // Rows handed on while this thread wrote are taken up at once.
  } while (commits_.Waiting());
}

void VolumePass::FinishCommittedRecords() {
  for (const std::string& record : awaitingCommit_) Finish(record, record);
  awaitingCommit_.clear();
}

void VolumePass::NoteWaiting(const std::string& record, const std::string& why) {
  LogConditionBegins(Condition::kRecordDeferred, tempPath_, record, why);
}

void VolumePass::Defer(const std::string& why) {
  ++counts_.deferred;
  currentDeferred_ = true;
  if (!why.empty()) NoteWaiting(currentRecord_, why);
}

// Creates this pass's finished folder when it has none yet; false when that
// failed (logged once).
bool VolumePass::OpenFinishedFolder() {
  if (!finishedFolder_.valid() && !finishedFolderFailed_) {
    Result<platform::UniqueFd> folder = CreateFinishedFolder(tempFd_, finishedName_);
    if (folder.ok()) {
      finishedFolder_ = std::move(*folder);
    } else {
      ZOV_LOG_ERROR("Error creating folder tree <0x%08x>: %s", folder.status().code(), finishedName_.c_str());
      finishedName_.clear();
      finishedFolderFailed_ = true;
    }
  }
  return finishedFolder_.valid();
}

// Moves `name` out of the intake's way into the finished folder, which is
// removed after the pass; where that fails it is removed at once. False
// (logged) only when the file could be neither moved nor removed.
bool VolumePass::Finish(const std::string& name, const std::string& record) {
  OpenFinishedFolder();
  Status done = finishedFolder_.valid() ? platform::MoveByLinkAt(tempFd_, name, finishedFolder_.get(), name)
                                        : Status::Error(win32::kPathNotFound, "no finished folder");
  if (!done.ok() && done.code() != win32::kFileNotFound) done = platform::RemoveFileIn(tempFd_, name);
  if (!done.ok() && done.code() != win32::kFileNotFound) {
    NoteWaiting(record, FormatLogText("Deleting file failed: 0x%08x: %s", done.code(), name.c_str()));
    return false;
  }
  return true;
}

void VolumePass::SetAside(const std::string& record, uint32_t code) {
  Status renamed = platform::RenameInFolder(tempFd_, record, record + "." + std::to_string(code) + ".err");
  if (!renamed.ok()) ZOV_LOG_ERROR("Error setting aside record <0x%08x>: %s", renamed.code(), record.c_str());
  ++counts_.setAside;
}

void VolumePass::Skip(const CIntermediateFile& file) {
  // The data file goes first: the record stays while it cannot, so the data
  // file is never left behind unnamed.
  if (!Finish(file.StoredName(), file.RecordName())) {
    Defer("");  // told by Finish
    return;
  }
  Finish(file.RecordName(), file.RecordName());
  ++counts_.skipped;
}

// Queues the row; the record goes once the row is committed.
void VolumePass::Catalogue(const CIntermediateFile& file, uint64_t size) {
  Status added = file.AddToBin(catalogue_, size, descriptors_.Of(file.SecurityDescriptor()).sddl);
  awaitingCommit_.push_back(file.RecordName());
  if (added.ok() && catalogue_.PendingCount() == 0) {
    FinishCommittedRecords();  // the list wrote its batch itself
  } else if (catalogue_.PendingCount() >= handOnRows_) {
    HandOn(false);
  }
}

bool VolumePass::IsSameAsPreviousVersion(const CIntermediateFile& file, uint64_t size) {
  Result<std::optional<CBinListItem>> newest = catalogue_.GetNewestVersion(file.ParentFolder(), file.FileName());
  if (!newest.ok() || !newest->has_value()) return false;
  const CBinListItem& item = **newest;
  if (item.FileSize < 0 || static_cast<uint64_t>(item.FileSize) != size) return false;
  Result<std::string> keptPath = item.GetBinFilePath(catalogue_.GetVolumeName());
  if (!keptPath.ok()) return false;
  Result<platform::Location> kept = platform::ResolvePath(*keptPath);
  if (!kept.ok()) return false;
  Result<platform::UniqueFd> keptFd = platform::OpenRegularFileIn(kept->folder.get(), kept->name);
  Result<platform::UniqueFd> dataFd = platform::OpenRegularFileIn(tempFd_, file.StoredName());
  return keptFd.ok() && dataFd.ok() && CompareFiles(dataFd->get(), keptFd->get());
}

// The data file is gone from the temporary folder: a pass that moved it
// stopped before its row was committed or its record removed, or it was
// skipped and its record outlived it.
void VolumePass::RecoverMovedData(const CIntermediateFile& file) {
  Result<platform::UniqueFd> folder = platform::OpenFolderBeneath(storageFd_, file.ParentFolder());
  Result<platform::FileInfo> kept = folder.ok() ? platform::FileInfoIn(folder->get(), file.StoredName())
                                                : Result<platform::FileInfo>(folder.status());
  if (!kept.ok() || kept->kind != platform::EntryKind::kFile) {
    ZOV_LOG_INFO("Data file missing - dropping record: %s: %s%s", file.RecordName().c_str(),
                 file.ParentFolder().c_str(), file.FileName().c_str());
    Finish(file.RecordName(), file.RecordName());
    ++counts_.dropped;
    return;
  }
  Result<bool> hasRow = catalogue_.HasUniqueName(file.ObjectId());
  if (!hasRow.ok()) {
    Defer("");  // the catalogue said why
    return;
  }
  if (*hasRow) {
    Finish(file.RecordName(), file.RecordName());
  } else {
    Catalogue(file, kept->size);
  }
  ++counts_.recovered;
}

// A data file is moved by linking it into its storage folder and then
// removing its temporary name. A pass stopped between the two leaves the one
// file under both names: the move is completed (the temporary name removed)
// and the record taken on as one whose data lies in the bin already; true
// when that was so.
bool VolumePass::CompleteStoppedMove(const CIntermediateFile& file, const platform::FileInfo& data) {
  Result<platform::UniqueFd> folder = platform::OpenFolderBeneath(storageFd_, file.ParentFolder());
  if (!folder.ok()) return false;
  Result<platform::FileInfo> kept = platform::FileInfoIn(folder->get(), file.StoredName());
  if (!kept.ok() || kept->device != data.device || kept->inode != data.inode) return false;
  Status removed = platform::RemoveFileIn(tempFd_, file.StoredName());
  if (!removed.ok() && removed.code() != win32::kFileNotFound) {
    Defer(FormatLogText("Deleting file failed: 0x%08x: %s", removed.code(), file.StoredName().c_str()));
    return true;
  }
  RecoverMovedData(file);
  return true;
}

// Files are moved into a finished folder by a link and the removal of the
// temporary name, too. A pass stopped between the two leaves the name in
// the temporary folder with a second link in that pass's finished folder: a
// record whose row was committed, or the data file of a skipped object. The
// move is completed (the temporary name removed); true when that was so.
// Only the finished folders of stopped passes are looked at, and only for a
// name with more than one link, so a whole pass pays nothing for this.
bool VolumePass::CompleteStoppedFinish(const std::string& name) {
  if (stoppedFinishedFolders_.empty()) return false;
  Result<platform::FileInfo> here = platform::FileInfoIn(tempFd_, name);
  if (!here.ok() || here->kind != platform::EntryKind::kFile || here->links < 2) return false;
  if (!stoppedFoldersOpened_) {
    stoppedFoldersOpened_ = true;
    for (const std::string& folder : stoppedFinishedFolders_) {
      Result<platform::UniqueFd> opened = platform::OpenSubFolder(tempFd_, folder);
      if (opened.ok()) stoppedFolders_.push_back(std::move(*opened));
    }
  }
  for (const platform::UniqueFd& folder : stoppedFolders_) {
    Result<platform::FileInfo> there = platform::FileInfoIn(folder.get(), name);
    if (!there.ok() || there->device != here->device || there->inode != here->inode) continue;
    Status removed = platform::RemoveFileIn(tempFd_, name);
    if (!removed.ok() && removed.code() != win32::kFileNotFound) {
      Defer(FormatLogText("Deleting file failed: 0x%08x: %s", removed.code(), name.c_str()));
    }
    return true;
  }
  return false;
}

void VolumePass::MoveToBin(const CIntermediateFile& file, const platform::FileInfo& data) {
  // A copy the host made (as root) goes to the owner of the original, with
  // no more rights than the original's descriptor gave.
  if (data.owner == 0 && data.links == 1) {
    const std::optional<CIntermediateFile::Ownership>& ownership =
        descriptors_.Of(file.SecurityDescriptor()).ownership;
    if (ownership && ownership->owner != 0) {
      // By name: only root writes in the temporary folder.
      Status changed = platform::SetOwnerAndModeIn(tempFd_, file.StoredName(), data, ownership->owner,
                                                   ownership->group, ownership->mode);
      if (!changed.ok()) {
        Defer(FormatLogText("Error giving the kept file its owner <0x%08x>: %s", changed.code(),
                            file.StoredName().c_str()));
        return;
      }
    }
  }
  // A kept descriptor may name a folder removed meanwhile (empty folders are
  // cleaned up between moves), so a failed move is tried once more afresh.
  // From making the folders to the move, the removal of empty folders waits.
  std::shared_lock<std::shared_mutex> folderTree(BinFolderTreeLock());
  Status moved;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto folder = folders_.find(file.ParentFolder());
    const bool cached = folder != folders_.end();
    if (!cached) {
      Result<platform::UniqueFd> created = platform::CreateFolderTreeBeneath(storageFd_, file.ParentFolder());
      if (!created.ok()) {
        Defer(FormatLogText("Error creating folder tree <0x%08x>: %s", created.status().code(),
                            Destination(file).c_str()));
        return;
      }
      if (folders_.size() >= kMaxOpenFolders) folders_.clear();
      folder = folders_.emplace(file.ParentFolder(), std::move(*created)).first;
    }
    moved = platform::MoveByLinkAt(tempFd_, file.StoredName(), folder->second.get(), file.StoredName());
    if (moved.ok() || moved.code() == win32::kAlreadyExists || !cached) break;
    folders_.erase(folder);
  }
  if (moved.code() == win32::kNotSameDevice) {
    auto folder = folders_.find(file.ParentFolder());
    if (folder != folders_.end()) moved = CopyToOtherFileSystem(file, folder->second.get());
  }
  folderTree.unlock();
  if (moved.ok()) {
    Catalogue(file, data.size);
    ++counts_.kept;
    return;
  }
  const uint32_t code = moved.code();
  if (code == win32::kPathNotFound || code == win32::kSharingViolation || code == win32::kDiskFull) {
    Defer("");
    return;
  }
  ZOV_LOG_ERROR("Error moving file <0x%08x>: %s ---> %s", code, file.StoredName().c_str(), Destination(file).c_str());
  SetAside(file.RecordName(), code);
}

// The bin that stores this volume's files lies on another file system or
// mount, which no rename reaches: the data file is copied there (complete,
// with its owner, mode, attributes and times, or not at all) and then
// removed. A complete copy found there already, left by a pass stopped
// before it removed the source, counts as done.
Status VolumePass::CopyToOtherFileSystem(const CIntermediateFile& file, int folderFd) {
  if (platform::FileInfoIn(folderFd, file.StoredName()).ok()) {
    Result<platform::UniqueFd> keptFd = platform::OpenRegularFileIn(folderFd, file.StoredName());
    Result<platform::UniqueFd> dataFd = platform::OpenRegularFileIn(tempFd_, file.StoredName());
    if (!keptFd.ok() || !dataFd.ok() || !CompareFiles(dataFd->get(), keptFd->get())) {
      return Status::Error(win32::kAlreadyExists, "a different file has the name " + file.StoredName());
    }
    return Finish(file.StoredName(), file.RecordName()) ? Status::Ok()
                                     : Status::Error(win32::kSharingViolation, "source not removed");
  }
  return CBinList::RestoreByCopy(tempPath_ + "/" + file.StoredName(), Destination(file),
                                 FileTimeText(file.DeleteTime()));
}

void VolumePass::ProcessCacheFile(const std::string& recordName) {
  currentRecord_ = recordName;
  currentDeferred_ = false;
  TakeRecord(recordName);
  // A record that waited and was now taken in, skipped, set aside or dropped
  // waits no longer: said once, as its wait was.
  if (!currentDeferred_) {
    LogConditionEnds(Condition::kRecordDeferred, tempPath_, recordName,
                     "No longer waiting: the record " + recordName + " of " + tempPath_);
  }
}

void VolumePass::TakeRecord(const std::string& recordName) {
  ZOV_LOG_INFO("Processing cache file: %s", recordName.c_str());
  CIntermediateFile file(tempFd_, recordName);
  if (!file.IsValid()) {
    // A record with a second link may be one a stopped pass was finishing.
    if (file.ReadStatus().code() == win32::kInvalidData && CompleteStoppedFinish(recordName)) {
      ++counts_.recovered;
      return;
    }
    if (file.ReadStatus().code() == win32::kInvalidData) {
      ZOV_LOG_ERROR("Record refused: %s: %s", recordName.c_str(), file.ReadStatus().message().c_str());
      SetAside(recordName, win32::kInvalidData);
    } else {
      Defer(FormatLogText("Error opening cache file : <0x%08x> : %s", file.ReadStatus().code(), recordName.c_str()));
    }
    return;
  }
  // The data file is only looked at here; it is opened only to be compared.
  Result<platform::FileInfo> data = platform::FileInfoIn(tempFd_, file.StoredName());
  if (!data.ok()) {
    if (data.status().code() == win32::kFileNotFound) {
      RecoverMovedData(file);
    } else {
      Defer("");
    }
    return;
  }
  if (data->kind != platform::EntryKind::kFile) {
    ZOV_LOG_ERROR("Record refused: %s: its data file is not a regular file", recordName.c_str());
    SetAside(recordName, win32::kInvalidData);
    return;
  }
  if (data->links > 1) {
    if (CompleteStoppedMove(file, *data)) return;
    // The data file of an object a stopped pass skipped: it goes, and the
    // record with it.
    if (CompleteStoppedFinish(file.StoredName())) {
      RecoverMovedData(file);
      return;
    }
  }
  const auto shownName = [&] { return file.ParentFolder() + file.FileName(); };
  if (data->size == 0) {
    ZOV_LOG_INFO("File size is zero - skipping: %s: %s", recordName.c_str(), shownName().c_str());
    Skip(file);
  } else if (excludedTypes_.Match(file.FileName())) {
    ZOV_LOG_INFO("File is excluded - skipping: %s: %s", recordName.c_str(), shownName().c_str());
    Skip(file);
  } else if (IsSameAsPreviousVersion(file, data->size)) {
    ZOV_LOG_INFO("File is same as previous version - skipping: %s: %s", recordName.c_str(), shownName().c_str());
    Skip(file);
  } else {
    MoveToBin(file, *data);
  }
}

}  // namespace zov

// The intake's per-record pass over one volume's temporary folder: the
// decision for each record (keep, skip, defer, set aside, drop), the move of
// its data file into the bin, and the crash-safe order of row and record.
// Implemented in support/ProcessIntermediateFiles.cpp; how a pass is shared
// among threads and paced is in support/IntakeScheduling.cpp.
//
// Threads: one VolumePass per thread of a pass, each with its own catalogue
// connection; the threads of one pass share one SharedCommits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "BinStore/BinList.h"
#include "platform/FileHandle.h"
#include "platform/FileInfo.h"
#include "support/IntermediateFile.h"
#include "support/ProcessIntermediateFiles.h"

namespace zov {

// Excluded file types, upper-cased once per pass.
class ExcludedTypes {
 public:
  explicit ExcludedTypes(const std::vector<std::string>& types);
  bool Match(std::string_view fileName) const;

 private:
  bool matchesAll_ = false;
  std::vector<std::u32string> upperCased_;
};

// The rows and records that a pass's threads hand on, written by whichever
// of them finds the catalogue's writer free: everything waiting goes into
// one transaction (one sync of the log for the rows of all threads), while
// the other threads go on with their records instead of waiting for the
// write lock in turn.
class SharedCommits {
 public:
  void Hand(std::vector<CBinListItem> rows, std::vector<std::string> records);
  // Moves everything handed on into `rows` and `records`.
  void TakeAll(std::vector<CBinListItem>& rows, std::vector<std::string>& records);
  bool Waiting();
  // Held by the thread that writes.
  std::mutex& Writer() { return writer_; }

 private:
  std::mutex lock_;
  std::vector<CBinListItem> rows_;
  std::vector<std::string> records_;
  std::mutex writer_;
};

// One volume's pass: the open folders, the catalogue, the records whose
// rows are queued but not yet committed, and the finished folder that takes
// what the pass is done with.
class VolumePass {
 public:
  // At most this many storage folders are kept open between records.
  static constexpr size_t kMaxOpenFolders = 256;

  // The queued rows are handed on to `commits` every `handOnRows` rows.
  // `stoppedFinishedFolders` are the finished folders that stopped passes
  // left in the temporary folder.
  VolumePass(CBinList& catalogue, std::string tempPath, int tempFd, int storageFd,
             const std::vector<std::string>& excludedTypes, IntakeCounts& counts, SharedCommits& commits,
             size_t handOnRows, const std::vector<std::string>& stoppedFinishedFolders);

  // Takes in, skips, defers, sets aside or drops the record `recordName`.
  // Why a record waits for a later pass is logged once, and so is the end
  // of its wait.
  void ProcessCacheFile(const std::string& recordName);

  // Hands on the queued rows and waits until what was handed on is written
  // (or its write failed: the records stay for the next pass).
  void CommitAll() { HandOn(true); }

  // The finished folder of this pass; "" when nothing was finished.
  const std::string& FinishedFolder() const { return finishedName_; }

 private:
  void HandOn(bool wait);
  void TakeRecord(const std::string& recordName);
  void FinishCommittedRecords();
  // Logs `why` the record waits, once for as long as it waits so.
  void NoteWaiting(const std::string& record, const std::string& why);
  // Leaves the record being processed for a later pass; `why` ("" for a
  // wait that is not logged) as NoteWaiting.
  void Defer(const std::string& why);
  bool OpenFinishedFolder();
  // `record` is the record that `name` belongs to (the record itself, or
  // its data file): a failure is noted as a reason that record waits.
  bool Finish(const std::string& name, const std::string& record);
  void SetAside(const std::string& record, uint32_t code);
  void Skip(const CIntermediateFile& file);
  void Catalogue(const CIntermediateFile& file, uint64_t size);
  bool IsSameAsPreviousVersion(const CIntermediateFile& file, uint64_t size);
  bool CompleteStoppedMove(const CIntermediateFile& file, const platform::FileInfo& data);
  bool CompleteStoppedFinish(const std::string& name);
  void RecoverMovedData(const CIntermediateFile& file);
  void MoveToBin(const CIntermediateFile& file, const platform::FileInfo& data);
  Status CopyToOtherFileSystem(const CIntermediateFile& file, int folderFd);
  std::string Destination(const CIntermediateFile& file) const {
    return catalogue_.GetStoragePath() + file.ParentFolder() + file.StoredName();
  }

  CBinList& catalogue_;
  std::string tempPath_;  // the raw-view path of the temporary folder
  int tempFd_;
  int storageFd_;
  ExcludedTypes excludedTypes_;
  CDescriptorFacts descriptors_;
  IntakeCounts& counts_;
  SharedCommits& commits_;
  size_t handOnRows_;
  std::vector<std::string> awaitingCommit_;
  // Kept files of one folder often come together: the storage folders
  // reached lately stay open, by their ParentFolder text.
  std::unordered_map<std::string, platform::UniqueFd> folders_;
  std::string finishedName_;
  platform::UniqueFd finishedFolder_;
  bool finishedFolderFailed_ = false;
  const std::vector<std::string>& stoppedFinishedFolders_;
  std::vector<platform::UniqueFd> stoppedFolders_;  // opened at the first need
  bool stoppedFoldersOpened_ = false;
  std::string currentRecord_;     // the record ProcessCacheFile works on
  bool currentDeferred_ = false;  // it waits for a later pass
};

}  // namespace zov

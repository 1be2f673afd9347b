// RecordWriter: writes the ObjectInfo records of one volume off the request
// path. A delete or a copy answers its caller once its data file is in the
// temporary bin; the record - a file created, written, closed and renamed -
// follows on a thread of its own.
//
// Nothing kept may be lost to a crash in between: before a data file is
// placed, its record is noted in the journal "ZOVFlt.journal" in the
// temporary bin (one append to an open file). At the next attach
// ReplayRecordJournal writes the record of every noted object whose data
// file is there and whose record is not. The intake never reads the journal
// (it looks for "ObjectInfo{*}.dat" only); the journal is emptied whenever
// every note in it is written or void, and removed once the writer has been
// idle for a second, so that an idle temporary bin holds only kept objects.
//
// Threads: Note, Queue and Abandon from the FUSE worker threads; the records
// are written on the writer's own thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/filter/FilterManager.h"
#include "platform/filter/FileOperations.h"

namespace zov {

using platform::filter::FileStream;
using platform::filter::FilterInstance;
using platform::filter::NtStatus;

inline constexpr std::string_view kRecordJournalName = "ZOVFlt.journal";

class RecordWriter : public platform::filter::FilterContext {
 public:
  // One record on its way: noted, then queued or abandoned.
  struct Note {
    std::string objectId;
    std::string dataFileName;
    std::string record;  // the record's bytes
    // For a deleted file: the permissions of the folders it was in,
    // outermost first. Its record then has no descriptor yet: the
    // descriptor is made from the data file when the record is written
    // (the same inode, in root's private folder), so that reading the
    // file's ACL costs its caller nothing.
    std::optional<std::vector<platform::PosixPermissions>> foldersAbove;
  };

  // `held` (tests): notes are taken but nothing is written until the writer
  // stops, so that a test can stop the host in between.
  explicit RecordWriter(FilterInstance& instance, bool held = false);
  // Writes everything queued, then stops.
  ~RecordWriter() override;
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // Before the data file is placed: appends the note to the journal. False
  // when the journal cannot be written; the caller then writes the record
  // itself. Every note taken must be queued or abandoned.
  bool Take(const Note& note);
  // The data file was placed: its record is written and published on the
  // writer's thread - for a deleted file `stream`, once its last handle is
  // gone; with no stream (a copy) at once.
  void Queue(Note note, std::shared_ptr<FileStream> stream);
  // The data file was not placed: the note is void.
  void Abandon();

  // Waits until every note taken so far is written or void; the journal,
  // empty then, is removed (made again by the next note).
  void WaitIdle();

 private:
  struct Job {
    Note note;
    std::shared_ptr<FileStream> stream;
  };
  void Run();
  void SettleLocked(size_t count);
  void RemoveJournalLocked();

  FilterInstance& instance_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable settled_;
  std::condition_variable roomLeft_;
  std::deque<Job> queue_;
  size_t outstanding_ = 0;  // notes taken and not yet written or void
  bool stopping_ = false;
  bool held_ = false;
  bool sleeping_ = false;  // the writer waits to be woken (else it polls)
  platform::filter::FltFile journal_;
  uint64_t journalSize_ = 0;
  std::thread thread_;
};

// The journal entry of `note` (framed and checked, so that an entry cut off
// by a crash is told from a whole one).
std::string EncodeJournalNote(const RecordWriter::Note& note);

// Hands the whole entries of journal bytes to `take`, in order, one note at a
// time, so that reading needs no more memory than one entry's note (at most a
// few times its bytes, however the entry is made). Reading stops at the first
// entry that is cut off or damaged: false then, true when every byte was read.
bool DecodeJournal(std::string_view bytes, const std::function<void(RecordWriter::Note&&)>& take);

// The bytes of the note's record, its descriptor made from the data file
// where the note says so ("" when the data file's permissions cannot be
// read, as for any record); "" when the note's record is damaged.
std::string RecordBytes(FilterInstance& instance, const RecordWriter::Note& note);

// At attach, before the volume's writer starts: writes and publishes the
// record of every note in the journal whose data file is in the temporary bin
// and whose record is not, then removes the journal. A journal that cannot be
// read whole (too large, cut off, damaged, or more than the memory there is)
// has what could be read replayed and is set aside as
// "ZOVFlt.journal.unread.<n>" in the temporary bin, logged.
void ReplayRecordJournal(FilterInstance& instance);

}  // namespace zov

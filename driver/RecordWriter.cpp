// RecordWriter: the journal of records on their way and the thread that
// writes them.
#include "driver/RecordWriter.h"

#include <chrono>
#include <new>
#include <vector>

#include "driver/DbgPrint.h"
#include "driver/TempBin.h"

namespace zov {

namespace ntstatus = platform::filter::ntstatus;
using platform::filter::NtSuccess;

namespace {

constexpr uint32_t kEntryMagic = 0x314A525A;             // "ZRJ1": a whole record
constexpr uint32_t kEntryWithFoldersMagic = 0x324A525A;  // "ZRJ2": a record and the folders above its file
// Records queued at most; a request that finds the queue full waits for room,
// so that a flood of deletes cannot hold unbounded memory and descriptors.
constexpr size_t kMostQueued = 4096;
// How long the writer waits idle before it removes the (empty) journal.
constexpr std::chrono::seconds kIdleJournalLifetime{1};
// After writing, the writer looks for more work every kPollInterval for
// kLinger before it sleeps until it is woken. While deletes keep coming, a
// request then only queues its record: waking a sleeping thread would cost
// the request more than the record itself (most of all on a virtual
// machine), and a record a fraction of a millisecond later costs nobody.
constexpr std::chrono::microseconds kPollInterval{200};
constexpr std::chrono::milliseconds kLinger{20};
// The largest journal replayed at attach.
constexpr uint64_t kMostJournalBytes = uint64_t{1} << 30;

void PutU32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

bool TakeU32(std::string_view bytes, size_t& at, uint32_t& value) {
  if (bytes.size() - at < 4) return false;
  value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  at += 4;
  return true;
}

void PutText(std::string& out, std::string_view text) {
  PutU32(out, static_cast<uint32_t>(text.size()));
  out.append(text);
}

bool TakeText(std::string_view bytes, size_t& at, std::string& text) {
  uint32_t length = 0;
  if (!TakeU32(bytes, at, length) || bytes.size() - at < length) return false;
  text.assign(bytes.substr(at, length));
  at += length;
  return true;
}

void PutPermissions(std::string& out, const platform::PosixPermissions& p) {
  PutU32(out, p.owner);
  PutU32(out, p.group);
  PutU32(out, p.ownerPerms);
  PutU32(out, p.groupPerms);
  PutU32(out, p.otherPerms);
  PutU32(out, p.mask ? 1 + *p.mask : 0);
  for (const auto* entries : {&p.namedUsers, &p.namedGroups}) {
    PutU32(out, static_cast<uint32_t>(entries->size()));
    for (const auto& entry : *entries) {
      PutU32(out, entry.id);
      PutU32(out, entry.perms);
    }
  }
}

// The fewest bytes one folder's permissions take: six values and two counts.
constexpr size_t kLeastPermissionsBytes = 8 * 4;

bool TakePermissions(std::string_view bytes, size_t& at, platform::PosixPermissions& p) {
  uint32_t owner = 0, group = 0, mask = 0;
  if (!TakeU32(bytes, at, owner) || !TakeU32(bytes, at, group) || !TakeU32(bytes, at, p.ownerPerms) ||
      !TakeU32(bytes, at, p.groupPerms) || !TakeU32(bytes, at, p.otherPerms) || !TakeU32(bytes, at, mask)) {
    return false;
  }
  p.owner = owner;
  p.group = group;
  if (mask != 0) p.mask = mask - 1;
  for (auto* entries : {&p.namedUsers, &p.namedGroups}) {
    uint32_t count = 0;
    // Each entry takes 8 bytes: a count beyond what is left is damage.
    if (!TakeU32(bytes, at, count) || count > (bytes.size() - at) / 8) return false;
    entries->resize(count);
    for (auto& entry : *entries) {
      if (!TakeU32(bytes, at, entry.id) || !TakeU32(bytes, at, entry.perms)) return false;
    }
  }
  return true;
}

// FNV-1a, 32 bits: enough to tell a torn or damaged entry from a whole one.
uint32_t Checksum(std::string_view bytes) {
  uint32_t hash = 2166136261u;
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

}  // namespace

std::string EncodeJournalNote(const RecordWriter::Note& note) {
  std::string body;
  PutText(body, note.objectId);
  PutText(body, note.dataFileName);
  PutText(body, note.record);
  if (note.foldersAbove) {
    PutU32(body, static_cast<uint32_t>(note.foldersAbove->size()));
    for (const auto& folder : *note.foldersAbove) PutPermissions(body, folder);
  }
  std::string entry;
  PutU32(entry, note.foldersAbove ? kEntryWithFoldersMagic : kEntryMagic);
  PutU32(entry, static_cast<uint32_t>(body.size()));
  entry += body;
  PutU32(entry, Checksum(body));
  return entry;
}

bool DecodeJournal(std::string_view bytes, const std::function<void(RecordWriter::Note&&)>& take) {
  size_t at = 0;
  while (at < bytes.size()) {
    uint32_t magic = 0, length = 0, checksum = 0;
    if (!TakeU32(bytes, at, magic) || (magic != kEntryMagic && magic != kEntryWithFoldersMagic) ||
        !TakeU32(bytes, at, length)) {
      return false;
    }
    if (bytes.size() - at < length) return false;
    const std::string_view body = bytes.substr(at, length);
    at += length;
    if (!TakeU32(bytes, at, checksum) || checksum != Checksum(body)) return false;
    RecordWriter::Note note;
    size_t in = 0;
    if (!TakeText(body, in, note.objectId) || !TakeText(body, in, note.dataFileName) ||
        !TakeText(body, in, note.record)) {
      return false;
    }
    if (magic == kEntryWithFoldersMagic) {
      // A count beyond what the rest of the entry can hold is damage, found
      // before anything is allocated for it.
      uint32_t count = 0;
      if (!TakeU32(body, in, count) || count > (body.size() - in) / kLeastPermissionsBytes) return false;
      note.foldersAbove.emplace(count);
      bool whole = true;
      for (auto& folder : *note.foldersAbove) whole = whole && TakePermissions(body, in, folder);
      if (!whole) return false;
    }
    if (in != body.size()) return false;
    take(std::move(note));
  }
  return true;
}

std::string RecordBytes(FilterInstance& instance, const RecordWriter::Note& note) {
  if (!note.foldersAbove) return note.record;
  Result<ObjectInfoRecord> record = DecodeObjectInfo(note.record);
  if (!record.ok()) return std::string();
  if (!NtSuccess(platform::filter::FltQueryFileSecurityInFolder(instance, kTempBinFolder, note.dataFileName,
                                                                *note.foldersAbove, record->securityDescriptor))) {
    record->securityDescriptor.clear();
  }
  return EncodeObjectInfo(*record);
}

RecordWriter::RecordWriter(FilterInstance& instance, bool held)
    : instance_(instance), held_(held), thread_([this] { Run(); }) {}

RecordWriter::~RecordWriter() {
  {
    std::lock_guard lock(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

bool RecordWriter::Take(const Note& note) {
  const std::string entry = EncodeJournalNote(note);
  std::lock_guard lock(lock_);
  if (!journal_.IsOpen()) {
    NtStatus status = platform::filter::FltOpenAppendFile(instance_, kTempBinFolder, kRecordJournalName, journal_,
                                                          journalSize_);
    if (status == ntstatus::kObjectPathNotFound && NtSuccess(CreateTempBinFolder(instance_))) {
      status = platform::filter::FltOpenAppendFile(instance_, kTempBinFolder, kRecordJournalName, journal_,
                                                   journalSize_);
    }
    if (!NtSuccess(status)) return false;
  }
  if (!NtSuccess(platform::filter::FltWriteFile(journal_, entry))) {
    // A part written would make every later entry unreadable: cut it off.
    if (!NtSuccess(platform::filter::FltSetFileSize(journal_, journalSize_))) journal_.Close();
    return false;
  }
  journalSize_ += entry.size();
  ++outstanding_;
  return true;
}

void RecordWriter::Queue(Note note, std::shared_ptr<FileStream> stream) {
  std::unique_lock lock(lock_);
  roomLeft_.wait(lock, [&] { return queue_.size() < kMostQueued || stopping_; });
  queue_.push_back({std::move(note), std::move(stream)});
  const bool wake = sleeping_;
  lock.unlock();
  if (wake) wake_.notify_one();
}

void RecordWriter::Abandon() {
  std::lock_guard lock(lock_);
  SettleLocked(1);
}

void RecordWriter::WaitIdle() {
  std::unique_lock lock(lock_);
  settled_.wait(lock, [&] { return outstanding_ == 0; });
  RemoveJournalLocked();
}

void RecordWriter::RemoveJournalLocked() {
  if (!journal_.IsOpen() || outstanding_ != 0 || journalSize_ != 0) return;
  journal_.Close();
  platform::filter::FltDeleteInFolder(instance_, kTempBinFolder, kRecordJournalName);
}

void RecordWriter::SettleLocked(size_t count) {
  outstanding_ -= std::min(outstanding_, count);
  if (outstanding_ != 0) return;
  // Every note in the journal is written or void: it starts afresh.
  if (journal_.IsOpen() && journalSize_ > 0) {
    if (NtSuccess(platform::filter::FltSetFileSize(journal_, 0))) {
      journalSize_ = 0;
    } else {
      journal_.Close();  // reopened, with its size, at the next note
    }
  }
  settled_.notify_all();
}

void RecordWriter::Run() {
  std::unique_lock lock(lock_);
  auto due = [&] { return (!queue_.empty() && !held_) || stopping_; };
  auto lastWork = std::chrono::steady_clock::now() - kLinger;
  while (true) {
    if (!due()) {
      if (std::chrono::steady_clock::now() - lastWork < kLinger) {
        lock.unlock();
        std::this_thread::sleep_for(kPollInterval);
        lock.lock();
        continue;
      }
      sleeping_ = true;
      const bool woken = wake_.wait_for(lock, kIdleJournalLifetime, due);
      sleeping_ = false;
      if (!woken) {
        RemoveJournalLocked();  // idle: nothing but kept objects in the temporary bin
        continue;
      }
    }
    if (queue_.empty()) return;  // stopping, and everything written
    std::deque<Job> batch;
    batch.swap(queue_);
    lock.unlock();
    roomLeft_.notify_all();
    for (Job& job : batch) {
      // A record goes where its data file is. The temporary bin may have
      // been swapped behind the mount since the file was placed (it is made
      // afresh then): a record in the new folder would name nothing there.
      // The folder is pinned, so the test and the writing see one folder.
      platform::filter::FltFolderPin pin;
      const bool pinned = NtSuccess(platform::filter::FltPinFolder(instance_, kTempBinFolder, pin));
      if (!pinned || !platform::filter::FltFolderEntryExists(instance_, kTempBinFolder, job.note.dataFileName)) {
        DbgPrint("[ZOV]: %s left the temporary bin before its record was written\n",
                 LoggedName(job.note.dataFileName).c_str());
        std::lock_guard journalLock(lock_);
        journal_.Close();  // reopened in the folder of that name at the next note
        continue;
      }
      const std::string bytes = RecordBytes(instance_, job.note);
      NtStatus status = bytes.empty() ? ntstatus::kUnsuccessful
                                      : WriteObjectInfoBytes(instance_, job.note.objectId, bytes);
      if (NtSuccess(status) && job.stream) {
        PublishObjectInfo(*job.stream, job.note.objectId);
      } else if (NtSuccess(status)) {
        status = platform::filter::FltRenameInFolder(instance_, kTempBinFolder, ObjectInfoTemporaryName(job.note.objectId),
                                                     ObjectInfoFileName(job.note.objectId));
      }
      if (!NtSuccess(status)) {
        platform::filter::FltDeleteInFolder(instance_, kTempBinFolder, ObjectInfoTemporaryName(job.note.objectId));
        // As when the record is written at once: without a record the data
        // file would never be taken in, so it goes.
        DbgPrint("[ZOV]: Error writing the record %s: 0x%08x\n", job.note.objectId.c_str(), status);
        platform::filter::FltDeleteInFolder(instance_, kTempBinFolder, job.note.dataFileName);
      }
    }
    const size_t written = batch.size();
    batch.clear();  // the streams go before the lock is taken
    lock.lock();
    SettleLocked(written);
    lastWork = std::chrono::steady_clock::now();
  }
}

namespace {

// Writes and publishes the record of a noted object placed in the temporary
// bin and not yet recorded; false when writing failed.
bool ReplayNote(FilterInstance& instance, const RecordWriter::Note& note, int& recorded) {
  // Only the host writes the temporary bin; still, a note names nothing
  // outside it.
  if (!IsObjectIdText(note.objectId) || note.dataFileName.empty() || note.dataFileName == "." ||
      note.dataFileName == ".." || note.dataFileName.find('/') != std::string::npos) {
    return true;
  }
  // Placed and not yet recorded: the host stopped in between.
  if (!platform::filter::FltFolderEntryExists(instance, kTempBinFolder, note.dataFileName)) return true;
  if (platform::filter::FltFolderEntryExists(instance, kTempBinFolder, ObjectInfoFileName(note.objectId))) return true;
  const std::string record = RecordBytes(instance, note);
  if (record.empty()) {
    DbgPrint("[ZOV]: the journal's record of %s is damaged\n", note.objectId.c_str());
    return true;
  }
  NtStatus status = WriteObjectInfoBytes(instance, note.objectId, record);
  if (NtSuccess(status)) {
    status = platform::filter::FltRenameInFolder(instance, kTempBinFolder, ObjectInfoTemporaryName(note.objectId),
                                                 ObjectInfoFileName(note.objectId));
  }
  if (!NtSuccess(status)) {
    DbgPrint("[ZOV]: Error recording %s from the journal: 0x%08x\n", note.objectId.c_str(), status);
    return false;
  }
  ++recorded;
  return true;
}

// Moves the journal aside under a free "ZOVFlt.journal.unread.<n>", so that
// the notes it still holds stay for an administrator and the next journal
// starts empty.
void SetJournalAside(FilterInstance& instance, const char* why) {
  for (int attempt = 1; attempt < 1000; ++attempt) {
    const std::string aside = std::string(kRecordJournalName) + ".unread." + std::to_string(attempt);
    NtStatus status = platform::filter::FltRenameInFolder(instance, kTempBinFolder, kRecordJournalName, aside);
    if (NtSuccess(status)) {
      DbgPrint("[ZOV]: the record journal of %s could not be read whole (%s); what could be read was recorded, "
               "the journal is set aside as %s\n",
               LoggedName(instance.RootPath()).c_str(), why, aside.c_str());
      return;
    }
    if (status != ntstatus::kObjectNameCollision) break;
  }
  DbgPrint("[ZOV]: the record journal of %s could not be read whole (%s) nor set aside\n",
           LoggedName(instance.RootPath()).c_str(), why);
}

}  // namespace

void ReplayRecordJournal(FilterInstance& instance) {
  std::string bytes;
  NtStatus status;
  try {
    status =
        platform::filter::FltReadFolderFile(instance, kTempBinFolder, kRecordJournalName, kMostJournalBytes, bytes);
  } catch (const std::bad_alloc&) {
    SetJournalAside(instance, "not enough memory to read it");
    return;
  }
  if (status == ntstatus::kObjectNameNotFound || status == ntstatus::kObjectPathNotFound) return;
  if (status == ntstatus::kInvalidParameter) {
    SetJournalAside(instance, "larger than a journal can be");
    return;
  }
  if (!NtSuccess(status)) {
    DbgPrint("[ZOV]: Error reading the record journal of %s: 0x%08x\n", LoggedName(instance.RootPath()).c_str(),
             status);
    return;  // kept for the next attach
  }
  int recorded = 0;
  bool written = true;
  const char* unread = nullptr;  // why the journal could not be read whole
  try {
    const bool whole = DecodeJournal(bytes, [&](RecordWriter::Note&& note) {
      if (written) written = ReplayNote(instance, note, recorded);
    });
    if (!whole) unread = "cut off or damaged";
  } catch (const std::bad_alloc&) {
    unread = "not enough memory to read it";
  }
  if (recorded > 0) {
    DbgPrint("[ZOV]: recorded %d kept file(s) of %s whose records an earlier run left unwritten\n", recorded,
             LoggedName(instance.RootPath()).c_str());
  }
  if (!written) return;  // the journal stays for the next attach
  if (unread != nullptr) {
    SetJournalAside(instance, unread);
    return;
  }
  platform::filter::FltDeleteInFolder(instance, kTempBinFolder, kRecordJournalName);
}

}  // namespace zov

#include "BinStore/CatalogueFileLayer.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/Writeback.h"

namespace zov {

namespace {

constexpr const char* kLayerName = "zov-catalogue";
// The default layer makes every read and write with one system call of at
// most 128 KB - 1 (larger requests are cut to their size modulo 128 KB), so
// both buffers stay below that.
constexpr size_t kGatherBytes = 124 << 10;
constexpr size_t kReadAheadBytes = 64 << 10;
// Forward reads made as asked after bytes read ahead served no read.
constexpr int kReadAheadBackoff = 8;
static_assert(kGatherBytes < (128 << 10) && kReadAheadBytes < (128 << 10));
// A log frame header: 24 bytes, whose bytes 4..7 hold the database size in
// pages after a commit, and 0 in every other frame.
constexpr int kFrameHeaderBytes = 24;

sqlite3_vfs* g_default = nullptr;  // the layer beneath, set once at registration

// The buffers of one open file. Bytes gathered for writing cover
// [gatheredStart, gatheredStart + gathered.size()); bytes read ahead cover
// [readAheadStart, readAheadStart + readAheadValid).
struct FileBuffers {
  explicit FileBuffers(const char* name) : writeback(name) {}
  bool isLog = false;
  sqlite3_int64 knownEnd = 0;  // the log's size, as far as this handle wrote it
  std::vector<char> gathered;
  sqlite3_int64 gatheredStart = 0;
  bool holdNextPage = true;  // false for the page that follows a commit header
  std::vector<char> readAhead;
  sqlite3_int64 readAheadStart = 0;
  size_t readAheadValid = 0;
  // Log bytes written into what was read ahead and not yet to the file:
  // [dirtyStart, dirtyEnd), empty when equal.
  sqlite3_int64 dirtyStart = 0;
  sqlite3_int64 dirtyEnd = 0;
  int readAheadHits = 0;      // reads served by the bytes read ahead now
  int readAheadBackoff = 0;   // forward reads still made exactly as asked
  sqlite3_int64 lastReadOffset = -1;
  sqlite3_int64 sizeForReadAhead = -1;  // the file's size, -1 when not known
  // A large transaction's log and the checkpoint's writes into the
  // catalogue are on the disk, for the most part, when their syncs come.
  platform::WritebackStarter writeback;
};

// SQLite allocates szOsFile bytes for every file; the layer's own part comes
// first, the default layer's file right after it.
struct LayerFile {
  sqlite3_file base;  // must be first: SQLite reads its methods pointer
  sqlite3_file* real;
  FileBuffers* buffers;
};

LayerFile* Layer(sqlite3_file* file) { return reinterpret_cast<LayerFile*>(file); }
sqlite3_file* Real(sqlite3_file* file) { return Layer(file)->real; }

// Every write of the layer goes to the file beneath through here.
int WriteBeneath(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  sqlite3_file* real = Real(file);
  const int result = real->pMethods->xWrite(real, data, amount, offset);
  if (result == SQLITE_OK) Layer(file)->buffers->writeback.Written(static_cast<uint64_t>(amount));
  return result;
}

bool Overlaps(sqlite3_int64 start, size_t length, sqlite3_int64 otherStart, size_t otherLength) {
  return start < otherStart + static_cast<sqlite3_int64>(otherLength) &&
         otherStart < start + static_cast<sqlite3_int64>(length);
}

void DropReadAhead(FileBuffers& buffers) {
  buffers.readAheadValid = 0;
  buffers.readAheadHits = 0;
  buffers.readAheadBackoff = 0;
  buffers.sizeForReadAhead = -1;
}

// Writes what was gathered.
int WriteGathered(sqlite3_file* file) {
  FileBuffers& buffers = *Layer(file)->buffers;
  if (buffers.gathered.empty()) return SQLITE_OK;
  const int result = WriteBeneath(file, buffers.gathered.data(),
                                  static_cast<int>(buffers.gathered.size()), buffers.gatheredStart);
  if (result == SQLITE_OK) {
    buffers.knownEnd = std::max(buffers.knownEnd, buffers.gatheredStart +
                                                      static_cast<sqlite3_int64>(buffers.gathered.size()));
  }
  buffers.gathered.clear();
  return result;
}

// Writes the log bytes that were written into what was read ahead and not
// yet to the file, with the unchanged bytes between them (one write).
int WriteDirty(sqlite3_file* file) {
  FileBuffers& buffers = *Layer(file)->buffers;
  if (buffers.dirtyEnd <= buffers.dirtyStart) return SQLITE_OK;
  const sqlite3_int64 start = buffers.dirtyStart;
  const sqlite3_int64 end = buffers.dirtyEnd;
  buffers.dirtyStart = buffers.dirtyEnd = 0;
  return WriteBeneath(file, buffers.readAhead.data() + (start - buffers.readAheadStart),
                      static_cast<int>(end - start), start);
}

// Writes everything held and forgets what was read ahead: the layer's step
// before any call that can change or publish the file's content.
int Settle(sqlite3_file* file) {
  const int dirty = WriteDirty(file);
  DropReadAhead(*Layer(file)->buffers);
  const int gathered = WriteGathered(file);
  return dirty != SQLITE_OK ? dirty : gathered;
}

int Close(sqlite3_file* file) {
  const int written = Settle(file);
  sqlite3_file* real = Real(file);
  const int closed = real->pMethods->xClose(real);
  std::unique_ptr<FileBuffers> owned(Layer(file)->buffers);
  Layer(file)->buffers = nullptr;
  return written != SQLITE_OK ? written : closed;
}

int Read(sqlite3_file* file, void* into, int amount, sqlite3_int64 offset) {
  FileBuffers& buffers = *Layer(file)->buffers;
  const size_t length = static_cast<size_t>(amount);
  if (!buffers.gathered.empty() &&
      Overlaps(offset, length, buffers.gatheredStart, buffers.gathered.size())) {
    const int written = WriteGathered(file);
    if (written != SQLITE_OK) return written;
  }
  const sqlite3_int64 previous = buffers.lastReadOffset;
  buffers.lastReadOffset = offset;
  if (buffers.readAheadValid > 0 && offset >= buffers.readAheadStart &&
      offset + amount <= buffers.readAheadStart + static_cast<sqlite3_int64>(buffers.readAheadValid)) {
    std::memcpy(into, buffers.readAhead.data() + (offset - buffers.readAheadStart), length);
    ++buffers.readAheadHits;
    return SQLITE_OK;
  }
  // Any read the bytes read ahead do not serve may be followed by others
  // of the file itself, or replace them: what was written into them goes
  // to the file first.
  const int dirty = WriteDirty(file);
  if (dirty != SQLITE_OK) return dirty;
  sqlite3_file* real = Real(file);
  // Reading ahead pays only when reads move forward in small steps, and
  // only while what was read ahead serves reads: after bytes that served
  // none (reads that jump about, as in a log written out of page order),
  // the next forward reads are made as asked.
  bool forward = previous >= 0 && offset > previous &&
                 offset - previous <= static_cast<sqlite3_int64>(kReadAheadBytes) &&
                 length <= kReadAheadBytes / 2;
  if (forward && buffers.readAheadValid > 0 && buffers.readAheadHits == 0) {
    buffers.readAheadValid = 0;
    buffers.readAheadBackoff = kReadAheadBackoff;
  }
  if (forward && buffers.readAheadBackoff > 0) {
    --buffers.readAheadBackoff;
    forward = false;
  }
  if (forward && buffers.sizeForReadAhead < 0 &&
      real->pMethods->xFileSize(real, &buffers.sizeForReadAhead) != SQLITE_OK) {
    buffers.sizeForReadAhead = -1;
  }
  // What lies past the end of the file is never read ahead.
  const sqlite3_int64 chunk =
      forward ? std::min<sqlite3_int64>(kReadAheadBytes, buffers.sizeForReadAhead - offset) : 0;
  if (chunk > amount) {
    // Gathered bytes in that range are written first, so that what is read
    // ahead is the file's current content.
    if (!buffers.gathered.empty() &&
        Overlaps(offset, static_cast<size_t>(chunk), buffers.gatheredStart, buffers.gathered.size())) {
      const int written = WriteGathered(file);
      if (written != SQLITE_OK) return written;
    }
    buffers.readAhead.resize(kReadAheadBytes);
    const int result =
        real->pMethods->xRead(real, buffers.readAhead.data(), static_cast<int>(chunk), offset);
    if (result == SQLITE_OK) {
      buffers.readAheadStart = offset;
      buffers.readAheadValid = static_cast<size_t>(chunk);
      buffers.readAheadHits = 0;
      std::memcpy(into, buffers.readAhead.data(), length);
      return SQLITE_OK;
    }
    // On a failure (or a file that shrank meanwhile), the read is made
    // exactly as asked, so that its result is the default layer's own.
    DropReadAhead(buffers);
  }
  return real->pMethods->xRead(real, into, amount, offset);
}

// True for the header of a log frame that commits a transaction.
bool IsCommitFrameHeader(const void* data, int amount) {
  if (amount != kFrameHeaderBytes) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  return (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
}

int WriteThrough(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset);

int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  FileBuffers& buffers = *Layer(file)->buffers;
  const size_t length = static_cast<size_t>(amount);
  // Bytes written within what was read ahead are copied into it, so that a
  // log whose frame headers are rewritten one by one (a commit after pages
  // were written out early) is still read ahead; there the rewritten log
  // bytes wait, like gathered appends, to be written together (the header
  // of a commit frame writes them at once). A write that covers only part
  // of what was read ahead makes it go.
  const bool inReadAhead =
      buffers.readAheadValid > 0 && offset >= buffers.readAheadStart &&
      offset + amount <= buffers.readAheadStart + static_cast<sqlite3_int64>(buffers.readAheadValid);
  if (!inReadAhead && buffers.readAheadValid > 0 &&
      Overlaps(offset, length, buffers.readAheadStart, buffers.readAheadValid)) {
    const int dirty = WriteDirty(file);
    DropReadAhead(buffers);
    if (dirty != SQLITE_OK) return dirty;
  }
  if (inReadAhead) {
    std::memcpy(buffers.readAhead.data() + (offset - buffers.readAheadStart), data, length);
    if (buffers.isLog && buffers.holdNextPage && !IsCommitFrameHeader(data, amount)) {
      const bool clean = buffers.dirtyEnd <= buffers.dirtyStart;
      buffers.dirtyStart = clean ? offset : std::min(buffers.dirtyStart, offset);
      buffers.dirtyEnd = clean ? offset + amount : std::max(buffers.dirtyEnd, offset + amount);
      return SQLITE_OK;
    }
  }
  buffers.sizeForReadAhead = -1;  // the write may grow the file
  const int result = WriteThrough(file, data, amount, offset);
  if (result != SQLITE_OK) {
    // After a failed write the file's bytes are unknown.
    WriteDirty(file);
    DropReadAhead(buffers);
  }
  return result;
}

// Writes or gathers `data` (Write, after what was read ahead is brought up
// to date).
int WriteThrough(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  FileBuffers& buffers = *Layer(file)->buffers;
  const size_t length = static_cast<size_t>(amount);
  if (!buffers.isLog) return WriteBeneath(file, data, amount, offset);

  const sqlite3_int64 gatheredEnd =
      buffers.gatheredStart + static_cast<sqlite3_int64>(buffers.gathered.size());
  if (!buffers.gathered.empty() && offset != gatheredEnd &&
      Overlaps(offset, length, buffers.gatheredStart, buffers.gathered.size())) {
    const int written = WriteGathered(file);
    if (written != SQLITE_OK) return written;
  }
  // A commit frame, and everything before it, is written at once: SQLite
  // publishes the commit next, through shared memory, without calling the
  // layer again when the commit does not sync.
  const bool commitHeader = IsCommitFrameHeader(data, amount);
  const bool commitPage = !buffers.holdNextPage;
  buffers.holdNextPage = !commitHeader;
  const bool append = buffers.gathered.empty() ? offset >= buffers.knownEnd : offset == gatheredEnd;
  if (commitHeader || commitPage || !append || length >= kGatherBytes) {
    if (commitHeader || commitPage) {
      const int dirty = WriteDirty(file);
      if (dirty != SQLITE_OK) return dirty;
    }
    if (commitHeader || commitPage || (append && !buffers.gathered.empty())) {
      const int written = WriteGathered(file);
      if (written != SQLITE_OK) return written;
    }
    const int result = WriteBeneath(file, data, amount, offset);
    if (result == SQLITE_OK) buffers.knownEnd = std::max(buffers.knownEnd, offset + amount);
    return result;
  }
  if (buffers.gathered.size() + length > kGatherBytes) {
    const int written = WriteGathered(file);
    if (written != SQLITE_OK) return written;
  }
  if (buffers.gathered.empty()) {
    buffers.gathered.reserve(kGatherBytes);
    buffers.gatheredStart = offset;
  }
  const auto* bytes = static_cast<const char*>(data);
  buffers.gathered.insert(buffers.gathered.end(), bytes, bytes + length);
  return SQLITE_OK;
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  const int settled = Settle(file);
  if (settled != SQLITE_OK) return settled;
  sqlite3_file* real = Real(file);
  const int result = real->pMethods->xTruncate(real, size);
  if (result == SQLITE_OK) Layer(file)->buffers->knownEnd = size;
  return result;
}

int Sync(sqlite3_file* file, int flags) {
  const int written = WriteGathered(file);
  if (written != SQLITE_OK) return written;
  sqlite3_file* real = Real(file);
  return real->pMethods->xSync(real, flags);
}

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  const int written = WriteGathered(file);
  if (written != SQLITE_OK) return written;
  sqlite3_file* real = Real(file);
  return real->pMethods->xFileSize(real, size);
}

int Lock(sqlite3_file* file, int level) {
  const int settled = Settle(file);
  if (settled != SQLITE_OK) return settled;
  sqlite3_file* real = Real(file);
  return real->pMethods->xLock(real, level);
}

int Unlock(sqlite3_file* file, int level) {
  const int settled = Settle(file);
  sqlite3_file* real = Real(file);
  const int result = real->pMethods->xUnlock(real, level);
  return settled != SQLITE_OK ? settled : result;
}

int CheckReservedLock(sqlite3_file* file, int* reserved) {
  sqlite3_file* real = Real(file);
  return real->pMethods->xCheckReservedLock(real, reserved);
}

int FileControl(sqlite3_file* file, int operation, void* argument) {
  const int settled = Settle(file);
  if (settled != SQLITE_OK) return settled;
  sqlite3_file* real = Real(file);
  return real->pMethods->xFileControl(real, operation, argument);
}

int SectorSize(sqlite3_file* file) {
  sqlite3_file* real = Real(file);
  return real->pMethods->xSectorSize(real);
}

int DeviceCharacteristics(sqlite3_file* file) {
  sqlite3_file* real = Real(file);
  return real->pMethods->xDeviceCharacteristics(real);
}

int ShmMap(sqlite3_file* file, int region, int regionSize, int extend, void volatile** mapped) {
  const int settled = Settle(file);
  if (settled != SQLITE_OK) return settled;
  sqlite3_file* real = Real(file);
  return real->pMethods->xShmMap(real, region, regionSize, extend, mapped);
}

int ShmLock(sqlite3_file* file, int offset, int count, int flags) {
  // Read transactions begin and end here in the log mode: what was read
  // ahead belongs to the snapshot that is ending.
  const int settled = Settle(file);
  if (settled != SQLITE_OK) return settled;
  sqlite3_file* real = Real(file);
  return real->pMethods->xShmLock(real, offset, count, flags);
}

void ShmBarrier(sqlite3_file* file) {
  // Nothing is gathered here in practice (commits are never held); should
  // something be, it is written before shared memory moves on.
  Settle(file);
  sqlite3_file* real = Real(file);
  real->pMethods->xShmBarrier(real);
}

int ShmUnmap(sqlite3_file* file, int deleteFlag) {
  const int settled = Settle(file);
  sqlite3_file* real = Real(file);
  const int result = real->pMethods->xShmUnmap(real, deleteFlag);
  return settled != SQLITE_OK ? settled : result;
}

int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** mapped) {
  const int settled = Settle(file);
  if (settled != SQLITE_OK) return settled;
  sqlite3_file* real = Real(file);
  return real->pMethods->xFetch(real, offset, amount, mapped);
}

int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* mapped) {
  sqlite3_file* real = Real(file);
  return real->pMethods->xUnfetch(real, offset, mapped);
}

const sqlite3_io_methods kFileMethods = {
    3,        Close,     Read,       Write,       Truncate,   Sync,       FileSize,
    Lock,     Unlock,    CheckReservedLock,       FileControl,            SectorSize,
    DeviceCharacteristics,           ShmMap,      ShmLock,    ShmBarrier, ShmUnmap,
    Fetch,    Unfetch,
};

int Open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  LayerFile* layer = Layer(file);
  layer->base.pMethods = nullptr;
  layer->real = reinterpret_cast<sqlite3_file*>(layer + 1);
  layer->buffers = nullptr;
  const int result = g_default->xOpen(g_default, name, layer->real, flags, outFlags);
  if (result != SQLITE_OK) return result;
  // Methods below version 3 lack what the log mode needs; such a file is
  // used through the default layer's own methods.
  if (layer->real->pMethods == nullptr || layer->real->pMethods->iVersion < 3) {
    if (layer->real->pMethods != nullptr) layer->real->pMethods->xClose(layer->real);
    return SQLITE_CANTOPEN;
  }
  auto buffers = std::make_unique<FileBuffers>(name);
  buffers->isLog = (flags & SQLITE_OPEN_WAL) != 0;
  if (buffers->isLog && layer->real->pMethods->xFileSize(layer->real, &buffers->knownEnd) != SQLITE_OK) {
    // Unknown size: nothing counts as an append until the first write.
    buffers->knownEnd = INT64_MAX;
  }
  layer->buffers = buffers.release();
  layer->base.pMethods = &kFileMethods;
  return SQLITE_OK;
}

int Delete(sqlite3_vfs*, const char* name, int syncDirectory) {
  // A log that a large transaction grew goes with the last connection's
  // close: its name at once, its blocks on another thread.
  const platform::LargeFileRelease release(name);
  return g_default->xDelete(g_default, name, syncDirectory);
}
int Access(sqlite3_vfs*, const char* name, int flags, int* result) {
  return g_default->xAccess(g_default, name, flags, result);
}
int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return g_default->xFullPathname(g_default, name, size, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) { return g_default->xDlOpen(g_default, name); }
void DlError(sqlite3_vfs*, int size, char* out) { g_default->xDlError(g_default, size, out); }
void (*DlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return g_default->xDlSym(g_default, handle, symbol);
}
void DlClose(sqlite3_vfs*, void* handle) { g_default->xDlClose(g_default, handle); }
int Randomness(sqlite3_vfs*, int size, char* out) { return g_default->xRandomness(g_default, size, out); }
int Sleep(sqlite3_vfs*, int microseconds) { return g_default->xSleep(g_default, microseconds); }
int CurrentTime(sqlite3_vfs*, double* now) { return g_default->xCurrentTime(g_default, now); }
int GetLastError(sqlite3_vfs*, int size, char* out) {
  return g_default->xGetLastError(g_default, size, out);
}
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* now) {
  return g_default->xCurrentTimeInt64(g_default, now);
}

sqlite3_vfs g_layer{};

bool Register() {
  if (sqlite3_initialize() != SQLITE_OK) return false;
  sqlite3_vfs* beneath = sqlite3_vfs_find(nullptr);
  if (beneath == nullptr || beneath->iVersion < 2 || beneath->xCurrentTimeInt64 == nullptr) return false;
  g_default = beneath;
  g_layer.iVersion = 2;
  g_layer.szOsFile = static_cast<int>(sizeof(LayerFile)) + beneath->szOsFile;
  g_layer.mxPathname = beneath->mxPathname;
  g_layer.zName = kLayerName;
  g_layer.xOpen = Open;
  g_layer.xDelete = Delete;
  g_layer.xAccess = Access;
  g_layer.xFullPathname = FullPathname;
  g_layer.xDlOpen = DlOpen;
  g_layer.xDlError = DlError;
  g_layer.xDlSym = DlSym;
  g_layer.xDlClose = DlClose;
  g_layer.xRandomness = Randomness;
  g_layer.xSleep = Sleep;
  g_layer.xCurrentTime = CurrentTime;
  g_layer.xGetLastError = GetLastError;
  g_layer.xCurrentTimeInt64 = CurrentTimeInt64;
  return sqlite3_vfs_register(&g_layer, 0) == SQLITE_OK;
}

}  // namespace

const char* CatalogueFileLayerName() {
  static const bool registered = Register();
  return registered ? kLayerName : nullptr;
}

}  // namespace zov

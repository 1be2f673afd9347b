// Contexts: the state the filter keeps per file (stream context) and per open
// handle (stream-handle context). The per-volume state - the volume's GUID
// name and its root - is the filter instance itself.
//
// A file's name is not kept: it is computed at each operation from the live
// folder chain, so a file whose folder was renamed is recorded under the name
// it has at that moment.
//
// Threads: fields are guarded by each context's lock, as noted.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/filter/FilterManager.h"

namespace zov {

using platform::filter::FileObject;
using platform::filter::FileStream;
using platform::filter::FilterContext;

// A record of a deleted file whose handles are still open: it waits under its
// waiting name until the file's last handle is released.
struct PendingRecord {
  std::string waitingName;    // "ObjectInfo{id}.pending"
  std::string publishedName;  // "ObjectInfo{id}.dat"
};

// Per file. Guarded by the stream's own lock (FileStream::Lock), which also
// orders the count of open handles.
struct StreamContext : FilterContext {
  std::vector<PendingRecord> pendingRecords;
  bool deleted = false;  // moved into the temporary bin
};

// Per open handle of a covered file.
struct StreamHandleContext : FilterContext {
  std::mutex lock;
  std::condition_variable copyFinished;
  bool OpenedExisting = false;   // the open found an existing file
  bool CopyDone = false;         // a copy was made or failed for good (logged), or nothing to keep
  bool CopyInProgress = false;   // a copy through this handle is running now
  // The last copy found no single state of the file (written through other
  // handles throughout): nothing was kept, and a change through this handle
  // that destroys the content tries again (see SaveVersionCopy).
  bool NoStateKept = false;
  std::string UserSid;           // who opened it
  std::string ProcessImageName;  // with which program ("" when unknown)
};

// The stream context of a file, created when missing.
StreamContext& GetStreamContext(FileStream& stream);

// The handle context of a file object, or null when the open was not covered.
StreamHandleContext* GetStreamHandleContext(FileObject& fileObject);

}  // namespace zov

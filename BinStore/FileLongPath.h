// CFileLongPath: a file opened by its name exactly as given, at any length or
// depth, with open flags of its own (modeRead, modeCreate, ...). The name is
// an absolute path; inside a volume's raw view it is resolved beneath the
// volume with no symlink followed (see platform/SafePath.h), and the file
// itself is never opened through a symlink.
//
// Share modes have no counterpart on Linux and are accepted and ignored:
// writers that must not be read half-done write under a temporary name and
// rename into place.
//
// One object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Status.h"
#include "platform/SafePath.h"

namespace zov {

// Why an open failed: the Win32 error, the cause derived from it, the name.
struct CFileException {
  enum Cause {
    none = 0,
    genericException,
    fileNotFound,
    badPath,
    tooManyOpenFiles,
    accessDenied,
    invalidFile,
    removeCurrentDir,
    directoryFull,
    badSeek,
    hardIO,
    sharingViolation,
    lockViolation,
    diskFull,
    endOfFile,
  };

  Cause cause = none;
  uint32_t osError = 0;
  std::string fileName;
};

class CFileLongPath {
 public:
  // Open flags (combine one access, one share mode and any others).
  enum OpenFlags : uint32_t {
    modeRead = 0x0,
    modeWrite = 0x1,
    modeReadWrite = 0x2,
    shareCompat = 0x0,
    shareExclusive = 0x10,
    shareDenyWrite = 0x20,
    shareDenyRead = 0x30,
    shareDenyNone = 0x40,
    modeNoInherit = 0x80,
    modeCreate = 0x1000,
    modeNoTruncate = 0x2000,
    typeText = 0x4000,
    typeBinary = 0x8000,
    osNoBuffer = 0x10000,
    osWriteThrough = 0x20000,
    osRandomAccess = 0x40000,
    osSequentialScan = 0x80000,
  };

  CFileLongPath() = default;
  virtual ~CFileLongPath() = default;
  CFileLongPath(const CFileLongPath&) = delete;
  CFileLongPath& operator=(const CFileLongPath&) = delete;

  // Opens `fileName` (unchanged) with `openFlags`: modeCreate creates or
  // empties the file (with modeNoTruncate it keeps an existing file as it
  // is); without it the file must exist. Closes a file held before. On
  // failure returns false and fills `error` when given; a null name is the
  // cause badPath.
  virtual bool Open(const char* fileName, uint32_t openFlags,
                    CFileException* error = nullptr);

  bool IsOpen() const { return file_.valid(); }
  // Reads up to `count` bytes at the current position; 0 at the end.
  Result<size_t> Read(void* buffer, size_t count);
  // Writes all `count` bytes at the current position.
  Status Write(const void* data, size_t count);
  // The file's size in bytes.
  Result<uint64_t> GetLength() const;
  // The open file's descriptor, -1 when closed. Owned by this object.
  int GetHandle() const { return file_.get(); }
  void Close() { file_.reset(); }

 private:
  platform::UniqueFd file_;
};

}  // namespace zov

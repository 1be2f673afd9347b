/*
 * Opens a file by its absolute name through platform path resolution, turning the class's open
 * flags into platform open options and any failure into a CFileException whose cause is derived
 * from the error code. Open closes any held descriptor first, so a failed open leaves the object
 * closed. Read, Write and GetLength pass the held descriptor straight to platform calls.
 */
#include "BinStore/FileLongPath.h"

#include "platform/FileHandle.h"

namespace zov {
namespace {

// Codes not listed give genericException; an existing file counts as accessDenied.
CFileException::Cause CauseOf(uint32_t error) {
  switch (error) {
    case win32::kSuccess: return CFileException::none;
    case win32::kFileNotFound: return CFileException::fileNotFound;
    case win32::kPathNotFound:
    case win32::kInvalidName:
    case win32::kFilenameExcedRange:
    case win32::kCantResolveFilename: return CFileException::badPath;
    case win32::kAccessDenied:
    case win32::kFileExists:
    case win32::kAlreadyExists: return CFileException::accessDenied;
    case win32::kInvalidHandle: return CFileException::invalidFile;
    case win32::kSharingViolation: return CFileException::sharingViolation;
    case win32::kDiskFull: return CFileException::diskFull;
    case win32::kHandleEof: return CFileException::endOfFile;
    case win32::kIoDevice: return CFileException::hardIO;
    default: return CFileException::genericException;
  }
}

// Does nothing without an error object; a null name is stored as empty.
void Fill(CFileException* error, uint32_t code, CFileException::Cause cause,
          const char* fileName) {
  if (!error) return;
  error->osError = code;
  error->cause = cause;
  error->fileName = fileName ? fileName : "";
}

}  // namespace

bool CFileLongPath::Open(const char* fileName, uint32_t openFlags, CFileException* error) {
  file_.reset();
  if (!fileName) {
    // The code filled here is kSuccess, so callers must read cause, not osError.
    Fill(error, win32::kSuccess, CFileException::badPath, fileName);
    return false;
  }
  platform::OpenOptions options;
  // The low two bits select access: 0 read, 1 write, 2 read-write; 3 sets neither read nor write.
  const uint32_t access = openFlags & 0x3;
  options.read = access == modeRead || access == modeReadWrite;
  options.write = access == modeWrite || access == modeReadWrite;
  // Without modeCreate the disposition keeps the options' default. For example,
  // modeCreate|modeNoTruncate gives kOpenAlways, which keeps an existing file.
  if (openFlags & modeCreate) {
    options.disposition = (openFlags & modeNoTruncate)
                              ? platform::OpenOptions::Disposition::kOpenAlways
                              : platform::OpenOptions::Disposition::kCreateAlways;
  }
  options.writeThrough = (openFlags & osWriteThrough) != 0;
  // When both pattern flags are set, osSequentialScan wins.
  if (openFlags & osSequentialScan) {
    options.pattern = platform::OpenOptions::AccessPattern::kSequential;
  } else if (openFlags & osRandomAccess) {
    options.pattern = platform::OpenOptions::AccessPattern::kRandom;
  }
  // osNoBuffer is not honoured: unbuffered I/O on Linux needs aligned buffers
  // that callers do not provide. Share modes and modeNoInherit need nothing:
  // descriptors are never inherited.

  Result<platform::Location> at = platform::ResolvePath(fileName);
  // A failed resolve passes its status on, so one error path serves both steps.
  Result<platform::UniqueFd> opened =
      at ? platform::OpenFile(*at, options) : Result<platform::UniqueFd>(at.status());
  if (!opened) {
    uint32_t code = opened.status().code();
    Fill(error, code, CauseOf(code), fileName);
    return false;
  }
  file_ = std::move(*opened);
  return true;
}

Result<size_t> CFileLongPath::Read(void* buffer, size_t count) {
  return platform::ReadFileData(file_.get(), buffer, count);
}

Status CFileLongPath::Write(const void* data, size_t count) {
  return platform::WriteFileData(file_.get(), data, count);
}

Result<uint64_t> CFileLongPath::GetLength() const { return platform::FileLength(file_.get()); }

}  // namespace zov

/*
 * Turns a Linux errno into the Win32 status callers branch on and into the filter host's
 * kernel-style status, and keeps a per-thread last-error value. Win32FromErrno is a plain switch;
 * only ENOENT and EEXIST depend on the caller's flags. StatusFromErrno wraps that code with the
 * strerror text. The filter pair reads one table in both directions, and an errno the table lacks
 * is packed under a fixed high base so it comes back unchanged.
 */
#include "platform/Errors.h"

#include <cerrno>
#include <cstring>

namespace zov::platform {
namespace {

// Each thread has its own value, so SetLastError on one thread never shows through GetLastError on
// another; it starts at success.
thread_local uint32_t lastError = win32::kSuccess;

}  // namespace

uint32_t Win32FromErrno(int error, MissingMeans missing, bool exclusiveCreate) {
  switch (error) {
    case 0: return win32::kSuccess;
    case ENOENT:
      return missing == MissingMeans::kPath ? win32::kPathNotFound
                                            : win32::kFileNotFound;
    case ENOTDIR: return win32::kPathNotFound;
    case EEXIST:
      return exclusiveCreate ? win32::kFileExists : win32::kAlreadyExists;
    case EACCES:
    case EPERM:
    case EISDIR: return win32::kAccessDenied;
    case ENOSPC:
    case EDQUOT: return win32::kDiskFull;
    case EXDEV: return win32::kNotSameDevice;
    case EBUSY:
    case ETXTBSY: return win32::kSharingViolation;
    case ENAMETOOLONG: return win32::kFilenameExcedRange;
    case ENOTEMPTY: return win32::kDirNotEmpty;
    case EROFS: return win32::kWriteProtect;
    case ELOOP: return win32::kCantResolveFilename;
    case EIO: return win32::kIoDevice;
    case ENOMEM: return win32::kNotEnoughMemory;
    case EINVAL: return win32::kInvalidParameter;
    case EBADF: return win32::kInvalidHandle;
    case EOPNOTSUPP: return win32::kNotSupported;
    case EPIPE:
    case ECONNRESET: return win32::kBrokenPipe;
    case ECONNREFUSED: return win32::kConnectionRefused;
    case EAGAIN:
    case ETIMEDOUT: return win32::kTimeout;
    // Any errno not listed, ENXIO for one, falls back to invalid parameter, so a caller seeing
    // this code may need to look at the entry itself, as OpenFile does.
    default: return win32::kInvalidParameter;
  }
}

Status StatusFromErrno(int error, const std::string& what, MissingMeans missing,
                       bool exclusiveCreate) {
  return Status::Error(Win32FromErrno(error, missing, exclusiveCreate),
                       what + ": " + std::strerror(error));
}

uint32_t GetLastError() { return lastError; }
void SetLastError(uint32_t code) { lastError = code; }

namespace filter {
namespace {

// The top nibble E marks a status that is only an errno ORed into the low bits.
constexpr NtStatus kErrnoStatusBase = 0xE0000000u;

struct ErrnoStatus {
  int error;
  NtStatus status;
};

constexpr ErrnoStatus kErrnoTable[] = {
    {EACCES, ntstatus::kAccessDenied},
    {ENOENT, ntstatus::kObjectNameNotFound},
    {EEXIST, ntstatus::kObjectNameCollision},
    {ENOSPC, ntstatus::kDiskFull},
    {EINVAL, ntstatus::kInvalidParameter},
    {ENOMEM, ntstatus::kInsufficientResources},
    {EXDEV, ntstatus::kNotSameDevice},
    {ENAMETOOLONG, ntstatus::kNameTooLong},
    {EIO, ntstatus::kIoDeviceError},
    {EBUSY, ntstatus::kSharingViolation},
};

}  // namespace

NtStatus NtStatusFromErrno(int error) {
  // EPERM shares the EACCES row, so it comes back from ErrnoFromNtStatus as EACCES, not EPERM.
  if (error == EPERM) error = EACCES;
  for (const auto& row : kErrnoTable) {
    if (row.error == error) return row.status;
  }
  // Example: ENXIO (6) travels as 0xE0000006, and ErrnoFromNtStatus masks it back to 6.
  return kErrnoStatusBase | static_cast<NtStatus>(error);
}

int ErrnoFromNtStatus(NtStatus status) {
  // Any success status, not only zero, answers errno 0.
  if (NtSuccess(status)) return 0;
  if ((status & 0xF0000000u) == kErrnoStatusBase) return static_cast<int>(status & 0x0FFFFFFFu);
  // A missing folder on the way also means ENOENT, though the table's ENOENT row holds only the
  // name-not-found status.
  if (status == ntstatus::kObjectPathNotFound) return ENOENT;
  for (const auto& row : kErrnoTable) {
    if (row.status == status) return row.error;
  }
  // A status neither packed nor in the table becomes EIO.
  return EIO;
}

}  // namespace filter

}  // namespace zov::platform

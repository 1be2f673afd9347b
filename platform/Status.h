// Status and Result: the error values of the whole system.
//
// A Status is either success (code 0) or a failure that carries a code and a
// message for the "***Error: " log line. Result<T> is a value or a failed
// Status. Both are plain values: copy them, return them, compare their codes.
//
// Which codes a Status carries depends on who made it:
//  - Everything outside the catalogue carries a Win32 status code (2 file not
//    found, 3 path not found, 5 access denied, 183 already exists, 1168 not
//    found, 4312 no such volume, ...; see win32:: below). platform/Errors.h
//    turns a Linux errno into one.
//  - The catalogue operations (BinStore/CatalogueDatabase.h and the CBinList
//    calls that open a catalogue) and the settings stores carry an SQLite
//    result code instead (5 SQLITE_BUSY, 14 SQLITE_CANTOPEN, ...) or 1000 for
//    the catalogue layer's own checks; their message starts with the
//    symbolic name ("SQLITE_BUSY[5]: ...").
// The two sets overlap (SQLite 5 is "busy", Win32 5 is "access denied"), so a
// Status knows which set its code is of (kind()), and each way of reading the
// code says which it gives:
//  - code(): the Win32 code that answers a caller. An SQLite failure gives
//    the Win32 code of what it means (Win32MeaningOfSqlite), never its own
//    number.
//  - sqliteCode(): an SQLite failure's own result code.
//  - Is() matches only a Win32 code, IsSqlite() only an SQLite one.
//  - LogCode(): the number as it stands, of either kind, for the "0x%08x" of
//    a log line and a last-error field; never compared, never answered.
//
// Both are [[nodiscard]]: a result is handled, or cast to void with a
// comment that says why it may be ignored.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <variant>

namespace zov {

// Win32 status codes that the system's callers branch on.
namespace win32 {
inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kFileNotFound = 2;
inline constexpr uint32_t kPathNotFound = 3;
inline constexpr uint32_t kAccessDenied = 5;
inline constexpr uint32_t kInvalidHandle = 6;
inline constexpr uint32_t kNotEnoughMemory = 8;
inline constexpr uint32_t kOutOfMemory = 14;
inline constexpr uint32_t kInvalidData = 13;
inline constexpr uint32_t kNotSameDevice = 17;
inline constexpr uint32_t kNoMoreFiles = 18;
inline constexpr uint32_t kWriteProtect = 19;
inline constexpr uint32_t kWriteFault = 29;
inline constexpr uint32_t kSharingViolation = 32;
inline constexpr uint32_t kHandleEof = 38;
inline constexpr uint32_t kNotSupported = 50;
inline constexpr uint32_t kFileExists = 80;
inline constexpr uint32_t kInvalidParameter = 87;
inline constexpr uint32_t kBrokenPipe = 109;
inline constexpr uint32_t kDiskFull = 112;
inline constexpr uint32_t kInsufficientBuffer = 122;
inline constexpr uint32_t kInvalidName = 123;
inline constexpr uint32_t kDirNotEmpty = 145;
inline constexpr uint32_t kAlreadyExists = 183;
inline constexpr uint32_t kFilenameExcedRange = 206;
inline constexpr uint32_t kBadArguments = 160;
inline constexpr uint32_t kMoreData = 234;
inline constexpr uint32_t kDirectory = 267;  // not a folder where one is needed
inline constexpr uint32_t kNoMoreItems = 259;
inline constexpr uint32_t kIoDevice = 1117;
inline constexpr uint32_t kServiceAlreadyRunning = 1056;
inline constexpr uint32_t kNotFound = 1168;
inline constexpr uint32_t kConnectionRefused = 1225;
inline constexpr uint32_t kTimeout = 1460;
inline constexpr uint32_t kServiceRequestTimeout = 1053;
inline constexpr uint32_t kNoSuchPrivilege = 1313;
inline constexpr uint32_t kRpcServerUnavailable = 1722;
inline constexpr uint32_t kRpcCallFailed = 1726;
inline constexpr uint32_t kRpcBadStubData = 1783;
inline constexpr uint32_t kCantResolveFilename = 1921;
inline constexpr uint32_t kObjectNotFound = 4312;
}  // namespace win32

// Which set of codes a Status carries.
enum class StatusKind { kWin32, kSqlite };

// The Win32 code a caller is answered for an SQLite result code: a full disk
// (SQLITE_FULL, 13, with the extended codes in its low byte) is kDiskFull;
// every other failure of a catalogue or a settings store is kIoDevice.
constexpr uint32_t Win32MeaningOfSqlite(uint32_t sqliteCode) {
  constexpr uint32_t kSqliteFull = 13;
  return (sqliteCode & 0xff) == kSqliteFull ? win32::kDiskFull : win32::kIoDevice;
}

class [[nodiscard]] Status {
 public:
  // Success.
  Status() = default;

  static Status Ok() { return Status(); }
  // A failure with a Win32 code.
  static Status Error(uint32_t code, std::string message) {
    return Status(code, StatusKind::kWin32, std::move(message));
  }
  // A failure with an SQLite result code (or the catalogue layer's own 1000).
  static Status SqliteError(int code, std::string message) {
    return Status(static_cast<uint32_t>(code), StatusKind::kSqlite, std::move(message));
  }

  bool ok() const { return code_ == win32::kSuccess; }
  explicit operator bool() const { return ok(); }
  // The Win32 code: 0 for success, a Win32 failure's own code, and the
  // Win32 meaning of an SQLite failure.
  uint32_t code() const { return kind_ == StatusKind::kSqlite ? Win32MeaningOfSqlite(code_) : code_; }
  // An SQLite failure's own result code; 0 for a status of the other kind.
  int sqliteCode() const { return kind_ == StatusKind::kSqlite ? static_cast<int>(code_) : 0; }
  // The code as it stands, of either kind: for log lines and last-error
  // fields only.
  uint32_t LogCode() const { return code_; }
  StatusKind kind() const { return kind_; }
  const std::string& message() const { return message_; }

  // True for a failure with this Win32 code; never for an SQLite code of the
  // same number.
  bool Is(uint32_t win32Code) const { return kind_ == StatusKind::kWin32 && code_ == win32Code; }
  // True for a failure with this SQLite result code.
  bool IsSqlite(int sqliteCode) const {
    return kind_ == StatusKind::kSqlite && code_ == static_cast<uint32_t>(sqliteCode);
  }

  // "0x00000005 <message>", the form the "***Error: " log lines quote.
  std::string ToString() const {
    char code_text[16];
    std::snprintf(code_text, sizeof code_text, "0x%08x", code_);
    return message_.empty() ? std::string(code_text)
                            : std::string(code_text) + " " + message_;
  }

 private:
  Status(uint32_t code, StatusKind kind, std::string message)
      : code_(code), kind_(kind), message_(std::move(message)) {}

  uint32_t code_ = win32::kSuccess;
  StatusKind kind_ = StatusKind::kWin32;
  std::string message_;
};

// A value of T, or the Status that explains why there is none.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Status failure) : state_(std::move(failure)) {}  // NOLINT

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }

  // The failure; success when the result holds a value.
  Status status() const {
    return ok() ? Status::Ok() : std::get<Status>(state_);
  }

  // Precondition: ok().
  T& value() & { return std::get<T>(state_); }
  const T& value() const& { return std::get<T>(state_); }
  T&& value() && { return std::get<T>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, Status> state_;
};

}  // namespace zov

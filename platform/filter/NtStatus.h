// NtStatus: the kernel-style status values the filter host's calls return
// (0 success, 0xC... failures), and their codes. The errno tables that turn a
// Linux error into one and back are in platform/Errors.h.
#pragma once

#include <cstdint>

namespace zov::platform::filter {

// Kernel-style status values of the filter's own calls; 0 is success. A
// status is a value of its own, so that the compiler flags a call whose
// status is dropped; it reads as its number wherever one is needed.
class [[nodiscard]] NtStatus {
 public:
  constexpr NtStatus() = default;
  constexpr NtStatus(uint32_t value) : value_(value) {}  // NOLINT: the codes below are plain numbers
  constexpr operator uint32_t() const { return value_; }  // NOLINT
  constexpr uint32_t value() const { return value_; }

 private:
  uint32_t value_ = 0;
};
namespace ntstatus {
inline constexpr NtStatus kSuccess = 0x00000000;
inline constexpr NtStatus kUnsuccessful = 0xC0000001;
inline constexpr NtStatus kInvalidParameter = 0xC000000D;
inline constexpr NtStatus kAccessDenied = 0xC0000022;
inline constexpr NtStatus kObjectNameNotFound = 0xC0000034;
inline constexpr NtStatus kObjectNameCollision = 0xC0000035;
inline constexpr NtStatus kObjectPathNotFound = 0xC000003A;
inline constexpr NtStatus kSharingViolation = 0xC0000043;
inline constexpr NtStatus kDiskFull = 0xC000007F;
inline constexpr NtStatus kInsufficientResources = 0xC000009A;
inline constexpr NtStatus kNotSameDevice = 0xC00000D4;
inline constexpr NtStatus kNameTooLong = 0xC0000106;
inline constexpr NtStatus kIoDeviceError = 0xC0000185;
inline constexpr NtStatus kConnectionCountLimit = 0xC0000246;
inline constexpr NtStatus kEndOfFile = 0xC0000011;
}  // namespace ntstatus

inline bool NtSuccess(NtStatus status) { return status < 0x80000000u; }

}  // namespace zov::platform::filter

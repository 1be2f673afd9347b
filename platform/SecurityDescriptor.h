// SecurityDescriptor: who owns an object and who may do what with it, in the
// Windows form that the system stores and exchanges (SDDL text in the
// catalogue, the self-relative binary form in ObjectInfo records):
//
//  - SDDL text <-> SecurityDescriptor <-> self-relative bytes;
//  - AccessCheck: may a caller have the rights it asks for (the Windows
//    rules: generic mapping, ACEs in order so that a deny met first wins, no
//    DACL grants everything and an empty DACL nothing, owner rights).
//
// The bridges to Linux file permissions (a file's descriptor from its mode
// and ACL, an access list onto a new folder) are in PosixSecurity.h; nothing
// here touches a file.
//
// Everything here is a plain value or a function of its arguments and may be
// called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Status.h"
#include "platform/Identity.h"

namespace zov::platform {

// Access rights of files and folders (the Windows bit values).
namespace rights {
inline constexpr uint32_t kReadData = 0x1;         // list a folder
inline constexpr uint32_t kWriteData = 0x2;        // add a file
inline constexpr uint32_t kAppendData = 0x4;       // add a sub-folder
inline constexpr uint32_t kReadEa = 0x8;
inline constexpr uint32_t kWriteEa = 0x10;
inline constexpr uint32_t kExecute = 0x20;         // traverse a folder
inline constexpr uint32_t kDeleteChild = 0x40;
inline constexpr uint32_t kReadAttributes = 0x80;
inline constexpr uint32_t kWriteAttributes = 0x100;
inline constexpr uint32_t kDelete = 0x10000;
inline constexpr uint32_t kReadControl = 0x20000;
inline constexpr uint32_t kWriteDac = 0x40000;
inline constexpr uint32_t kWriteOwner = 0x80000;
inline constexpr uint32_t kSynchronize = 0x100000;
inline constexpr uint32_t kGenericAll = 0x10000000;
inline constexpr uint32_t kGenericExecute = 0x20000000;
inline constexpr uint32_t kGenericWrite = 0x40000000;
inline constexpr uint32_t kGenericRead = 0x80000000;

inline constexpr uint32_t kFileGenericRead = 0x120089;
inline constexpr uint32_t kFileGenericWrite = 0x120116;
inline constexpr uint32_t kFileGenericExecute = 0x1200A0;
inline constexpr uint32_t kFileAllAccess = 0x1F01FF;
}  // namespace rights

// How the four generic rights map to specific rights.
struct GenericMapping {
  uint32_t read;
  uint32_t write;
  uint32_t execute;
  uint32_t all;
};

// The mapping of file rights.
inline constexpr GenericMapping kFileGenericMapping{
    rights::kFileGenericRead, rights::kFileGenericWrite,
    rights::kFileGenericExecute, rights::kFileAllAccess};

// `mask` with its generic bits replaced by the rights they map to.
uint32_t MapGenericRights(uint32_t mask, const GenericMapping& mapping);

enum class AceType : uint8_t { kAllowed = 0, kDenied = 1 };

// ACE flags (SDDL letters in comments).
namespace ace_flags {
inline constexpr uint8_t kObjectInherit = 0x1;       // OI
inline constexpr uint8_t kContainerInherit = 0x2;    // CI
inline constexpr uint8_t kNoPropagateInherit = 0x4;  // NP
inline constexpr uint8_t kInheritOnly = 0x8;         // IO
inline constexpr uint8_t kInherited = 0x10;          // ID
// Every flag the text form can say; the binary reader refuses any other bit,
// so both forms of one descriptor always carry the same flags.
inline constexpr uint8_t kAll = 0x1F;
}  // namespace ace_flags

// One access control entry.
struct Ace {
  AceType type = AceType::kAllowed;
  uint8_t flags = 0;
  uint32_t mask = 0;
  std::string sid;  // canonical SID text ("S-1-22-1-1000", "S-1-5-18")

  bool operator==(const Ace&) const = default;
};

// DACL control flags (SDDL letters in comments; values as in the binary
// descriptor's control word).
namespace dacl_flags {
inline constexpr uint16_t kAutoInheritRequired = 0x100;  // AR
inline constexpr uint16_t kAutoInherited = 0x400;        // AI
inline constexpr uint16_t kProtected = 0x1000;           // P
}  // namespace dacl_flags

// A discretionary access list. `isNull` is the "NO_ACCESS_CONTROL" list,
// which, like a missing list, grants everything.
struct Dacl {
  uint16_t flags = 0;
  bool isNull = false;
  std::vector<Ace> aces;

  bool operator==(const Dacl&) const = default;
};

// Owner, group and DACL of an object (no SACL: the system never uses one).
struct SecurityDescriptor {
  std::string owner;         // canonical SID text, empty when none
  std::string group;         // canonical SID text, empty when none
  std::optional<Dacl> dacl;  // nullopt: no DACL, everyone has full access

  bool operator==(const SecurityDescriptor&) const = default;

  // Parses SDDL text ("O:..G:..D:P(A;OICI;FA;;;SY)..."): SIDs as text or as
  // the two-letter aliases (SY, BA, BU, WD, AU, CO, CG, OW, ...), rights as
  // hex or decimal numbers or the letter codes (FA, FR, FW, FX, GA, GR, GW,
  // GX, RC, SD, WD, WO, ...), ACE types A and D. Fails with 1336 (invalid
  // ACL) for any text that is not well formed or uses what is not supported
  // (SACL, object or conditional ACEs, domain-relative aliases).
  static Result<SecurityDescriptor> FromSddl(std::string_view sddl);

  // The SDDL text: owner, group, DACL, in that order; well-known SIDs as
  // aliases; rights as letter codes where one code names the whole mask,
  // else as "0x..." hex. FromSddl(ToSddl()) gives this descriptor back.
  std::string ToSddl() const;

  // Parses a self-relative binary descriptor (revision 1, ACL revision 2 or
  // 4, allowed and denied ACEs with the flags of ace_flags::kAll). Every
  // offset and length is checked against `bytes`; anything out of bounds or
  // unsupported fails with 1338 (invalid security descriptor).
  static Result<SecurityDescriptor> FromSelfRelative(std::string_view bytes);

  // The self-relative binary form (control SE_SELF_RELATIVE, plus
  // SE_DACL_PRESENT and the DACL flags when there is a DACL).
  std::string ToSelfRelative() const;
};

// Win32 codes of descriptor failures.
inline constexpr uint32_t kErrorInvalidAcl = 1336;
inline constexpr uint32_t kErrorInvalidSecurityDescr = 1338;

// The Windows access check: true when `caller` is granted every right of
// `desired` (generic bits mapped through `mapping`). No DACL, or a null one,
// grants everything; an empty DACL grants nothing. Inherit-only ACEs are
// skipped; the others are taken in order, and a right denied before it was
// granted stays denied. The owner is granted READ_CONTROL and WRITE_DAC
// unless an OWNER RIGHTS ACE is present. Root's SIDs count for a privileged
// caller; the check itself grants no bypass to anyone.
bool AccessCheck(const SecurityDescriptor& descriptor,
                 const CallerIdentity& caller, uint32_t desired,
                 const GenericMapping& mapping = kFileGenericMapping);

}  // namespace zov::platform

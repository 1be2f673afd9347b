/*
 * Converts security descriptors between SDDL text and the self-relative binary layout, and runs
 * the access check over them. SddlReader walks the text with one cursor, and FromSddl dispatches
 * on the "O:", "G:" and "D:" section tags. BinaryReader reads little-endian fields,
 * bounds-checking each offset and length against the whole buffer before use. ToSddl and
 * ToSelfRelative write the same owner, group and DACL back out, and the alias, rights and flag
 * tables are shared by both text directions. AccessCheck works only on the parsed value: it maps
 * generic bits first, then walks the ACEs in order.
 */
#include "platform/SecurityDescriptor.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <map>
#include <memory>
#include <type_traits>

#include "platform/Errors.h"

namespace zov::platform {
namespace {

// ---------------------------------------------------------------------------
// SDDL vocabulary

struct Alias {
  // Two-letter alias as it appears in SDDL; the sid field holds the canonical text it stands for.
  std::string_view code;
  std::string_view sid;
};

// Two-letter SID aliases. Domain-relative ones (LA, DA, ...) need a domain
// and are not supported.
constexpr std::array<Alias, 16> kSidAliases{{
    {"SY", "S-1-5-18"},     {"BA", "S-1-5-32-544"}, {"BU", "S-1-5-32-545"},
    {"BG", "S-1-5-32-546"}, {"WD", "S-1-1-0"},      {"AU", "S-1-5-11"},
    {"CO", "S-1-3-0"},      {"CG", "S-1-3-1"},      {"OW", "S-1-3-4"},
    {"LS", "S-1-5-19"},     {"NS", "S-1-5-20"},     {"AN", "S-1-5-7"},
    {"IU", "S-1-5-4"},      {"NU", "S-1-5-2"},      {"SU", "S-1-5-6"},
    {"PS", "S-1-5-10"},
}};

// One letter code of rights; a code is always two characters long, which Rights() relies on when
// it strips them.
struct RightCode {
  std::string_view code;
  uint32_t mask;
  bool formatted;  // used when formatting a mask that equals it
};

// Letter codes of rights. The directory-service and registry codes are read
// but never written: for files their bits read better as a number.
constexpr std::array<RightCode, 24> kRightCodes{{
    {"FA", rights::kFileAllAccess, true},
    {"FR", rights::kFileGenericRead, true},
    {"FW", rights::kFileGenericWrite, true},
    {"FX", rights::kFileGenericExecute, true},
    {"GA", rights::kGenericAll, true},
    {"GR", rights::kGenericRead, true},
    {"GW", rights::kGenericWrite, true},
    {"GX", rights::kGenericExecute, true},
    {"RC", rights::kReadControl, true},
    {"SD", rights::kDelete, true},
    {"WD", rights::kWriteDac, true},
    {"WO", rights::kWriteOwner, true},
    {"CC", 0x1, false},
    {"DC", 0x2, false},
    {"LC", 0x4, false},
    {"SW", 0x8, false},
    {"RP", 0x10, false},
    {"WP", 0x20, false},
    {"DT", 0x40, false},
    {"LO", 0x80, false},
    {"CR", 0x100, false},
    {"KA", 0xF003F, false},
    {"KR", 0x20019, false},
    {"KW", 0x20006, false},
}};

// Two-letter SDDL code of one ACE flag bit.
struct FlagCode {
  std::string_view code;
  uint8_t flag;
};

// ToSddl writes set flags in this table's order, so flags 0x3 come out as "OICI".
constexpr std::array<FlagCode, 5> kAceFlagCodes{{
    {"OI", ace_flags::kObjectInherit},
    {"CI", ace_flags::kContainerInherit},
    {"NP", ace_flags::kNoPropagateInherit},
    {"IO", ace_flags::kInheritOnly},
    {"ID", ace_flags::kInherited},
}};

// Marks a DACL that is present but null; it may stand among the DACL flags but forbids any ACE
// after it.
constexpr std::string_view kNoAccessControl = "NO_ACCESS_CONTROL";

// ---------------------------------------------------------------------------
// SDDL parser: a cursor over the text; every step fails on anything that is
// not exactly the grammar.

class SddlReader {
 public:
  // Holds a view, not a copy, so the text must outlive the reader; the cursor starts at the
  // beginning.
  explicit SddlReader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ >= text_.size(); }
  // Returns '\0' past the end, so loops that wait for ';' or '(' stop instead of reading out of
  // range.
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  // Advances only on a full match; on a miss the cursor stays put, so callers can try the next
  // alternative.
  bool Take(std::string_view token) {
    if (text_.substr(pos_).starts_with(token)) {
      pos_ += token.size();
      return true;
    }
    return false;
  }
  // True at the start of a section ("O:", "G:", "D:", "S:").
  bool AtSection() const {
    // Needs a following ':' so a DACL flag such as "P" is not mistaken for a section; "D:G:BA"
    // ends the DACL flags at "G:" and gives an empty DACL.
    return pos_ + 1 < text_.size() && text_[pos_ + 1] == ':' &&
           std::string_view("OGDS").find(text_[pos_]) != std::string_view::npos;
  }

  // A SID: "S-1-..." in decimal, or a two-letter alias.
  std::optional<std::string> Sid() {
    // The "S-" form takes every following digit and dash; CanonicalSid decides whether that run is
    // a SID, and on failure the cursor does not move.
    if (Peek() == 'S' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '-') {
      size_t end = pos_ + 2;
      while (end < text_.size() &&
             (std::isdigit(static_cast<unsigned char>(text_[end])) || text_[end] == '-'))
        ++end;
      std::optional<std::string> sid = CanonicalSid(text_.substr(pos_, end - pos_));
      if (sid) pos_ = end;
      return sid;
    }
    // Aliases are tried only when the text does not start with "S-", so a rejected numeric SID is
    // not retried as an alias.
    for (const Alias& alias : kSidAliases) {
      if (Take(alias.code)) return std::string(alias.sid);
    }
    return std::nullopt;
  }

  // Rights up to the next ';': a number (hex "0x..", or decimal) or letter codes.
  std::optional<uint32_t> Rights() {
    // The field ends at the next ';', and the cursor is left on that ';' for ParseAce to take; a
    // missing ';' fails the ACE.
    const size_t end = text_.find(';', pos_);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view field = text_.substr(pos_, end - pos_);
    pos_ = end;
    uint32_t mask = 0;
    // An empty rights field is a valid zero mask.
    if (field.empty()) return mask;
    if (std::isdigit(static_cast<unsigned char>(field[0]))) {
      int base = 10;
      // "0x" alone is not taken as hex; it parses as decimal "0" with text left over and is
      // rejected.
      if (field.size() > 2 && field[0] == '0' && (field[1] == 'x' || field[1] == 'X')) {
        field.remove_prefix(2);
        base = 16;
      }
      auto [last, error] =
          std::from_chars(field.data(), field.data() + field.size(), mask, base);
      // Trailing characters, overflow past 32 bits and a bare "0x" all fail here rather than being
      // truncated.
      if (error != std::errc() || last != field.data() + field.size())
        return std::nullopt;
      return mask;
    }
    // Letter codes are ORed together two characters at a time, so "FRFW" gives 0x120089 | 0x120116
    // = 0x12019F.
    while (!field.empty()) {
      const RightCode* found = nullptr;
      for (const RightCode& code : kRightCodes) {
        if (field.starts_with(code.code)) found = &code;
      }
      if (!found) return std::nullopt;
      mask |= found->mask;
      field.remove_prefix(2);
    }
    return mask;
  }

  std::optional<uint8_t> AceFlags() {
    uint8_t flags = 0;
    // Stops only at ';'; at the end of the text Peek gives '\0', which matches no code, so the ACE
    // fails.
    while (Peek() != ';') {
      const FlagCode* found = nullptr;
      for (const FlagCode& code : kAceFlagCodes) {
        if (text_.substr(pos_).starts_with(code.code)) found = &code;
      }
      if (!found) return std::nullopt;
      flags |= found->flag;
      pos_ += 2;
    }
    return flags;
  }

  // "(type;flags;rights;;;sid)"
  std::optional<Ace> ParseAce() {
    // Only allowed and denied ACEs are accepted; the object-GUID fields must be empty, so the text
    // must read "rights;;;sid".
    Ace ace;
    if (!Take("(")) return std::nullopt;
    if (Take("A;")) ace.type = AceType::kAllowed;
    else if (Take("D;")) ace.type = AceType::kDenied;
    else return std::nullopt;
    std::optional<uint8_t> flags = AceFlags();
    if (!flags || !Take(";")) return std::nullopt;
    ace.flags = *flags;
    std::optional<uint32_t> mask = Rights();
    if (!mask || !Take(";")) return std::nullopt;
    ace.mask = *mask;
    // Object and inherited-object GUIDs: only object ACEs carry them.
    if (!Take(";;")) return std::nullopt;
    std::optional<std::string> sid = Sid();
    if (!sid || !Take(")")) return std::nullopt;
    ace.sid = std::move(*sid);
    return ace;
  }

  std::optional<Dacl> ParseDacl() {
    Dacl dacl;
    // Reads DACL flags in any order and repetition until the first ACE, the next section tag or
    // the end of the text.
    while (!AtEnd() && Peek() != '(' && !AtSection()) {
      if (Take(kNoAccessControl)) dacl.isNull = true;
      else if (Take("AR")) dacl.flags |= dacl_flags::kAutoInheritRequired;
      else if (Take("AI")) dacl.flags |= dacl_flags::kAutoInherited;
      else if (Take("P")) dacl.flags |= dacl_flags::kProtected;
      else return std::nullopt;
    }
    while (Peek() == '(') {
      std::optional<Ace> ace = ParseAce();
      if (!ace) return std::nullopt;
      dacl.aces.push_back(std::move(*ace));
    }
    // A NO_ACCESS_CONTROL list with entries is rejected, so a null DACL never carries ACEs.
    if (dacl.isNull && !dacl.aces.empty()) return std::nullopt;
    return dacl;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Unknown SIDs stay in numeric form; known ones become their alias, e.g. "S-1-5-18" becomes "SY".
std::string SidToSddl(std::string_view sid) {
  for (const Alias& alias : kSidAliases) {
    if (alias.sid == sid) return std::string(alias.code);
  }
  return std::string(sid);
}

// Only the codes marked formatted are written, and only on an exact match; 0x12019F matches none
// and is written as "0x12019f", which parses back to the same mask.
std::string RightsToSddl(uint32_t mask) {
  for (const RightCode& code : kRightCodes) {
    if (code.formatted && code.mask == mask) return std::string(code.code);
  }
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", mask);
  return text;
}

// ---------------------------------------------------------------------------
// Self-relative binary form (little-endian, as Windows lays it out)

constexpr uint16_t kSeDaclPresent = 0x4;
// Control bits of the header word: the DACL-present bit, plus the self-relative bit that every
// descriptor written here carries.
constexpr uint16_t kSeSelfRelative = 0x8000;
// The DACL flags share the control word with the SE bits; this mask keeps only the three that have
// SDDL letters.
constexpr uint16_t kDaclControlFlags = dacl_flags::kAutoInheritRequired |
                                       dacl_flags::kAutoInherited |
                                       dacl_flags::kProtected;
// The header is revision, a zero byte, the control word, then the owner, group, SACL and DACL
// offsets at bytes 4, 8, 12 and 16.
constexpr size_t kHeaderSize = 20;
constexpr size_t kAclHeaderSize = 8;
constexpr size_t kAceHeaderSize = 4;

// Little-endian: low byte first.
void PutU16(std::string& out, uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

void PutU32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// Patches a little-endian value into an already-sized buffer; used to fill header offsets once a
// part's position is known.
void SetU32(std::string& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A SID text in binary: revision, count, 48-bit big-endian authority,
// little-endian sub-authorities. A text that is no SID (descriptors built by
// hand) becomes the null SID "S-1-0-0", which names no one.
std::string SidToBinary(std::string_view sid) {
  // "S-1-5-18" gives parts {1, 5, 18}: sub-authority count 1, authority 5 in six big-endian bytes,
  // then 18 as four little-endian bytes, 12 bytes in all.
  const std::string canonical = CanonicalSid(sid).value_or("S-1-0-0");
  std::vector<uint64_t> parts;
  std::string_view rest = std::string_view(canonical).substr(2);  // past "S-"
  while (!rest.empty()) {
    const size_t dash = rest.find('-');
    std::string_view part = rest.substr(0, dash);
    uint64_t value = 0;
    // CanonicalSid has already been applied, and its result is treated as digit runs separated by
    // dashes, so the parse result is not checked here.
    std::from_chars(part.data(), part.data() + part.size(), value);
    parts.push_back(value);
    rest = dash == std::string_view::npos ? std::string_view() : rest.substr(dash + 1);
  }
  std::string out;
  out += static_cast<char>(1);
  // The first two parts are the revision and the authority; the rest are sub-authorities.
  out += static_cast<char>(parts.size() - 2);
  for (int shift = 40; shift >= 0; shift -= 8)
    out += static_cast<char>((parts[1] >> shift) & 0xFF);
  for (size_t i = 2; i < parts.size(); ++i) PutU32(out, static_cast<uint32_t>(parts[i]));
  return out;
}

class BinaryReader {
 public:
  explicit BinaryReader(std::string_view bytes) : bytes_(bytes) {}

  bool Has(size_t offset, size_t length) const {
    // Compares via subtraction so that offset + length cannot overflow.
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  uint8_t U8(size_t at) const { return static_cast<uint8_t>(bytes_[at]); }
  // Callers must check Has() first; U8 indexes without bounds checks.
  uint16_t U16(size_t at) const { return U8(at) | (U8(at + 1) << 8); }
  uint32_t U32(size_t at) const {
    return U8(at) | (U8(at + 1) << 8) | (U8(at + 2) << 16) |
           (static_cast<uint32_t>(U8(at + 3)) << 24);
  }

  // The SID at `offset`, not reaching past `limit`.
  std::optional<std::string> Sid(size_t offset, size_t limit) const {
    // The fixed 8-byte part must fit both in the buffer and before `limit` before the count byte
    // is trusted.
    if (!Has(offset, 8) || offset + 8 > limit) return std::nullopt;
    const uint8_t count = U8(offset + 1);
    const size_t size = 8 + 4 * static_cast<size_t>(count);
    // Revision must be 1 and at most 15 sub-authorities are read; the full size, 8 + 4 per
    // sub-authority, is checked again against both bounds.
    if (U8(offset) != 1 || count > 15 || !Has(offset, size) || offset + size > limit)
      return std::nullopt;
    uint64_t authority = 0;
    // The six authority bytes are big-endian, unlike every other field.
    for (size_t i = 0; i < 6; ++i) authority = (authority << 8) | U8(offset + 2 + i);
    std::string text = "S-1-" + std::to_string(authority);
    for (size_t i = 0; i < count; ++i) text += "-" + std::to_string(U32(offset + 8 + 4 * i));
    return text;
  }

 private:
  std::string_view bytes_;
};

}  // namespace

// Strips the four generic bits and ORs in their mappings; e.g. with the file mapping, GENERIC_READ
// | DELETE gives 0x120089 | 0x10000 = 0x130089.
uint32_t MapGenericRights(uint32_t mask, const GenericMapping& mapping) {
  uint32_t mapped = mask & ~(rights::kGenericRead | rights::kGenericWrite |
                             rights::kGenericExecute | rights::kGenericAll);
  if (mask & rights::kGenericRead) mapped |= mapping.read;
  if (mask & rights::kGenericWrite) mapped |= mapping.write;
  if (mask & rights::kGenericExecute) mapped |= mapping.execute;
  if (mask & rights::kGenericAll) mapped |= mapping.all;
  return mapped;
}

Result<SecurityDescriptor> SecurityDescriptor::FromSddl(std::string_view sddl) {
  // Every failure reports the whole input text with code 1336.
  auto malformed = [&] {
    return Status::Error(kErrorInvalidAcl,
                         "malformed security descriptor text: " + std::string(sddl));
  };
  SecurityDescriptor descriptor;
  SddlReader reader(sddl);
  // Sections may come in any order, but each at most once; text with no sections gives a
  // descriptor with no owner, group or DACL.
  bool seenOwner = false, seenGroup = false;
  while (!reader.AtEnd()) {
    if (reader.Take("O:")) {
      std::optional<std::string> sid = reader.Sid();
      if (seenOwner || !sid) return malformed();
      descriptor.owner = std::move(*sid);
      seenOwner = true;
    } else if (reader.Take("G:")) {
      std::optional<std::string> sid = reader.Sid();
      if (seenGroup || !sid) return malformed();
      descriptor.group = std::move(*sid);
      seenGroup = true;
    } else if (reader.Take("D:")) {
      std::optional<Dacl> dacl = reader.ParseDacl();
      if (descriptor.dacl || !dacl) return malformed();
      descriptor.dacl = std::move(*dacl);
    } else {
      // Any tag but O, G or D, including "S:" and stray characters, rejects the whole text.
      return malformed();  // a SACL, or anything else
    }
  }
  return descriptor;
}

// DACL flags are always written as P, AR, AI, before NO_ACCESS_CONTROL; FromSddl accepts them in
// any order, so the round trip holds.
std::string SecurityDescriptor::ToSddl() const {
  std::string text;
  if (!owner.empty()) text += "O:" + SidToSddl(owner);
  if (!group.empty()) text += "G:" + SidToSddl(group);
  // Without a DACL no "D:" is written, which FromSddl reads back as no DACL.
  if (!dacl) return text;
  text += "D:";
  if (dacl->flags & dacl_flags::kProtected) text += "P";
  if (dacl->flags & dacl_flags::kAutoInheritRequired) text += "AR";
  if (dacl->flags & dacl_flags::kAutoInherited) text += "AI";
  if (dacl->isNull) text += kNoAccessControl;
  for (const Ace& ace : dacl->aces) {
    text += ace.type == AceType::kAllowed ? "(A;" : "(D;";
    for (const FlagCode& code : kAceFlagCodes) {
      if (ace.flags & code.flag) text += code.code;
    }
    text += ";" + RightsToSddl(ace.mask) + ";;;" + SidToSddl(ace.sid) + ")";
  }
  return text;
}

Result<SecurityDescriptor> SecurityDescriptor::FromSelfRelative(std::string_view bytes) {
  // Every failure here carries code 1338 and a short reason.
  auto invalid = [](const char* why) {
    return Status::Error(kErrorInvalidSecurityDescr,
                         std::string("invalid security descriptor: ") + why);
  };
  BinaryReader in(bytes);
  if (!in.Has(0, kHeaderSize)) return invalid("shorter than its header");
  const uint16_t control = in.U16(2);
  if (in.U8(0) != 1) return invalid("unknown revision");
  // Only the self-relative layout is read; its offsets are relative to the start of `bytes`.
  if (!(control & kSeSelfRelative)) return invalid("not self-relative");

  SecurityDescriptor descriptor;
  const uint32_t ownerOffset = in.U32(4);
  const uint32_t groupOffset = in.U32(8);
  const uint32_t daclOffset = in.U32(16);
  // An offset of zero means the owner or group is absent and leaves the string empty.
  if (ownerOffset) {
    std::optional<std::string> sid = in.Sid(ownerOffset, bytes.size());
    if (!sid) return invalid("bad owner");
    descriptor.owner = std::move(*sid);
  }
  if (groupOffset) {
    std::optional<std::string> sid = in.Sid(groupOffset, bytes.size());
    if (!sid) return invalid("bad group");
    descriptor.group = std::move(*sid);
  }
  // The DACL offset is ignored when the present bit is clear, giving no DACL.
  if (!(control & kSeDaclPresent)) return descriptor;

  Dacl dacl;
  dacl.flags = control & kDaclControlFlags;
  // A present DACL at offset zero is the null list, the same value FromSddl builds for
  // NO_ACCESS_CONTROL.
  if (daclOffset == 0) {  // present but null: no access control
    dacl.isNull = true;
    descriptor.dacl = std::move(dacl);
    return descriptor;
  }
  if (!in.Has(daclOffset, kAclHeaderSize)) return invalid("DACL out of bounds");
  const uint8_t aclRevision = in.U8(daclOffset);
  const size_t aclSize = in.U16(daclOffset + 2);
  const size_t aceCount = in.U16(daclOffset + 4);
  if (aclRevision != 2 && aclRevision != 4) return invalid("unknown ACL revision");
  // The ACL's own size must cover its header and lie inside the buffer; every ACE is then bounded
  // by aclEnd, not by the buffer.
  if (aclSize < kAclHeaderSize || !in.Has(daclOffset, aclSize)) return invalid("bad ACL size");
  const size_t aclEnd = daclOffset + aclSize;
  size_t at = daclOffset + kAclHeaderSize;
  for (size_t i = 0; i < aceCount; ++i) {
    // Header plus mask must fit before the type, size and mask are read.
    if (at + kAceHeaderSize + 4 > aclEnd) return invalid("ACE out of bounds");
    const uint8_t type = in.U8(at);
    const size_t aceSize = in.U16(at + 2);
    // At least 16 bytes (4 header, 4 mask, an 8-byte SID with no sub-authorities) and no reach
    // past the ACL end; this also guarantees the loop moves forward.
    if (aceSize < kAceHeaderSize + 4 + 8 || aceSize > aclEnd - at) return invalid("bad ACE size");
    if (type > 1) return invalid("unsupported ACE type");
    Ace ace;
    ace.type = type == 0 ? AceType::kAllowed : AceType::kDenied;
    ace.flags = in.U8(at + 1);
    // Bits outside kAll are refused so that ToSddl can express every flag read here.
    if (ace.flags & ~ace_flags::kAll) return invalid("ACE flags without a text form");
    ace.mask = in.U32(at + 4);
    // The SID may not run past this ACE's own size; bytes after the SID inside the ACE are skipped
    // by the advance below.
    std::optional<std::string> sid = in.Sid(at + 8, at + aceSize);
    if (!sid) return invalid("bad ACE SID");
    ace.sid = std::move(*sid);
    dacl.aces.push_back(std::move(ace));
    at += aceSize;
  }
  descriptor.dacl = std::move(dacl);
  return descriptor;
}

std::string SecurityDescriptor::ToSelfRelative() const {
  // Header starts zeroed, so an absent owner, group or DACL keeps offset 0 and the SACL offset is
  // always 0.
  std::string out(kHeaderSize, '\0');
  out[0] = 1;
  uint16_t control = kSeSelfRelative;
  // A null DACL still sets DACL-present but keeps offset 0, which FromSelfRelative reads back as
  // isNull.
  if (dacl) control |= kSeDaclPresent | (dacl->flags & kDaclControlFlags);
  out[2] = static_cast<char>(control & 0xFF);
  out[3] = static_cast<char>(control >> 8);
  if (!owner.empty()) {
    // Each part's offset is its position in the buffer at the time it is appended: owner, then
    // group, then ACL.
    SetU32(out, 4, static_cast<uint32_t>(out.size()));
    out += SidToBinary(owner);
  }
  if (!group.empty()) {
    SetU32(out, 8, static_cast<uint32_t>(out.size()));
    out += SidToBinary(group);
  }
  if (dacl && !dacl->isNull) {
    const size_t aclStart = out.size();
    SetU32(out, 16, static_cast<uint32_t>(aclStart));
    std::string acl;
    for (const Ace& ace : dacl->aces) {
      const std::string sid = SidToBinary(ace.sid);
      acl += static_cast<char>(ace.type == AceType::kAllowed ? 0 : 1);
      acl += static_cast<char>(ace.flags);
      // ACE size is header, mask and SID; for "S-1-5-18" that is 4 + 4 + 12 = 20 bytes.
      PutU16(acl, static_cast<uint16_t>(kAceHeaderSize + 4 + sid.size()));
      PutU32(acl, ace.mask);
      acl += sid;
    }
    out += static_cast<char>(2);  // ACL revision
    out += '\0';
    // ACL header: revision 2, a zero byte, total size, ACE count, two zero bytes; one 20-byte ACE
    // gives a size of 28.
    PutU16(out, static_cast<uint16_t>(kAclHeaderSize + acl.size()));
    PutU16(out, static_cast<uint16_t>(dacl->aces.size()));
    PutU16(out, 0);
    out += acl;
  }
  return out;
}

bool AccessCheck(const SecurityDescriptor& descriptor, const CallerIdentity& caller,
                 uint32_t desired, const GenericMapping& mapping) {
  // As on Windows, a descriptor without owner or group cannot be checked.
  if (descriptor.owner.empty() || descriptor.group.empty()) return false;
  // Generic bits in the request are mapped once up front, as are those of each ACE below, so both
  // sides compare in specific rights.
  desired = MapGenericRights(desired, mapping);
  // Reached only with owner and group set; a zero `desired` mask is granted from here on.
  if (!descriptor.dacl || descriptor.dacl->isNull) return true;

  const std::vector<Ace>& aces = descriptor.dacl->aces;
  const bool isOwner = caller.HoldsSid(descriptor.owner);
  // Inherit-only ACEs neither grant nor deny and do not count as an OWNER RIGHTS entry.
  auto effective = [](const Ace& ace) { return !(ace.flags & ace_flags::kInheritOnly); };
  const bool ownerRightsAce = std::any_of(aces.begin(), aces.end(), [&](const Ace& ace) {
    return effective(ace) && ace.sid == kOwnerRightsSid;
  });

  uint32_t granted = 0, denied = 0;
  // The owner's implicit READ_CONTROL and WRITE_DAC are given only when no effective
  // kOwnerRightsSid ACE exists; such an ACE then governs the owner's rights instead.
  if (isOwner && !ownerRightsAce) granted = rights::kReadControl | rights::kWriteDac;
  for (const Ace& ace : aces) {
    // Stops once everything asked for is granted, so later deny ACEs cannot take it back.
    if ((granted & desired) == desired) break;
    if (!effective(ace)) continue;
    const bool applies =
        ace.sid == kOwnerRightsSid ? isOwner : caller.HoldsSid(ace.sid);
    if (!applies) continue;
    const uint32_t mask = MapGenericRights(ace.mask, mapping);
    // Each side adds only bits the other has not claimed: with (D;;0x2;;;BU)(A;;FA;;;BU), a BU
    // member gets FR (0x2 is not in it) but never 0x2.
    if (ace.type == AceType::kAllowed) granted |= mask & ~denied;
    else denied |= mask & ~granted;
  }
  return (granted & desired) == desired;
}

}  // namespace zov::platform

/*
 * Tests SecurityDescriptor's two conversions: SDDL text through FromSddl and ToSddl, and the
 * self-relative binary form through ToSelfRelative and FromSelfRelative. Canonical texts must come
 * back unchanged, other spellings must format to one canonical text, and parsed fields must hold
 * full SIDs, flags and masks. Malformed text must fail with kErrorInvalidAcl and damaged bytes
 * with kErrorInvalidSecurityDescr. Each binary test starts from a parsed descriptor, serialises
 * it, and expects either an equal descriptor back or a refusal after a single byte is changed.
 */
#include "platform/SecurityDescriptor.h"

#include <gtest/gtest.h>

namespace zov::platform {
namespace {

// Texts that come back unchanged after parsing and formatting.
TEST(Sddl, CanonicalTextsRoundTrip) {
  // The empty text is an empty descriptor with no owner, group or DACL, and it formats back to "".
  const char* texts[] = {
      "",
      "O:SYG:SY",
      "O:S-1-22-1-1000G:S-1-22-2-100D:(A;;FA;;;S-1-22-1-1000)",
      "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
      "D:PAI(A;OICI;FA;;;SY)(A;OICI;0x1301bf;;;WD)(A;OICI;FA;;;BA)",
      "O:BAG:BAD:",  // empty DACL
      "O:SYG:SYD:NO_ACCESS_CONTROL",
      "D:PARAI(D;OICINPIOID;0x9;;;AU)(A;CI;GR;;;CO)(A;;RC;;;OW)",
      "D:(A;;FR;;;S-1-22-2-0)(A;;FX;;;WD)(A;;FW;;;BU)(A;;GA;;;CG)",
      "D:(A;;SD;;;IU)(A;;WD;;;NS)(A;;WO;;;LS)(A;;0x0;;;AN)(A;;GX;;;PS)",
      "O:S-1-5-21-1-2-3-500G:S-1-5-32-999",
  };
  for (const char* text : texts) {
    Result<SecurityDescriptor> parsed = SecurityDescriptor::FromSddl(text);
    // ASSERT stops the case here because dereferencing a failed Result below would not be valid.
    ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.status().ToString();
    EXPECT_EQ(parsed->ToSddl(), text);
  }
}

// Texts that parse to the same descriptor as a canonical text.
TEST(Sddl, EquivalentFormsParseAlike) {
  struct Case {
    const char* text;
    const char* canonical;
  };
  // Well-known SIDs print as aliases (S-1-5-18 as SY), leading zeros are dropped, a decimal or hex
  // mask equal to a named right prints as that name, rights with no single name print in hex, and
  // flags and sections are reordered.
  const Case cases[] = {
      {"O:S-1-5-18G:S-1-5-32-544", "O:SYG:BA"},
      {"O:S-1-22-1-007", "O:S-1-22-1-7"},
      {"D:(A;;0x1F01FF;;;WD)", "D:(A;;FA;;;WD)"},
      {"D:(A;;2032127;;;WD)", "D:(A;;FA;;;WD)"},
      {"D:(A;;RCSDWDWO;;;WD)", "D:(A;;0xf0000;;;WD)"},
      {"D:(A;;CCLCSWRPLOCR;;;WD)", "D:(A;;0x19d;;;WD)"},
      {"D:(A;;;;;WD)", "D:(A;;0x0;;;WD)"},
      {"D:(A;CIOI;FR;;;WD)", "D:(A;OICI;FR;;;WD)"},
      {"D:AIP(A;;FR;;;WD)", "D:PAI(A;;FR;;;WD)"},
      {"D:(A;;FR;;;WD)O:SYG:SY", "O:SYG:SYD:(A;;FR;;;WD)"},
  };
  for (const Case& c : cases) {
    Result<SecurityDescriptor> parsed = SecurityDescriptor::FromSddl(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed->ToSddl(), c.canonical) << c.text;
  }
}

TEST(Sddl, ParsedFieldsAreTheTextsMeaning) {
  // WD expands to S-1-1-0 in the parsed ACE, so fields always hold full SIDs while the text may
  // use an alias.
  Result<SecurityDescriptor> sd = SecurityDescriptor::FromSddl(
      "O:S-1-22-1-1000G:S-1-22-2-100D:P(D;IO;FW;;;S-1-22-1-5)(A;OICI;GR;;;WD)");
  ASSERT_TRUE(sd.ok());
  EXPECT_EQ(sd->owner, "S-1-22-1-1000");
  EXPECT_EQ(sd->group, "S-1-22-2-100");
  ASSERT_TRUE(sd->dacl.has_value());
  // The DACL's P flag parses to kProtected alone, and the ACE's IO flag to kInheritOnly.
  EXPECT_EQ(sd->dacl->flags, dacl_flags::kProtected);
  EXPECT_FALSE(sd->dacl->isNull);
  ASSERT_EQ(sd->dacl->aces.size(), 2u);
  EXPECT_EQ(sd->dacl->aces[0],
            (Ace{AceType::kDenied, ace_flags::kInheritOnly, rights::kFileGenericWrite,
                 "S-1-22-1-5"}));
  EXPECT_EQ(sd->dacl->aces[1],
            (Ace{AceType::kAllowed,
                 ace_flags::kObjectInherit | ace_flags::kContainerInherit,
                 rights::kGenericRead, "S-1-1-0"}));

  // Without a "D:" section the DACL is absent, which differs from "D:" with no entries: that DACL
  // is present but empty.
  Result<SecurityDescriptor> noDacl = SecurityDescriptor::FromSddl("O:SYG:SY");
  ASSERT_TRUE(noDacl.ok());
  EXPECT_FALSE(noDacl->dacl.has_value());
}

TEST(Sddl, MalformedTextsAreRefused) {
  // Besides syntax faults, the list refuses a SACL, audit ACEs, object ACEs and object GUIDs, none
  // of which the descriptor holds.
  const char* texts[] = {
      "O:",                          // owner without SID
      "O:XX",                        // unknown alias
      "O:LA",                        // domain-relative alias
      "O:S-2-5-18",                  // SID revision
      "O:S-1",                       // SID without authority
      "O:S-1-5-4294967296",          // sub-authority too large
      "O:S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16",  // 16 sub-authorities
      "O:SYO:SY",                    // owner twice
      "D:(A;;FA;;;WD)D:(A;;FA;;;WD)",  // DACL twice
      "S:(AU;SA;FA;;;WD)",           // SACL
      "D:(A;;FA;;;WD",               // unclosed ACE
      "D:(A;;FA;;WD)",               // missing field
      "D:(X;;FA;;;WD)",              // unknown ACE type
      "D:(OA;;FA;;;WD)",             // object ACE
      "D:(AU;SA;FA;;;WD)",           // audit ACE in a DACL
      "D:(A;ZZ;FA;;;WD)",            // unknown flag
      "D:(A;;QQ;;;WD)",              // unknown right
      "D:(A;;0xZZ;;;WD)",            // bad number
      "D:(A;;0x100000000;;;WD)",     // number too large
      "D:(A;;FA;01234567-0000-0000-0000-000000000000;;WD)",  // object GUID
      "D:(A;;FA;;;WD)(A;;FA;;;WD)x", // trailing text
      "D:Q(A;;FA;;;WD)",             // unknown DACL flag
      "D:NO_ACCESS_CONTROL(A;;FA;;;WD)",
      "D:(A;;FA;;;WD)junk",
      "X:SY",
      "O:SY G:SY",                   // space
  };
  for (const char* text : texts) {
    Result<SecurityDescriptor> parsed = SecurityDescriptor::FromSddl(text);
    // Only the code is checked: a refused text must fail outright rather than parse in part.
    EXPECT_EQ(parsed.status().code(), kErrorInvalidAcl) << text;
  }
}

TEST(SelfRelative, RoundTripsEveryDescriptorShape) {
  // The shapes cover an empty descriptor, no DACL, an empty DACL, NO_ACCESS_CONTROL, DACL flags,
  // and a sub-authority at the 32-bit maximum 4294967295.
  const char* texts[] = {
      "",
      "O:SYG:SY",
      "O:S-1-22-1-1000G:S-1-22-2-100D:(A;;FA;;;S-1-22-1-1000)(D;;0x9;;;WD)",
      "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
      "O:SYG:SYD:",
      "O:SYG:SYD:NO_ACCESS_CONTROL",
      "O:S-1-5-21-4294967295-1-2-3G:S-1-1-0D:AR(A;ID;GA;;;CO)",
  };
  for (const char* text : texts) {
    Result<SecurityDescriptor> sd = SecurityDescriptor::FromSddl(text);
    ASSERT_TRUE(sd.ok()) << text;
    // The descriptors themselves are compared, not their texts, so a field the text form would
    // normalise away must still survive the bytes.
    Result<SecurityDescriptor> back = SecurityDescriptor::FromSelfRelative(sd->ToSelfRelative());
    ASSERT_TRUE(back.ok()) << text << ": " << back.status().ToString();
    EXPECT_EQ(*back, *sd) << text;
  }
}

// Every flag the binary form accepts survives the text form and back.
TEST(SelfRelative, AceFlagsSurviveBothForms) {
  Result<SecurityDescriptor> sd = SecurityDescriptor::FromSddl(
      "O:SYG:SYD:(A;OICINPIOID;FA;;;SY)(D;CI;FW;;;WD)");
  ASSERT_TRUE(sd.ok());
  // OICINPIOID sets every ACE flag, so it must equal kAll; the chain bytes, descriptor, text,
  // descriptor, bytes must then give identical bytes, proving no flag is lost either way.
  ASSERT_EQ(sd->dacl->aces[0].flags, ace_flags::kAll);
  const std::string bytes = sd->ToSelfRelative();
  Result<SecurityDescriptor> read = SecurityDescriptor::FromSelfRelative(bytes);
  ASSERT_TRUE(read.ok()) << read.status().ToString();
  Result<SecurityDescriptor> again = SecurityDescriptor::FromSddl(read->ToSddl());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->ToSelfRelative(), bytes);
}

// The exact bytes of a small descriptor, laid out by hand.
TEST(SelfRelative, LayoutIsTheWindowsOne) {
  Result<SecurityDescriptor> sd =
      SecurityDescriptor::FromSddl("O:S-1-22-1-1000G:S-1-22-2-100D:P(A;OI;FR;;;WD)");
  ASSERT_TRUE(sd.ok());
  // The length 80 is passed explicitly because the literal holds zero bytes, at which construction
  // from a bare char pointer would stop.
  const std::string expected(
      "\x01\x00\x04\x90"                  // revision 1, control: self-relative, protected, DACL
      "\x14\x00\x00\x00"                  // owner at 20
      "\x24\x00\x00\x00"                  // group at 36
      "\x00\x00\x00\x00"                  // no SACL
      "\x34\x00\x00\x00"                  // DACL at 52
      "\x01\x02\x00\x00\x00\x00\x00\x16"  // S-1-22-1-1000
      "\x01\x00\x00\x00\xe8\x03\x00\x00"
      "\x01\x02\x00\x00\x00\x00\x00\x16"  // S-1-22-2-100
      "\x02\x00\x00\x00\x64\x00\x00\x00"
      "\x02\x00\x1c\x00\x01\x00\x00\x00"  // ACL revision 2, size 28, one ACE
      "\x00\x01\x14\x00\x89\x00\x12\x00"  // allowed, OI, size 20, FILE_GENERIC_READ
      "\x01\x01\x00\x00\x00\x00\x00\x01"  // S-1-1-0
      "\x00\x00\x00\x00",
      80);
  EXPECT_EQ(sd->ToSelfRelative(), expected);
}

TEST(SelfRelative, DamagedBytesAreRefused) {
  Result<SecurityDescriptor> sd = SecurityDescriptor::FromSddl(
      "O:S-1-22-1-1000G:S-1-22-2-100D:(A;;FA;;;S-1-22-1-1000)(A;;FR;;;WD)");
  ASSERT_TRUE(sd.ok());
  // This descriptor has the previous test's owner and group, so the offsets are the same: header
  // 20 bytes, owner at 20, DACL at 52, first ACE at 60 with type, flags at 61, size at 62, mask,
  // then its SID at 68. Its total is 20+16+16+8+24+20 = 104 bytes.
  const std::string good = sd->ToSelfRelative();
  // Each case copies the good bytes and changes the single byte at `at`.
  auto with = [&](size_t at, char value) {
    std::string bytes = good;
    bytes[at] = value;
    return bytes;
  };
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"header cut", good.substr(0, 19)},
      {"last ACE cut", good.substr(0, good.size() - 1)},
      {"revision 2", with(0, 2)},
      {"not self-relative", with(3, 0)},
      {"owner offset past the end", with(4, '\x7f')},
      {"group offset past the end", with(8, '\x7f')},
      {"DACL offset past the end", with(16, '\x7f')},
      {"owner SID revision", with(20, 3)},
      {"owner sub-authority count 16", with(21, 16)},
      {"ACL revision", with(52, 3)},
      {"ACL size past the end", with(54, '\x7f')},
      {"ACE count beyond the ACL", with(56, 9)},
      {"ACE type 5 (object)", with(60, 5)},
      {"ACE size zero", with(62, 0)},
      {"ACE size past the ACL", with(62, '\x70')},
      {"ACE SID count beyond the ACE", with(69, 9)},
      // Flags the text form cannot say would be lost between the two forms.
      {"ACE flag 0x20", with(61, '\x20')},
      {"ACE flag 0x40 (successful access)", with(61, '\x40')},
      {"ACE flag 0x80 (failed access)", with(61, '\x80')},
      {"ACE flags 0xff", with(61, '\xff')},
  };
  for (const Case& c : cases) {
    Result<SecurityDescriptor> parsed = SecurityDescriptor::FromSelfRelative(c.bytes);
    // Every damaged form must fail with this code; a partly read or accepted descriptor fails the
    // case.
    EXPECT_EQ(parsed.status().code(), kErrorInvalidSecurityDescr) << c.what;
  }
}

}  // namespace
}  // namespace zov::platform

/*
 * Checks AccessCheck against SDDL descriptors for four fixed callers, with one table row per
 * Windows access rule: ACE order decides between deny and allow, generic rights are mapped, a
 * missing or null DACL grants everything while an empty one grants nothing, and the owner's
 * implicit READ_CONTROL and WRITE_DAC give way to an OWNER RIGHTS ACE. The second test pins the
 * SIDs a caller is matched by: the S-1-22-1 user SID, S-1-22-2 SIDs for the primary and
 * supplementary groups, then Everyone and Authenticated Users. Root also holds System and
 * Administrators.
 */
#include "platform/SecurityDescriptor.h"

#include <gtest/gtest.h>

namespace zov::platform {
namespace {

using rights::kFileGenericRead;
using rights::kFileGenericWrite;

// alice (1000, group staff 100), bob (1001, groups 1001 and staff as a
// supplementary group), carol (1002, no shared group), root.
const CallerIdentity kAlice = CallerIdentity::FromCredentials(1000, 100, {});
// bob reaches staff only through his supplementary list, so the groupRead rows test that path
// rather than the primary group.
const CallerIdentity kBob = CallerIdentity::FromCredentials(1001, 1001, {100});
const CallerIdentity kCarol = CallerIdentity::FromCredentials(1002, 1002, {});
const CallerIdentity kRoot = CallerIdentity::FromCredentials(0, 0, {});

// One row: `granted` is the expected AccessCheck result when `caller` asks for `desired` against
// the descriptor parsed from `sddl`. The reference stays valid because it binds to the identities
// at namespace scope.
struct Case {
  const char* what;
  const char* sddl;
  const CallerIdentity& caller;
  uint32_t desired;
  bool granted;
};

// The owner is alice's user SID and the group is staff's group SID. Most descriptors below start
// with this. The exceptions are noOwner and noGroup, which each drop one part so the check must
// fail, and rootOwned, which names System instead.
constexpr const char* kOwnerGroup = "O:S-1-22-1-1000G:S-1-22-2-100";

TEST(AccessCheck, FollowsTheWindowsRules) {
  const std::string ownerOnly = std::string(kOwnerGroup) + "D:(A;;FA;;;S-1-22-1-1000)";
  const std::string groupRead = std::string(kOwnerGroup) +
                                "D:(A;;FA;;;S-1-22-1-1000)(A;;FR;;;S-1-22-2-100)";
  const std::string everyoneRead = std::string(kOwnerGroup) + "D:(A;;FR;;;WD)";
  const std::string denyFirst =
      std::string(kOwnerGroup) + "D:(D;;FR;;;S-1-22-1-1001)(A;;FR;;;WD)";
  const std::string allowFirst =
      std::string(kOwnerGroup) + "D:(A;;FR;;;WD)(D;;FR;;;S-1-22-1-1001)";
  const std::string partialDeny =  // only READ_DATA denied: read as a whole fails
      std::string(kOwnerGroup) + "D:(D;;0x1;;;S-1-22-2-100)(A;;FA;;;WD)";
  const std::string genericAce = std::string(kOwnerGroup) + "D:(A;;GR;;;S-1-22-1-1002)";
  const std::string genericWrite = std::string(kOwnerGroup) + "D:(A;;GW;;;WD)";
  const std::string noDacl = kOwnerGroup;
  const std::string nullDacl = std::string(kOwnerGroup) + "D:NO_ACCESS_CONTROL";
  const std::string emptyDacl = std::string(kOwnerGroup) + "D:";
  // A protected, auto-inherited DACL that grants full access only to System and Administrators.
  // Only root holds those SIDs, so alice is refused.
  const std::string binFolder =
      std::string(kOwnerGroup) + "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  const std::string rootUserSid = std::string(kOwnerGroup) + "D:(A;;FR;;;S-1-22-1-0)";
  // IO marks the ACE as meant only for inheritance by children, so it grants nothing on this
  // object and carol gets no read.
  const std::string inheritOnly = std::string(kOwnerGroup) + "D:(A;OIIO;FR;;;WD)";
  const std::string ownerRightsAce =
      std::string(kOwnerGroup) + "D:(A;;FR;;;OW)(A;;FR;;;S-1-22-1-1001)";
  // Once an OWNER RIGHTS ACE is present, alice as owner gets only what it grants, not the implicit
  // READ_CONTROL.
  const std::string ownerRightsNone = std::string(kOwnerGroup) + "D:(A;;0x1;;;OW)";
  const std::string authenticated = std::string(kOwnerGroup) + "D:(A;;FR;;;AU)";
  const std::string noOwner = "G:S-1-22-2-100D:(A;;FR;;;WD)";
  const std::string noGroup = "O:S-1-22-1-1000D:(A;;FR;;;WD)";
  const std::string rootOwned = "O:SYG:SYD:(A;;FA;;;SY)";

  const Case cases[] = {
      {"owner granted", ownerOnly.c_str(), kAlice, kFileGenericRead, true},
      {"other not listed", ownerOnly.c_str(), kBob, kFileGenericRead, false},
      {"unprivileged caller is no administrator", ownerOnly.c_str(), kCarol,
       kFileGenericRead, false},
      {"member by supplementary group", groupRead.c_str(), kBob, kFileGenericRead, true},
      {"not a member", groupRead.c_str(), kCarol, kFileGenericRead, false},
      {"group read is not write", groupRead.c_str(), kBob, kFileGenericWrite, false},
      {"everyone", everyoneRead.c_str(), kCarol, kFileGenericRead, true},
      {"deny met first wins", denyFirst.c_str(), kBob, kFileGenericRead, false},
      {"deny for another user", denyFirst.c_str(), kCarol, kFileGenericRead, true},
      {"allow met first wins", allowFirst.c_str(), kBob, kFileGenericRead, true},
      {"one denied bit refuses the whole read", partialDeny.c_str(), kBob,
       kFileGenericRead, false},
      {"partial deny leaves other rights", partialDeny.c_str(), kBob, kFileGenericWrite,
       true},
      {"generic ACE mapped", genericAce.c_str(), kCarol, kFileGenericRead, true},
      {"generic desired mapped", everyoneRead.c_str(), kCarol, rights::kGenericRead, true},
      {"generic write is not read", genericWrite.c_str(), kCarol, kFileGenericRead, false},
      {"no DACL grants all", noDacl.c_str(), kCarol, rights::kFileAllAccess, true},
      {"null DACL grants all", nullDacl.c_str(), kCarol, rights::kFileAllAccess, true},
      {"empty DACL grants nothing", emptyDacl.c_str(), kAlice, kFileGenericRead, false},
      {"empty DACL not even to root", emptyDacl.c_str(), kRoot, kFileGenericRead, false},
      {"owner keeps READ_CONTROL and WRITE_DAC", emptyDacl.c_str(), kAlice,
       rights::kReadControl | rights::kWriteDac, true},
      {"but not WRITE_OWNER", emptyDacl.c_str(), kAlice, rights::kWriteOwner, false},
      {"SY and BA are root's", binFolder.c_str(), kRoot, rights::kFileAllAccess, true},
      {"SY and BA are no one else's", binFolder.c_str(), kAlice, kFileGenericRead, false},
      {"root's user SID", rootUserSid.c_str(), kRoot, kFileGenericRead, true},
      {"root owner gets owner rights", rootOwned.c_str(), kRoot, rights::kFileAllAccess,
       true},
      {"inherit-only ACE ignored", inheritOnly.c_str(), kCarol, kFileGenericRead, false},
      {"OWNER RIGHTS applies to the owner", ownerRightsAce.c_str(), kAlice,
       kFileGenericRead, true},
      {"OWNER RIGHTS not to others", ownerRightsAce.c_str(), kCarol, kFileGenericRead,
       false},
      {"OWNER RIGHTS replaces implicit owner rights", ownerRightsNone.c_str(), kAlice,
       rights::kReadControl, false},
      {"authenticated users", authenticated.c_str(), kCarol, kFileGenericRead, true},
      {"no owner: cannot be checked", noOwner.c_str(), kCarol, kFileGenericRead, false},
      {"no group: cannot be checked", noGroup.c_str(), kCarol, kFileGenericRead, false},
  };
  // ASSERT stops the whole test at the first descriptor that fails to parse. EXPECT lets later
  // rows still run, with `what` naming the row that differs.
  for (const Case& c : cases) {
    Result<SecurityDescriptor> sd = SecurityDescriptor::FromSddl(c.sddl);
    ASSERT_TRUE(sd.ok()) << c.what;
    EXPECT_EQ(AccessCheck(*sd, c.caller, c.desired), c.granted) << c.what;
  }
}

TEST(AccessCheck, CallerSidsAreTheSetDescriptorsUse) {
  // The vector comparison fixes the order: user SID, primary group, supplementary groups, then
  // S-1-1-0 (Everyone) and S-1-5-11 (Authenticated Users).
  EXPECT_EQ(kBob.Sids(), (std::vector<std::string>{"S-1-22-1-1001", "S-1-22-2-1001",
                                                    "S-1-22-2-100", "S-1-1-0",
                                                    "S-1-5-11"}));
  // System, root's user SID and Administrators belong to root and never to alice. The lowercase
  // form shows that SIDs are matched without regard to case.
  for (const char* sid : {"S-1-5-18", "S-1-22-1-0", "S-1-5-32-544", "s-1-5-18"}) {
    EXPECT_TRUE(kRoot.HoldsSid(sid)) << sid;
    EXPECT_FALSE(kAlice.HoldsSid(sid)) << sid;
  }
  EXPECT_TRUE(kBob.HoldsSid("S-1-22-2-100"));
  EXPECT_FALSE(kBob.HoldsSid("S-1-22-1-1000"));
  // A trailing character makes a different SID, so matching compares whole strings, not prefixes.
  EXPECT_FALSE(kBob.HoldsSid("S-1-22-1-1001x"));
  EXPECT_FALSE(kBob.HoldsSid("S-1-3-0"));  // CREATOR OWNER is never a caller
}

}  // namespace
}  // namespace zov::platform

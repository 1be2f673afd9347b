// Identity: who a user or group is in the system's own terms (SID texts), who
// is calling (a caller identity built from the current process, a peer
// process or given credentials), and per-thread impersonation of a caller for
// file-system access.
//
// Users are "S-1-22-1-<uid>" and groups "S-1-22-2-<gid>". uid 0 stands for
// the local system ("S-1-5-18", account name "root") and the administrators
// ("S-1-5-32-544"): "S-1-22-1-0", "S-1-5-18" and "S-1-5-32-544" all name root.
//
// Thread-safety: the SID functions and CallerIdentity are plain values and
// may be used from any thread. FsImpersonation changes only the credentials
// of the thread that creates it, and must be destroyed on that same thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Ids.h"
#include "platform/Status.h"

namespace zov::platform {

// Well-known SID texts.
inline constexpr std::string_view kSystemSid = "S-1-5-18";
inline constexpr std::string_view kAdministratorsSid = "S-1-5-32-544";
inline constexpr std::string_view kRootUserSid = "S-1-22-1-0";
inline constexpr std::string_view kEveryoneSid = "S-1-1-0";
inline constexpr std::string_view kAuthenticatedUsersSid = "S-1-5-11";
inline constexpr std::string_view kCreatorOwnerSid = "S-1-3-0";
inline constexpr std::string_view kCreatorGroupSid = "S-1-3-1";
inline constexpr std::string_view kOwnerRightsSid = "S-1-3-4";

// The account name of uid 0, the local system account.
inline constexpr std::string_view kSystemAccountName = "root";

// The canonical text of a SID: "S-1-<authority>-<sub>..." with decimal
// numbers, no leading zeros, an upper-case "S" (a lower-case one is
// accepted), at most 15 sub-authorities each below 2^32. nullopt when `sid`
// is not such a text.
std::optional<std::string> CanonicalSid(std::string_view sid);

// The SID text of a user: "S-1-22-1-<uid>", except uid 0 which is "S-1-5-18".
std::string UserSidFromUid(UserId uid);

// The SID text of a group: "S-1-22-2-<gid>".
std::string GroupSidFromGid(GroupId gid);

// The uid a SID text names: "S-1-22-1-<uid>", or 0 for any of root's SIDs.
// Case of the "S" is ignored. nullopt for any other SID or a malformed text.
std::optional<UserId> UidFromSid(std::string_view sid);

// The gid a SID text names: "S-1-22-2-<gid>", or 0 for "S-1-5-18" and
// "S-1-5-32-544" (root's group). nullopt for any other SID or malformed text.
std::optional<GroupId> GidFromSid(std::string_view sid);

// True for "S-1-22-1-0", "S-1-5-18" and "S-1-5-32-544" (case of "S" ignored).
bool IsRootSid(std::string_view sid);

// True when two SID texts name the same SID: compared without regard to case,
// and any two of root's SIDs are the same.
bool SameSid(std::string_view a, std::string_view b);

// Who is calling: the effective uid and gid, the supplementary groups, and
// two rights derived from them. A value; copy it freely.
//
// Made only from credentials someone vouches for: a local caller's come from
// its socket (rpc::LocalPeerIdentity, which counts the backup right only in
// the service's own user namespace), a remote caller's from its Kerberos
// name. Nothing reads a caller's identity from /proc by its pid.
class CallerIdentity {
 public:
  // Root, privileged, with the backup right.
  CallerIdentity();

  // A caller with the given credentials. Privileged when `uid` is 0; the
  // backup right is given by the caller (a remote caller never holds it).
  static CallerIdentity FromCredentials(UserId uid, GroupId gid,
                                        std::vector<GroupId> groups,
                                        bool backup = false);

  UserId uid() const { return uid_; }
  GroupId gid() const { return gid_; }
  const std::vector<GroupId>& groups() const { return groups_; }

  // Effective uid 0.
  bool privileged() const { return uid_ == 0; }
  // CAP_DAC_READ_SEARCH held (the backup right).
  bool backup() const { return backup_; }

  // The SIDs the caller holds: its user SID, "S-1-22-1-<uid>", its primary
  // and supplementary group SIDs, Everyone and Authenticated Users; a
  // privileged caller also holds all of root's SIDs.
  std::vector<std::string> Sids() const;

  // True when the caller holds `sid` (compared as SameSid does).
  bool HoldsSid(std::string_view sid) const;

  // True when the caller is the uid `owner` or in the group `group`.
  bool IsUser(UserId owner) const { return uid_ == owner; }
  bool InGroup(GroupId group) const;

 private:
  UserId uid_ = 0;
  GroupId gid_ = 0;
  std::vector<GroupId> groups_;
  bool backup_ = true;
};

// The calling thread's current file-system uid and gid.
UserId CurrentFsUid();
GroupId CurrentFsGid();

// Makes the calling thread act towards the file system as a caller: its
// fsuid, fsgid and supplementary groups become the caller's, and only this
// thread changes (the raw setgroups system call, never glibc's, which changes
// every thread). The destructor restores the thread's earlier credentials.
//
// Begin verifies that the switch took effect and fails with 5 otherwise
// (for example when the process lacks CAP_SETUID/CAP_SETGID), leaving the
// thread as it was. If restoring fails the process aborts: a thread left
// with another user's credentials must never serve another call.
// Never start a thread while impersonating: it would inherit the caller.
// Each thread remembers the ids its impersonations gave it and skips the
// changes that would change nothing (each costs the kernel new credentials),
// so a thread's file-system ids and groups must change only through this
// class while the process serves callers.
class FsImpersonation {
 public:
  static Result<FsImpersonation> Begin(const CallerIdentity& caller);

  FsImpersonation(FsImpersonation&& other) noexcept;
  FsImpersonation& operator=(FsImpersonation&&) = delete;
  FsImpersonation(const FsImpersonation&) = delete;
  FsImpersonation& operator=(const FsImpersonation&) = delete;
  ~FsImpersonation();

 private:
  FsImpersonation(UserId savedFsUid, GroupId savedFsGid,
                  std::vector<GroupId> savedGroups);

  bool active_ = false;
  UserId savedFsUid_ = 0;
  GroupId savedFsGid_ = 0;
  std::vector<GroupId> savedGroups_;
  // What Begin changed, and the destructor therefore restores.
  bool restoreUid_ = true;
  bool restoreGid_ = true;
  bool restoreGroups_ = true;
};

}  // namespace zov::platform

#include "platform/Identity.h"

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "platform/Errors.h"

namespace zov::platform {
namespace {

constexpr std::string_view kUserSidPrefix = "S-1-22-1-";
constexpr std::string_view kGroupSidPrefix = "S-1-22-2-";
constexpr size_t kMaxSubAuthorities = 15;
constexpr uint64_t kMaxAuthority = (uint64_t{1} << 48) - 1;

// A non-empty run of decimal digits no larger than `limit`.
std::optional<uint64_t> ParseDecimal(std::string_view text, uint64_t limit) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > limit)
    return std::nullopt;
  return value;
}

// The number after `prefix` in a canonical SID, when the SID has that prefix.
std::optional<uint32_t> TrailingId(std::string_view sid, std::string_view prefix) {
  std::optional<std::string> canonical = CanonicalSid(sid);
  if (!canonical || !std::string_view(*canonical).starts_with(prefix))
    return std::nullopt;
  std::optional<uint64_t> id =
      ParseDecimal(std::string_view(*canonical).substr(prefix.size()), UINT32_MAX);
  if (!id) return std::nullopt;
  return static_cast<uint32_t>(*id);
}

std::vector<gid_t> ThreadGroups() {
  // One call for the usual short list; the count first only for a long one.
  constexpr size_t kUsual = 32;
  std::vector<gid_t> groups(kUsual);
  long got = syscall(SYS_getgroups, kUsual, groups.data());
  if (got < 0 && errno == EINVAL) {
    const long count = syscall(SYS_getgroups, 0, nullptr);
    if (count <= 0) return {};
    groups.resize(static_cast<size_t>(count));
    got = syscall(SYS_getgroups, count, groups.data());
  }
  groups.resize(got < 0 ? 0 : static_cast<size_t>(got));
  return groups;
}

bool SetThreadGroups(const std::vector<gid_t>& groups) {
  return syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
}

// This thread's file-system ids and groups as its impersonations last set
// or found them. Every setfsuid, setfsgid and setgroups call allocates new
// credentials in the kernel even when it changes nothing, so an
// impersonation skips the calls whose ids the thread is known to hold
// already (a caller with the host's own ids changes nothing at all). Unknown
// on a new thread until its first impersonation, and again after a switch
// that failed. Valid because only FsImpersonation changes a thread's
// file-system ids in our processes: a process changes its own ids only
// before it serves callers, or in a child that then runs another program.
struct KnownFsCredentials {
  bool known = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};
thread_local KnownFsCredentials tlsKnown;

// Restoring credentials must not fail quietly: a thread left as another
// user would serve the next call with that user's rights, or worse.
[[noreturn]] void AbortCredentialRestore(const char* what) {
  std::fprintf(stderr, "FsImpersonation: cannot restore the thread's %s; "
               "aborting\n", what);
  std::abort();
}

}  // namespace

std::optional<std::string> CanonicalSid(std::string_view sid) {
  if (sid.size() < 4 || (sid[0] != 'S' && sid[0] != 's') || sid[1] != '-')
    return std::nullopt;
  std::string canonical = "S";
  size_t index = 0;  // 0 revision, 1 authority, then sub-authorities
  std::string_view rest = sid.substr(2);
  while (true) {
    const size_t dash = rest.find('-');
    std::string_view part = rest.substr(0, dash);
    const uint64_t limit = index == 0 ? 1 : index == 1 ? kMaxAuthority : UINT32_MAX;
    std::optional<uint64_t> value = ParseDecimal(part, limit);
    if (!value || (index == 0 && *value != 1)) return std::nullopt;
    canonical += '-';
    canonical += std::to_string(*value);
    ++index;
    if (index > kMaxSubAuthorities + 2) return std::nullopt;
    if (dash == std::string_view::npos) break;
    rest = rest.substr(dash + 1);
  }
  if (index < 2) return std::nullopt;  // no authority
  return canonical;
}

std::string UserSidFromUid(uid_t uid) {
  if (uid == 0) return std::string(kSystemSid);
  return std::string(kUserSidPrefix) + std::to_string(uid);
}

std::string GroupSidFromGid(gid_t gid) {
  return std::string(kGroupSidPrefix) + std::to_string(gid);
}

bool IsRootSid(std::string_view sid) {
  std::optional<std::string> canonical = CanonicalSid(sid);
  return canonical && (*canonical == kSystemSid || *canonical == kAdministratorsSid ||
                       *canonical == kRootUserSid);
}

std::optional<uid_t> UidFromSid(std::string_view sid) {
  if (IsRootSid(sid)) return 0;
  return TrailingId(sid, kUserSidPrefix);
}

std::optional<gid_t> GidFromSid(std::string_view sid) {
  std::optional<std::string> canonical = CanonicalSid(sid);
  if (canonical && (*canonical == kSystemSid || *canonical == kAdministratorsSid))
    return 0;
  return TrailingId(sid, kGroupSidPrefix);
}

bool SameSid(std::string_view a, std::string_view b) {
  std::optional<std::string> left = CanonicalSid(a);
  std::optional<std::string> right = CanonicalSid(b);
  if (!left || !right) return false;
  if (*left == *right) return true;
  return IsRootSid(*left) && IsRootSid(*right);
}

CallerIdentity::CallerIdentity() = default;

CallerIdentity CallerIdentity::FromCredentials(uid_t uid, gid_t gid,
                                               std::vector<gid_t> groups,
                                               bool backup) {
  CallerIdentity caller;
  caller.uid_ = uid;
  caller.gid_ = gid;
  caller.groups_ = std::move(groups);
  caller.backup_ = backup;
  return caller;
}

std::vector<std::string> CallerIdentity::Sids() const {
  std::vector<std::string> sids;
  if (privileged()) {
    sids = {std::string(kSystemSid), std::string(kRootUserSid),
            std::string(kAdministratorsSid)};
  } else {
    sids.push_back(UserSidFromUid(uid_));
  }
  sids.push_back(GroupSidFromGid(gid_));
  for (gid_t group : groups_) {
    std::string sid = GroupSidFromGid(group);
    if (std::find(sids.begin(), sids.end(), sid) == sids.end())
      sids.push_back(std::move(sid));
  }
  sids.emplace_back(kEveryoneSid);
  sids.emplace_back(kAuthenticatedUsersSid);
  return sids;
}

bool CallerIdentity::HoldsSid(std::string_view sid) const {
  std::optional<std::string> canonical = CanonicalSid(sid);
  if (!canonical) return false;
  if (IsRootSid(*canonical)) return privileged();
  if (std::optional<uid_t> uid = TrailingId(*canonical, kUserSidPrefix))
    return *uid == uid_;
  if (std::optional<gid_t> gid = TrailingId(*canonical, kGroupSidPrefix))
    return InGroup(*gid);
  return *canonical == kEveryoneSid || *canonical == kAuthenticatedUsersSid;
}

bool CallerIdentity::InGroup(gid_t group) const {
  return gid_ == group ||
         std::find(groups_.begin(), groups_.end(), group) != groups_.end();
}

// setfsuid and setfsgid return the previous value and never fail visibly;
// an id of -1 is refused, so it queries the current one.
uid_t CurrentFsUid() { return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))); }
gid_t CurrentFsGid() { return static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))); }

FsImpersonation::FsImpersonation(uid_t savedFsUid, gid_t savedFsGid,
                                 std::vector<gid_t> savedGroups)
    : active_(true),
      savedFsUid_(savedFsUid),
      savedFsGid_(savedFsGid),
      savedGroups_(std::move(savedGroups)) {}

FsImpersonation::FsImpersonation(FsImpersonation&& other) noexcept
    : active_(other.active_),
      savedFsUid_(other.savedFsUid_),
      savedFsGid_(other.savedFsGid_),
      savedGroups_(std::move(other.savedGroups_)),
      restoreUid_(other.restoreUid_),
      restoreGid_(other.restoreGid_),
      restoreGroups_(other.restoreGroups_) {
  other.active_ = false;
}

Result<FsImpersonation> FsImpersonation::Begin(const CallerIdentity& caller) {
  KnownFsCredentials& known = tlsKnown;
  const bool wasKnown = known.known;
  std::vector<gid_t> readGroups;
  if (!wasKnown) readGroups = ThreadGroups();
  const std::vector<gid_t>& currentGroups = wasKnown ? known.groups : readGroups;

  // Groups first and the uid last: once the fsuid is no longer 0 the thread
  // may lack the rights to change the others. Each step is verified, and a
  // failed step undoes the earlier ones. A step whose id the thread already
  // has (a caller with the host's own credentials) changes nothing and needs
  // neither the change nor its check nor its undoing.
  const bool groupsChange = currentGroups != caller.groups();
  std::vector<gid_t> savedGroups = groupsChange ? currentGroups : std::vector<gid_t>{};
  // Until the switch is complete the thread's ids are not known for sure.
  known.known = false;
  if (groupsChange && !SetThreadGroups(caller.groups())) {
    return StatusFromErrno(errno, "impersonate uid " + std::to_string(caller.uid()) +
                                      ": setgroups");
  }
  // setfsgid and setfsuid return the id the thread had before, changed or
  // not: the ids to restore.
  const gid_t savedGid = wasKnown && known.gid == caller.gid()
                             ? caller.gid()
                             : static_cast<gid_t>(setfsgid(caller.gid()));
  if (savedGid != caller.gid() && CurrentFsGid() != caller.gid()) {
    if (groupsChange && !SetThreadGroups(savedGroups)) AbortCredentialRestore("groups");
    return Status::Error(zov::win32::kAccessDenied,
                         "impersonate gid " + std::to_string(caller.gid()) +
                             ": the file-system gid did not change");
  }
  const uid_t savedUid = wasKnown && known.uid == caller.uid()
                             ? caller.uid()
                             : static_cast<uid_t>(setfsuid(caller.uid()));
  if (savedUid != caller.uid() && CurrentFsUid() != caller.uid()) {
    if (savedGid != caller.gid()) {
      setfsgid(savedGid);
      if (CurrentFsGid() != savedGid) AbortCredentialRestore("file-system gid");
    }
    if (groupsChange && !SetThreadGroups(savedGroups)) AbortCredentialRestore("groups");
    return Status::Error(zov::win32::kAccessDenied,
                         "impersonate uid " + std::to_string(caller.uid()) +
                             ": the file-system uid did not change");
  }
  if (groupsChange) known.groups = caller.groups();
  else if (!wasKnown) known.groups = std::move(readGroups);
  known.uid = caller.uid();
  known.gid = caller.gid();
  known.known = true;
  FsImpersonation scope(savedUid, savedGid, std::move(savedGroups));
  scope.restoreUid_ = savedUid != caller.uid();
  scope.restoreGid_ = savedGid != caller.gid();
  scope.restoreGroups_ = groupsChange;
  return scope;
}

FsImpersonation::~FsImpersonation() {
  if (!active_) return;
  // A failed restore aborts, so the thread's ids are known again after.
  KnownFsCredentials& known = tlsKnown;
  if (restoreUid_) {
    setfsuid(savedFsUid_);
    if (CurrentFsUid() != savedFsUid_) AbortCredentialRestore("file-system uid");
    known.uid = savedFsUid_;
  }
  if (restoreGid_) {
    setfsgid(savedFsGid_);
    if (CurrentFsGid() != savedFsGid_) AbortCredentialRestore("file-system gid");
    known.gid = savedFsGid_;
  }
  if (restoreGroups_) {
    if (!SetThreadGroups(savedGroups_)) AbortCredentialRestore("groups");
    known.groups = std::move(savedGroups_);
  }
}

}  // namespace zov::platform

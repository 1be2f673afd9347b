// Account names for SIDs: resolution, display rules and the two caches.
#include "support/AccountNames.h"

#include "platform/Identity.h"

namespace zov {

namespace {

// One fixed account: the SID text it matches and the name, domain and type returned for it.
struct WellKnownSid {
  std::string_view sid;
  std::string_view name;
  std::string_view domain;
  int32_t type;
};

// Resolve checks these before any uid or gid parsing, by exact comparison with the canonical SID.
constexpr WellKnownSid kWellKnownSids[] = {
    {platform::kEveryoneSid, "Everyone", "", kSidTypeWellKnownGroup},
    {platform::kAuthenticatedUsersSid, "Authenticated Users", "NT AUTHORITY", kSidTypeWellKnownGroup},
    {platform::kAdministratorsSid, "Administrators", "BUILTIN", kSidTypeAlias},
};

}  // namespace

CAccountNames::CAccountNames(AccountSource source) : source_(std::move(source)) {}

std::optional<CAccountNames::Account> CAccountNames::Resolve(const std::string& sid) {
  for (const WellKnownSid& known : kWellKnownSids) {
    if (known.sid == sid) return Account{std::string(known.name), std::string(known.domain), known.type, ""};
  }
  // Root's SIDs name the user root; the administrators' SID is matched above.
  if (std::optional<platform::UserId> uid = platform::UidFromSid(sid)) {
    std::optional<platform::UserAccount> user = source_.user(*uid);
    // An unknown uid gives no account; CachedEntry keeps that miss for kUnresolvedLifetime.
    if (!user) return std::nullopt;
    // Users and groups take the host name as their domain.
    return Account{user->name, source_.hostName(), kSidTypeUser, user->fullName};
  }
  if (std::optional<platform::GroupId> gid = platform::GidFromSid(sid)) {
    std::optional<platform::GroupAccount> group = source_.group(*gid);
    if (!group) return std::nullopt;
    return Account{group->name, source_.hostName(), kSidTypeGroup, ""};
  }
  return std::nullopt;
}

CAccountNames::Entry CAccountNames::CachedEntry(const std::string& sid) {
  // The time is taken before resolving, so an entry's lifetime counts from the start of its
  // lookup.
  const auto now = source_.now();
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = entries_.find(sid);
    // An expired entry counts as missing and is resolved again, replacing the old one.
    if (found != entries_.end() && now < found->second.expires) return found->second;
  }
  Entry entry;
  // Two threads missing the same SID may both resolve it; the later write replaces the earlier
  // one.
  entry.account = Resolve(sid);  // no lock held during the database's calls
  entry.expires = now + (entry.account ? std::chrono::steady_clock::duration(kResolvedLifetime)
                                       : std::chrono::steady_clock::duration(kUnresolvedLifetime));
  std::lock_guard<std::mutex> guard(lock_);
  // A full cache is emptied entirely rather than losing one entry. With 4096 SIDs cached, a new
  // SID empties the map, which then holds just that SID; refreshing a SID already present never
  // clears it.
  if (entries_.size() >= kMaxCachedSids && entries_.count(sid) == 0) entries_.clear();
  entries_[sid] = entry;
  return entry;
}

std::string CAccountNames::DisplayText(const std::string& sid, const Account& account) {
  const std::string& name = account.name;
  const std::string& domain = account.domain;
  switch (account.type) {
    case kSidTypeUser:
    case kSidTypeGroup:
      return (account.fullName.empty() ? name : account.fullName) + " (" + domain + "\\" + name + ")";
    case kSidTypeAlias:
      return name + " (" + domain + "\\" + name + ")";
    case kSidTypeDeletedAccount:
      return "Deleted SID (" + sid + ")";
    case kSidTypeInvalid:
      return "Invalid SID (" + sid + ")";
    case kSidTypeUnknown:
      return "Unknown SID (" + sid + ")";
    case kSidTypeDomain:
    case kSidTypeWellKnownGroup:
    case kSidTypeComputer:
    case kSidTypeLabel:
      // Everyone has an empty domain, so its text is just "Everyone".
      if (name.empty()) return domain;
      if (domain.empty()) return name;
      return domain + "\\" + name;
    default:
      return sid;
  }
}

uint32_t CAccountNames::LookupSidNames(std::string_view sid, std::string& name, std::string& domain,
                                       int32_t& type) {
  std::optional<std::string> canonical = platform::CanonicalSid(sid);
  // Text that is not a SID returns 0 and leaves the outputs untouched.
  if (!canonical) return 0;
  const Entry entry = CachedEntry(*canonical);
  if (entry.account) {
    name = entry.account->name;
    domain = entry.account->domain;
    type = entry.account->type;
  }
  return 0;
}

uint32_t CAccountNames::GetSidDisplayName(std::string_view sid, std::string& display, int32_t& type) {
  std::optional<std::string> canonical = platform::CanonicalSid(sid);
  if (!canonical) {
    display = std::string(sid);
    return 0;
  }
  const Entry entry = CachedEntry(*canonical);
  if (!entry.account) {
    display = std::string(sid);
    return 0;
  }
  type = entry.account->type;
  // The cached display text is reused without rebuilding it.
  if (entry.display) {
    display = *entry.display;
    return 0;
  }
  display = DisplayText(*canonical, *entry.account);
  std::lock_guard<std::mutex> guard(lock_);
  auto found = entries_.find(*canonical);
  // The text is stored only in the same entry it was built from, detected by an unchanged expiry.
  // If the SID was re-resolved meanwhile, the newer entry is not given text from the older
  // account.
  if (found != entries_.end() && found->second.expires == entry.expires) found->second.display = display;
  return 0;
}

namespace {

CAccountNames& LibraryAccountNames() {
  // A function-local static: built on first use, and its initialization is thread-safe under
  // C++11.
  static CAccountNames names;
  return names;
}

}  // namespace

uint32_t LookupSidNames(std::string_view sid, std::string& name, std::string& domain, int32_t& type) {
  return LibraryAccountNames().LookupSidNames(sid, name, domain, type);
}

uint32_t GetSidDisplayName(std::string_view sid, std::string& display, int32_t& type) {
  return LibraryAccountNames().GetSidDisplayName(sid, display, type);
}

}  // namespace zov

// Account names for SIDs: resolution, display rules and the two caches.
#include "support/AccountNames.h"

#include "platform/Identity.h"

namespace zov {

namespace {

struct WellKnownSid {
  std::string_view sid;
  std::string_view name;
  std::string_view domain;
  int32_t type;
};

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
  if (std::optional<uid_t> uid = platform::UidFromSid(sid)) {
    std::optional<platform::UserAccount> user = source_.user(*uid);
    if (!user) return std::nullopt;
    return Account{user->name, source_.hostName(), kSidTypeUser, user->fullName};
  }
  if (std::optional<gid_t> gid = platform::GidFromSid(sid)) {
    std::optional<platform::GroupAccount> group = source_.group(*gid);
    if (!group) return std::nullopt;
    return Account{group->name, source_.hostName(), kSidTypeGroup, ""};
  }
  return std::nullopt;
}

std::optional<CAccountNames::Account> CAccountNames::CachedAccount(const std::string& sid) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = accounts_.find(sid);
    if (found != accounts_.end()) return found->second;
  }
  std::optional<Account> account = Resolve(sid);  // no lock held during NSS calls
  if (account) {
    std::lock_guard<std::mutex> guard(lock_);
    accounts_.emplace(sid, *account);
  }
  return account;
}

uint32_t CAccountNames::LookupSidNames(std::string_view sid, std::string& name, std::string& domain,
                                       int32_t& type) {
  std::optional<std::string> canonical = platform::CanonicalSid(sid);
  if (!canonical) return 0;
  if (std::optional<Account> account = CachedAccount(*canonical)) {
    name = account->name;
    domain = account->domain;
    type = account->type;
  }
  return 0;
}

uint32_t CAccountNames::GetSidDisplayName(std::string_view sid, std::string& display, int32_t& type) {
  std::optional<std::string> canonical = platform::CanonicalSid(sid);
  if (canonical) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = displays_.find(*canonical);
    if (found != displays_.end()) {
      display = found->second;
      if (auto account = accounts_.find(*canonical); account != accounts_.end()) type = account->second.type;
      return 0;
    }
  }
  display = std::string(sid);
  if (!canonical) return 0;
  std::optional<Account> account = CachedAccount(*canonical);
  if (!account) return 0;  // not cached: tried again next time
  type = account->type;
  const std::string& name = account->name;
  const std::string& domain = account->domain;
  switch (account->type) {
    case kSidTypeUser:
    case kSidTypeGroup:
      display = (account->fullName.empty() ? name : account->fullName) + " (" + domain + "\\" + name + ")";
      break;
    case kSidTypeAlias:
      display = name + " (" + domain + "\\" + name + ")";
      break;
    case kSidTypeDeletedAccount:
      display = "Deleted SID (" + *canonical + ")";
      break;
    case kSidTypeInvalid:
      display = "Invalid SID (" + *canonical + ")";
      break;
    case kSidTypeUnknown:
      display = "Unknown SID (" + *canonical + ")";
      break;
    case kSidTypeDomain:
    case kSidTypeWellKnownGroup:
    case kSidTypeComputer:
    case kSidTypeLabel:
      if (name.empty()) {
        display = domain;
      } else if (domain.empty()) {
        display = name;
      } else {
        display = domain + "\\" + name;
      }
      break;
    default:
      break;
  }
  std::lock_guard<std::mutex> guard(lock_);
  displays_.emplace(*canonical, display);
  return 0;
}

namespace {

CAccountNames& LibraryAccountNames() {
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

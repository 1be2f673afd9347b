// Account names for SIDs: the account name, domain, type and display text
// that the intake stores with every kept file, so that clients can show who
// deleted it without resolving SIDs themselves.
//
// Users "S-1-22-1-<uid>" and groups "S-1-22-2-<gid>" are looked up in the
// system's account database; root's SIDs ("S-1-5-18", "S-1-22-1-0") are the
// user root; the domain is the host name. A user's display text is
// "<full name> (<domain>\<name>)" with the first GECOS field as full name
// (the account name when that is empty). A few well-known SIDs have fixed
// names. Anything else is not found: its display text is the SID text.
//
// Results are cached, keyed by the SID in its canonical spelling (so
// "s-1-22-1-5" and "S-1-22-1-5" share an entry): a resolved account for an
// hour (a renamed user or a changed full name shows after that), a SID that
// names no account for a minute (an account created meanwhile shows after
// that). Without the latter, every kept file of a user the database does not
// know (a uid from another machine, a removed account) would cost a full
// pass through every account source. The cache holds at most
// kMaxCachedSids SIDs; when it is full it starts afresh.
//
// Thread-safe: the caches are guarded by a lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/Accounts.h"

namespace zov {

// Account types (the values clients see).
enum SidNameUse : int32_t {
  kSidTypeUnresolved = 0,  // no account found: outside 1..10
  kSidTypeUser = 1,
  kSidTypeGroup = 2,
  kSidTypeDomain = 3,
  kSidTypeAlias = 4,
  kSidTypeWellKnownGroup = 5,
  kSidTypeDeletedAccount = 6,
  kSidTypeInvalid = 7,
  kSidTypeUnknown = 8,
  kSidTypeComputer = 9,
  kSidTypeLabel = 10,
};

// Where account names come from; the default is the system's database.
struct AccountSource {
  std::function<std::optional<platform::UserAccount>(platform::UserId)> user = platform::LookUpUser;
  std::function<std::optional<platform::GroupAccount>(platform::GroupId)> group = platform::LookUpGroup;
  std::function<std::string()> hostName = platform::HostName;
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

class CAccountNames {
 public:
  static constexpr std::chrono::minutes kResolvedLifetime{60};
  static constexpr std::chrono::minutes kUnresolvedLifetime{1};
  static constexpr size_t kMaxCachedSids = 4096;

  explicit CAccountNames(AccountSource source = {});

  // Fills name, domain and type of the account of `sid`. When the SID is not
  // a SID text or names no account, the three stay as passed in. Returns 0.
  uint32_t LookupSidNames(std::string_view sid, std::string& name, std::string& domain,
                          int32_t& type);

  // Fills the display text (and the type, through LookupSidNames). Returns 0.
  uint32_t GetSidDisplayName(std::string_view sid, std::string& display, int32_t& type);

 private:
  struct Account {
    std::string name;
    std::string domain;
    int32_t type;
    std::string fullName;  // users only
  };
  // What is known of one SID until `expires`: its account (none when it
  // names none) and, once asked for, its display text.
  struct Entry {
    std::optional<Account> account;
    std::optional<std::string> display;
    std::chrono::steady_clock::time_point expires;
  };
  std::optional<Account> Resolve(const std::string& canonicalSid);
  // The entry of the SID, resolved first when it is missing or expired.
  Entry CachedEntry(const std::string& canonicalSid);
  static std::string DisplayText(const std::string& canonicalSid, const Account& account);

  AccountSource source_;
  std::mutex lock_;
  std::unordered_map<std::string, Entry> entries_;
};

// The library-wide look-ups (one cache for the life of the library).
uint32_t LookupSidNames(std::string_view sid, std::string& name, std::string& domain, int32_t& type);
uint32_t GetSidDisplayName(std::string_view sid, std::string& display, int32_t& type);

}  // namespace zov

// Caller identity from the FUSE request, and the deny list.
#include "driver/CallerIdentity.h"

#include <algorithm>
#include <mutex>

#include "platform/Identity.h"
#include "platform/Text.h"
#include "platform/filter/HostSystem.h"

namespace zov {

namespace {

// Case is folded for ASCII letters only; add, remove and lookup all compare through this, so
// "s-1-5-18" and "S-1-5-18" count as one entry.
bool SameText(std::string_view a, std::string_view b) {
  return platform::EqualIgnoringAsciiCase(a, b);
}

}  // namespace

std::string GetUserSidString(const Requestor& requestor) { return platform::UserSidFromUid(requestor.uid); }

// On failure `image` is left as it was, so callers must check the status before using it.
NtStatus GetProcessImageName(const Requestor& requestor, std::string& image) {
  Result<std::string> path = platform::filter::ProcessImagePath(requestor.pid);
  if (!path.ok()) return platform::filter::ntstatus::kUnsuccessful;
  image = std::move(*path);
  return platform::filter::ntstatus::kSuccess;
}

NtStatus UserDenyList::AddDeniedUser(std::string_view sid) {
  // The duplicate check and the insert share one exclusive lock, so two threads adding the same
  // SID cannot both insert it; adding an existing SID still returns success.
  std::unique_lock lock(lock_);
  for (const auto& entry : entries_) {
    if (SameText(entry, sid)) return platform::filter::ntstatus::kSuccess;
  }
  entries_.emplace_back(sid);
  return platform::filter::ntstatus::kSuccess;
}

void UserDenyList::RemoveDeniedUser(std::string_view sid) {
  std::unique_lock lock(lock_);
  // Removing a SID that is not listed does nothing.
  std::erase_if(entries_, [&](const std::string& entry) { return SameText(entry, sid); });
}

bool UserDenyList::IsDeniedUser(std::string_view sid) const {
  // A shared lock lets lookups from many worker threads run at once; they wait only while an add
  // or remove holds the lock.
  std::shared_lock lock(lock_);
  return std::any_of(entries_.begin(), entries_.end(), [&](const std::string& entry) { return SameText(entry, sid); });
}

size_t UserDenyList::Count() const {
  std::shared_lock lock(lock_);
  return entries_.size();
}

}  // namespace zov

/*
 * Keeps each calling process's supplementary groups: Of reuses a cached entry under the lock only
 * while the request's uid and gid match it and it is younger than kLifetime, else reads the groups
 * through FUSE outside the lock and stores them, pruning old entries when the map is full.
 */
#include "platform/filter/CallerGroups.h"

#include <iterator>

namespace zov::platform::filter {

std::vector<gid_t> CallerGroups::Of(fuse_req_t req) {
  const fuse_ctx* ctx = fuse_req_ctx(req);
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(lock_);
    auto it = entries_.find(ctx->pid);
    if (it != entries_.end() && it->second.uid == ctx->uid && it->second.gid == ctx->gid &&
        now - it->second.readAt < kLifetime) {
      return it->second.groups;
    }
  }
  std::vector<gid_t> groups(64);
  int count = fuse_req_getgroups(req, static_cast<int>(groups.size()), groups.data());
  // A count above the buffer's 64 slots means the list was cut short, so it is read again with
  // room for that many.
  if (count > static_cast<int>(groups.size())) {
    groups.resize(static_cast<size_t>(count));
    count = fuse_req_getgroups(req, count, groups.data());
  }
  groups.resize(count > 0 ? static_cast<size_t>(count) : 0);
  if (count < 0 || ctx->pid <= 0) return groups;  // nothing read: never kept
  std::lock_guard lock(lock_);
  if (entries_.size() >= kMostProcesses) {
    for (auto it = entries_.begin(); it != entries_.end();) {
      it = now - it->second.readAt >= kLifetime ? entries_.erase(it) : std::next(it);
    }
    // When every entry is still young, the whole map is cleared, so the insert below never grows
    // it past kMostProcesses.
    if (entries_.size() >= kMostProcesses) entries_.clear();
  }
  entries_[ctx->pid] = Entry{ctx->uid, ctx->gid, now, groups};
  return groups;
}

}  // namespace zov::platform::filter

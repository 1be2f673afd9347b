// Caller identity and the user deny list. Every kept object records who made
// the request and with which program; the create callback refuses write and
// delete opens of covered files to users on the deny list.
//
// The user is the request's file-system uid (a thread that impersonates a
// client with setfsuid is recorded as that client); the program is the path
// /proc/<pid>/exe names, read while the caller still waits in its system
// call, so the pid cannot have been reused.
//
// Threads: all functions and the list may be used from any thread.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/filter/FilterManager.h"

namespace zov {

using platform::filter::NtStatus;
using platform::filter::Requestor;

// The SID text of the requesting user: "S-1-22-1-<uid>", "S-1-5-18" for root.
std::string GetUserSidString(const Requestor& requestor);

// The program image of the requesting process, as /proc/<pid>/exe names it
// (" (deleted)" included). Fails for pid 0 (a request from another pid
// namespace or the kernel) and for a process that is gone.
NtStatus GetProcessImageName(const Requestor& requestor, std::string& image);

// Denied user SIDs, compared without regard to case.
class UserDenyList {
 public:
  // Adds `sid` unless an equal entry exists.
  NtStatus AddDeniedUser(std::string_view sid);
  // Removes every entry equal to `sid`.
  void RemoveDeniedUser(std::string_view sid);
  bool IsDeniedUser(std::string_view sid) const;
  size_t Count() const;

 private:
  mutable std::shared_mutex lock_;
  std::vector<std::string> entries_;
};

}  // namespace zov

#include "platform/UserFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Errors.h"
#include "platform/Identity.h"
#include "platform/SmallFiles.h"

namespace zov::platform {

Result<std::string> ReadFileAsUser(const UserLogin& user, const std::string& path,
                                   size_t limit) {
  auto impersonation = FsImpersonation::Begin(
      CallerIdentity::FromCredentials(user.uid, user.gid, user.groups));
  if (!impersonation.ok()) return impersonation.status();

  // Non-blocking, so that a FIFO in the file's place cannot hold the thread.
  UniqueFd file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return StatusFromErrno(errno, "opening " + path, MissingMeans::kFile);
  return ReadSmallFile(file.get(), limit);
}

}  // namespace zov::platform

// PrivateFiles: the folders and files that the service writes for itself
// (its log files, its own state), created so that no other user can plant a
// file or a symbolic link in their place.
//
// Thread-safe: every call works on its own descriptor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Common/Status.h"

namespace zov::platform {

// A file opened for writing that this process created itself.
// Move-only; closes its descriptor when destroyed.
class PrivateFile {
 public:
  // Creates `path` as a new regular file with exactly `mode` (whatever the
  // umask) and opens it for writing. Never opens an existing file and never
  // follows a symbolic link: an existing name gives 80 (file exists).
  static Result<PrivateFile> CreateNew(const std::string& path, uint32_t mode);

  PrivateFile(PrivateFile&& other) noexcept;
  PrivateFile& operator=(PrivateFile&& other) noexcept;
  PrivateFile(const PrivateFile&) = delete;
  PrivateFile& operator=(const PrivateFile&) = delete;
  ~PrivateFile();

  // Writes all of `bytes` at the end of what was written before, straight to
  // the file (no buffering in this process). A short write is retried; a
  // failure leaves part of the bytes written.
  Status Write(std::string_view bytes);

  bool isOpen() const { return descriptor_ >= 0; }
  void Close();

 private:
  explicit PrivateFile(int descriptor) : descriptor_(descriptor) {}
  int descriptor_ = -1;
};

// Creates the folder `path` with `mode` when it is missing (its missing
// parents with 0755), then checks it: a real folder (not a symbolic link),
// owned by this process's effective user, writable by nobody else.
// Fails with 5 (access denied) when the check fails.
Status CreatePrivateFolder(const std::string& path, uint32_t mode);

// Checks an existing folder as CreatePrivateFolder does, creating nothing:
// 3 (path not found) when it is missing, 5 when the check fails.
Status CheckPrivateFolder(const std::string& path);

// Checks a file this process keeps its own data in: success when it is
// missing (it will be created) or is a regular file (not a symbolic link)
// owned by this process's effective user; 5 otherwise.
Status CheckPrivateFile(const std::string& path);

// Removes the file `path`. A missing file is success.
Status RemoveFile(const std::string& path);

}  // namespace zov::platform

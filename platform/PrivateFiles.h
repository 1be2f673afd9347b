// PrivateFiles: the folders and files that the service writes for itself
// (its log files, its own state), created so that no other user can plant a
// file or a symbolic link in their place.
//
// Thread-safe: every call works on its own descriptor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Status.h"
#include "platform/SafePath.h"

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

// A small text file of lines that several processes read and extend (a
// list kept in the configuration or data folder). It is held open and locked
// against other processes (an exclusive flock) for as long as the object
// lives, so a caller can read the list, decide and append without another
// process appending in between. Move-only; unlocks and closes when destroyed.
class LockedLineFile {
 public:
  // Opens `path` for reading and appending, creating it with `mode` (less the
  // umask) when missing, never through a symbolic link; waits for the lock,
  // then reads the whole file.
  static Result<LockedLineFile> Open(const std::string& path, uint32_t mode);

  // The file's text as read at opening, with the lines appended since.
  const std::string& text() const { return text_; }

  // The text the file holds after AppendLine(line): `line` and a '\n' added,
  // after a '\n' first when the last line lacks its own (cut short by a
  // crash), so the new line never glues onto it.
  std::string TextWithLine(std::string_view line) const;

  // Appends `line` as TextWithLine shows and flushes it to the disk. Fails
  // with 87 when `line` holds a line break (it would add a line of its
  // own). A failure may leave part of the line written; text() is then
  // unchanged.
  Status AppendLine(std::string_view line);

 private:
  LockedLineFile(UniqueFd descriptor, std::string path)
      : descriptor_(std::move(descriptor)), path_(std::move(path)) {}

  UniqueFd descriptor_;  // closing it releases the lock
  std::string path_;
  std::string text_;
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

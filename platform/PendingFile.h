// PendingFile: a new file that no one can see until it is complete and given
// its name. Where the file system has unnamed files (O_TMPFILE) it is one;
// otherwise it is created under a hidden temporary name in the same folder,
// which is removed again when the pending file goes. Giving it a name never
// replaces an existing file.
//
// Thread-safe as a value: one pending file is used by one thread at a time.
#pragma once

#include <string>

#include "platform/Status.h"
#include "platform/UniqueFd.h"

namespace zov::platform {

class PendingFile {
 public:
  // Creates the pending file (mode 0600) in the folder `folderFd`, which
  // must stay open while the pending file is used.
  static Result<PendingFile> Create(int folderFd);

  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  // The file, open for reading and writing.
  int fd() const { return file_.get(); }

  // Writes the file's data and attributes through to the disk.
  Status Flush();

  // Gives the file the name `name` in its folder; 183 when the name is taken
  // (nothing is replaced).
  Status Link(const std::string& name);

 private:
  PendingFile(int folderFd, UniqueFd file, std::string tempName);

  int folderFd_ = -1;
  UniqueFd file_;
  std::string tempName_;  // "" for an unnamed file
};

}  // namespace zov::platform

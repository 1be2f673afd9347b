// FileInfo: what the engine must know of a file before it trusts it (kind,
// owner, group, mode, link count, size, creation time), read without
// following links, and the few changes it makes to files in a folder it
// holds open (owner and mode, removal, a rename inside the folder).
//
// Thread-safe: functions of their arguments.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Ids.h"
#include "platform/SafePath.h"
#include "platform/Status.h"

namespace zov::platform {

struct FileInfo {
  EntryKind kind = EntryKind::kOther;
  UserId owner = 0;
  GroupId group = 0;
  uint32_t mode = 0;  // permission bits (07777)
  uint64_t links = 0;
  uint64_t size = 0;
  // Which file this is: equal on two names only when they link one file.
  uint64_t device = 0;
  uint64_t inode = 0;
  // The birth time where the file system keeps one, else the last-write
  // time, as Unix time.
  int64_t creationSeconds = 0;
  int64_t creationNanoseconds = 0;
};

// Of the open file `fd`.
Result<FileInfo> FileInfoOf(int fd);
// Of `name` in the folder `folderFd`, the entry itself when it is a symlink;
// 2 when it is missing.
Result<FileInfo> FileInfoIn(int folderFd, const std::string& name);

// Of the object at `at`, the entry itself when it is a symlink; 2 when it is
// missing.
Result<FileInfo> FileInfoAt(const Location& at);
// Of a trusted absolute path (one of the system's own places), the entry
// itself when it is a symlink; 2 or 3 when it is missing.
Result<FileInfo> FileInfoOfPath(const std::string& path);

// True when `path` names a folder, following a symlink to it.
bool IsFolderPath(const std::string& path);

// The absolute path of what `path` names, with every symbolic link, "."
// and ".." resolved and no "/" at its end (but "/" itself); the mapped
// code when some part of it is missing or cannot be searched.
Result<std::string> RealPathOf(const std::string& path);

// True when the calling thread's file-system identity may create entries in
// the folder `folderFd` (write and search rights, as the system checks them).
bool MayCreateEntriesIn(int folderFd);

// Opens `name` in `folderFd` for reading: never a symlink (1921), never
// waiting on a FIFO; 5 when it is not a regular file, 2 when missing.
Result<UniqueFd> OpenRegularFileIn(int folderFd, const std::string& name);

// OpenRegularFileIn with the opened file's FileInfo, in two system calls:
// the descriptor stays non-blocking, which a regular file ignores.
struct OpenedFile {
  UniqueFd fd;
  FileInfo info;
};
Result<OpenedFile> OpenRegularFileWithInfo(int folderFd, const std::string& name);

// Gives the file `name` of `folderFd` an owner, group and permission bits,
// skipping what it has already; a symlink is never followed for the owner.
// The mode is set by name: only for folders that no one but this process's
// user can change, where nothing can put a link in the file's place.
Status SetOwnerAndModeIn(int folderFd, const std::string& name, const FileInfo& now, UserId owner, GroupId group,
                         uint32_t mode);
// Removes the file `name` of `folderFd` (a symlink itself); 2 when missing.
Status RemoveFileIn(int folderFd, const std::string& name);

// Renames `from` to `to` inside `folderFd`, never replacing (183).
Status RenameInFolder(int folderFd, const std::string& from, const std::string& to);

// A second descriptor of `fd` (close-on-exec).
Result<UniqueFd> DuplicateFd(int fd);

}  // namespace zov::platform

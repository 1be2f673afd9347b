// The file operations a filter uses for its own keeping actions: create a
// file in one of the host's folders at a volume's root, copy a file's bytes
// and attributes, rename or link a file into such a folder, query a file and
// its security. All of them act on the volume's underlying file system through
// its descriptors, as root, never following a symlink.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PosixSecurity.h"
#include "platform/UniqueFd.h"
#include "platform/filter/FilterManager.h"
#include "platform/filter/NtStatus.h"

struct stat;

namespace zov::platform::filter {

NtStatus FltQueryStandardInformation(FileStream& stream, FileStandardInformation& out);
// The same, from attributes already read.
FileStandardInformation StandardInformationOf(const struct ::stat& st);

// The self-relative security descriptor of a file (owner, group, DACL), made
// from its owner, group, mode and ACL; group and everyone are granted only
// where every folder above the file lets them search.
NtStatus FltQueryFileSecurity(FileStream& stream, std::string& selfRelative);

// The two halves of FltQueryFileSecurity, for a file about to move: the
// permissions of the folders above `stream`, outermost first (read again at
// most once a second per folder, unless it changed), taken while the file is
// still in them; and later the descriptor of the file itself, found by
// `name` in the volume's root-level `folder` (not following a link), judged
// by those folders.
NtStatus FltQueryFolderPermissions(FileStream& stream, std::vector<PosixPermissions>& folders);
NtStatus FltQueryFileSecurityInFolder(FilterInstance& instance, std::string_view folder, std::string_view name,
                                      const std::vector<PosixPermissions>& folders, std::string& selfRelative);

// A file the filter created for itself (a data copy or a record).
class FltFile {
 public:
  FltFile() = default;
  explicit FltFile(int fd) : fd_(fd) {}
  ~FltFile();
  FltFile(FltFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FltFile& operator=(FltFile&& other) noexcept;
  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  NtStatus Close();  // the close's own result

 private:
  int fd_ = -1;
};

// Creates folder `name` at the volume's root, root-owned, mode 0700. An
// existing root-owned folder counts as success and is made 0700 again; any
// other existing object of that name (a user's folder, a file, a symlink) is
// moved aside as "<name>.refused.<n>" with what it holds, and a new folder is
// made, so that nothing another user planted is ever taken for the host's.
NtStatus FltCreateDirectory(FilterInstance& instance, std::string_view name);

// True when anything of `name` exists at the volume's root.
bool FltFolderNameExists(FilterInstance& instance, std::string_view name);

// The names in folder `folder` (at the volume's root), "." and ".." left out.
NtStatus FltListFolder(FilterInstance& instance, std::string_view folder, std::vector<std::string>& names);

// The calls below that take a `folder` at the volume's root check it through
// its descriptor at every use: it must be a real folder, root's, mode 0700.
// Anything else under that name is moved aside and the folder made afresh
// (see FltCreateDirectory) before the call goes on.

// While a pin lives, the calls of its thread that take `folder` of its
// instance act on the folder the pin found (still checked through its
// descriptor, no longer by name): a sequence of them stays in one folder even
// when the name is swapped behind the mount meanwhile.
class FltFolderPin {
 public:
  FltFolderPin() = default;
  ~FltFolderPin();
  FltFolderPin(const FltFolderPin&) = delete;
  FltFolderPin& operator=(const FltFolderPin&) = delete;

 private:
  friend NtStatus FltPinFolder(FilterInstance& instance, std::string_view folder, FltFolderPin& pin);
  friend class FltFolderPinAccess;
  const FilterInstance* instance_ = nullptr;
  std::string folder_;
  std::shared_ptr<const UniqueFd> fd_;
  const FltFolderPin* previous_ = nullptr;
  bool active_ = false;
};

// Pins `folder` (at the volume's root) for this thread; an empty pin may be
// given only once.
NtStatus FltPinFolder(FilterInstance& instance, std::string_view folder, FltFolderPin& pin);

// Creates `name` in folder `folder` (at the volume's root), O_EXCL, mode 0600.
// A missing folder is kObjectPathNotFound; an existing name kObjectNameCollision.
NtStatus FltCreateFile(FilterInstance& instance, std::string_view folder, std::string_view name,
                       FltFile& out);

// Appends all of `bytes`; a short write is a failure.
NtStatus FltWriteFile(FltFile& file, std::string_view bytes);

// Copies all bytes of the stream (through `source` when it can read, else a
// new read-only descriptor of the same inode) into `target`, writes and
// truncations of the stream waiting meanwhile. A read or write failure or a
// short copy fails the copy. `copied` receives the byte count. While the
// stream is written without the host (WrittenWithoutHost), the copy is a
// clone where the file system makes them, else a copy during which the file
// did not change (tried again for a bounded while; kSharingViolation, and
// nothing in `target`, when it changed every time): always one state of the
// file.
NtStatus FltCopyFileData(FileStream& stream, FileObject* source, FltFile& target, uint64_t& copied);

// Gives `target` the owner, group, permission bits, POSIX ACL and access
// and modification times of the stream's file: a kept copy is the file as it
// was, so a version restored later is the owner's again. Call it after the
// bytes are copied (writes would change the times).
NtStatus FltCopyFileAttributes(FileStream& stream, FltFile& target);

// The bytes of the volume's file system that users without privileges may
// still use (root may use a reserve beyond them).
NtStatus FltQueryAvailableSpace(FilterInstance& instance, uint64_t& available);

// Renames `from` to `newName` inside `folder` (at the volume's root), never
// replacing an existing file.
NtStatus FltRenameIntoFolder(FilterInstance& instance, const FileLocation& from,
                             std::string_view folder, std::string_view newName);

// Adds the hard link `newName` inside `folder` to the file at `from`.
NtStatus FltLinkIntoFolder(FilterInstance& instance, const FileLocation& from,
                           std::string_view folder, std::string_view newName);

// Opens `name` in folder `folder` (at the volume's root) for appending,
// created when missing (mode 0600); anything but a regular file of root's
// under that name is refused. `size` receives its present size.
NtStatus FltOpenAppendFile(FilterInstance& instance, std::string_view folder, std::string_view name, FltFile& out,
                           uint64_t& size);

// Sets the end of file of a file the filter created for itself.
NtStatus FltSetFileSize(FltFile& file, uint64_t size);

// Reads all of `name` in folder `folder` (at the volume's root), at most
// `maxBytes` (more is kInvalidParameter).
NtStatus FltReadFolderFile(FilterInstance& instance, std::string_view folder, std::string_view name,
                           uint64_t maxBytes, std::string& bytes);

// True when `name` exists in folder `folder` (at the volume's root).
bool FltFolderEntryExists(FilterInstance& instance, std::string_view folder, std::string_view name);

// The standard information of `name` in folder `folder` (at the volume's
// root), not following a link.
NtStatus FltQueryFolderEntryInformation(FilterInstance& instance, std::string_view folder, std::string_view name,
                                        FileStandardInformation& out);

// Renames, never replacing, and deletes names inside `folder`.
NtStatus FltRenameInFolder(FilterInstance& instance, std::string_view folder,
                           std::string_view from, std::string_view to);
NtStatus FltDeleteInFolder(FilterInstance& instance, std::string_view folder, std::string_view name);

// Sets the end of file of an open file (writes waiting on a running copy).
NtStatus FltSetEndOfFile(FileObject& fileObject, uint64_t size);

}  // namespace zov::platform::filter

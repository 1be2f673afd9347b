// SafePath: opening and changing paths without trusting their text.
//
// The engine and the filter host run as root and act inside trees that users
// can write (the covered volumes seen through their raw views). Every path
// text that comes from outside (a catalogue row, an RPC parameter, a record,
// a setting) is resolved beneath a root folder held open as a descriptor:
//   1. the text is split at "/"; an empty inner component, ".", ".." or a NUL
//      is refused with 123 (invalid name) before any system call;
//   2. the folders are opened one component at a time with openat2 and
//      RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV, so neither a
//      symlink (1921) nor a mount point can be crossed and no length limit
//      (PATH_MAX) applies to the whole path;
//   3. the action runs on the final (folder descriptor, name) pair and never
//      on the text again: moves never replace (RENAME_NOREPLACE), opens never
//      follow a final symlink (O_NOFOLLOW), stats never follow one.
// A missing folder on the way is 3 (path not found); a missing last component
// is 2 (file not found). Walks of a tree open each level from its parent with
// O_NOFOLLOW and never descend a symlink.
//
// Absolute path texts (ResolvePath, OpenFolderPath): a path inside a volume's
// raw view (<raw>/Volume{G}/...) is resolved beneath that raw view as above.
// Any other absolute path is one of the program's own places (settings, logs,
// the client user's own files): it is still walked component by component,
// so deep paths work, but its folders are opened as the system finds them
// (links on the way are followed); its final component is never followed.
//
// Thread-safe: no shared state; descriptors are owned by the values returned.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Ids.h"
#include "platform/Status.h"
#include "platform/UniqueFd.h"

namespace zov::platform {

// An object located beneath a root: the open folder that holds it and its
// name in that folder. The name is one component, never "", "." or "..".
// Valid as long as `folder` is open, whatever happens to the path text.
struct Location {
  UniqueFd folder;
  std::string name;
};

// Splits a relative path text into its components. One leading and one
// trailing "/" are allowed ("/Docs/sub/" is {"Docs", "sub"}); "" and "/" are
// no components (the root itself). 123 for an empty inner component, ".",
// ".." or a NUL byte. A "\" is an ordinary name character.
Result<std::vector<std::string>> SplitPathComponents(std::string_view path);

// The process's current folder as an absolute path text; "" when it cannot
// be read.
std::string CurrentFolder();

// True for a volume GUID name "Volume{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
// (hex digits of either case).
bool IsVolumeGuidName(std::string_view name);

// Opens a trusted folder (a raw view, one of the system's places) to resolve
// beneath. The path text is the caller's own; links in it are followed.
// 3 when it (or a folder on the way) does not exist or is not a folder.
Result<UniqueFd> OpenRootFolder(const std::string& path);

// Opens the folder `path` beneath `rootFd` (O_PATH) with the safe walk:
// 123 malformed, 1921 a symlink on the way, 3 a folder missing or a file in
// the way, 17 a mount point on the way. "" or "/" reopens the root itself.
Result<UniqueFd> OpenFolderBeneath(int rootFd, std::string_view path);

// Resolves `path` beneath `rootFd`: opens its folder with the safe walk and
// keeps its last component. The path must name something below the root
// (123 for "" or "/"). Errors as OpenFolderBeneath.
Result<Location> ResolveBeneath(int rootFd, std::string_view path);

// Resolves an absolute path text (see the header comment for which root it
// is resolved beneath). 123 for a relative or malformed path, or a path in
// the raw-views folder that names no volume; 3 for an unknown volume.
Result<Location> ResolvePath(std::string_view absolutePath);

// Opens the folder of an absolute path text (O_PATH), as ResolvePath does.
// The path may be a raw view's root or "/".
Result<UniqueFd> OpenFolderPath(std::string_view absolutePath);

// Opens `name` in the folder `folderFd` as a folder that can be read
// (O_RDONLY | O_DIRECTORY | O_NOFOLLOW). 1921 for a symlink, 267 for a file,
// 2 when it does not exist. Walks open each level with this.
Result<UniqueFd> OpenSubFolder(int folderFd, const std::string& name);

// Opening and stat with the system's own flags and records are in
// platform/SafePathAt.h, for the layer's own files; above the layer,
// FileHandle.h opens files and FileInfo.h reads what they are.

// Clears the set-user-id and set-group-id bits and the file capabilities
// (security.capability) of the open file `fd`, as the kernel does when a
// file is written by someone other than its owner. A file without them is
// left as it is.
Status DropSetIdAndCapabilities(int fd);

// Moves `from` to `to` (any two folders of one volume) and never replaces:
// 183 when `to` exists, both objects left as they were; 2 when `from` is
// missing; 17 across volumes. Where the file system refuses RENAME_NOREPLACE
// a regular file is moved by link and unlink, which cannot replace either.
Status MoveNoReplace(const Location& from, const Location& to);
// MoveNoReplace for `fromName` in the open folder `fromFolderFd` to `toName`
// in `toFolderFd`, without taking the descriptors over.
Status MoveNoReplaceAt(int fromFolderFd, const std::string& fromName, int toFolderFd,
                       const std::string& toName);

// Moves the regular file `fromName` of `fromFolderFd` to `toName` in
// `toFolderFd` (one volume) by a hard link and the removal of the old name,
// never replacing. Unlike a rename between two folders, which the kernel
// serializes for the whole file system, this locks only the two folders, so
// moves from many threads overlap. A target that already is this very file
// (a move stopped between its two steps) completes the move. 183 when a
// different object has the name; 2 when `fromName` is missing; 17 across
// volumes; a refused removal undoes the link.
Status MoveByLinkAt(int fromFolderFd, const std::string& fromName, int toFolderFd, const std::string& toName);

// Creates the folder `at` with `mode` (less the umask); 183 when something
// of that name exists.
Status MakeFolder(const Location& at, FileMode mode);

// Owner, group and permission bits that newly created folders receive.
struct FolderSecurity {
  UserId owner;
  GroupId group;
  FileMode mode;  // permission bits, e.g. 0700
};

// Creates every missing folder of `path` beneath `rootFd`, in order, and
// opens the last one (O_PATH). Existing folders are left unchanged. Each new
// folder receives `security` when given. Without it, a privileged process
// (acting for others) gives it the owner, group and mode of the nearest
// existing folder above it, as a system whose new folders inherit their
// parent's access list would; an unprivileged one leaves the system defaults
// (its umask). Owner and mode are set through the new folder's own
// descriptor, never through its name, and the folder is never wider than
// 0700 before they are set. Folders created before a failure remain.
// 267 when a component exists and is not a folder; 1921 for a symlink on the
// way; 123 malformed.
Result<UniqueFd> CreateFolderTreeBeneath(int rootFd, std::string_view path,
                                         const FolderSecurity* security = nullptr);

// CreateFolderTreeBeneath for an absolute path text, beneath the root that
// ResolvePath would choose. An existing folder (the root included) is opened
// and left unchanged.
Result<UniqueFd> CreateFolderTreePath(std::string_view absolutePath,
                                      const FolderSecurity* security = nullptr);

// Sets up a folder just created, through its descriptor (O_RDONLY; owner,
// group, mode and access lists may all be set through it).
using NewFolderSetter = std::function<Status(int newFolderFd)>;

// CreateFolderTreePath where `setNewFolder` gives each new folder its
// security instead; a failure of it ends the creation with that failure.
Result<UniqueFd> CreateFolderTreePath(std::string_view absolutePath,
                                      const NewFolderSetter& setNewFolder);

// Removes the file (or symlink) at `at`; 2 when missing, 5 for a folder.
Status RemoveFile(const Location& at);

// RemoveFile, where a file that root may not remove only because it is marked
// immutable or append-only loses those two marks (nothing else) and is
// removed.
Status RemoveFileUnmarking(const Location& at);

// Removes the empty folder at `at`; 145 when it is not empty, 2 when missing.
Status RemoveFolder(const Location& at);

// Removes `at` and, when it is a folder, everything below it, never following
// a link (a symlink is removed, not its target). Works at any depth. Stops at
// the first failure.
Status RemoveTree(const Location& at);

// What a folder entry is, read without following links.
enum class EntryKind { kFolder, kFile, kSymlink, kOther };

struct FolderEntry {
  std::string name;
  EntryKind kind;
};

// The entries of the folder `folderFd` (any descriptor of a folder, O_PATH
// included) in the order the system returns them, "." and ".." dropped. A
// symlink is kSymlink whatever it points to. Errors as the folder's open.
Result<std::vector<FolderEntry>> ReadFolder(int folderFd);

// A visitor of WalkTree: called with the open folder that holds an entry, the
// entry's path relative to the walk's start ("a/b/c") and the entry. Returns
// false to stop the walk.
using TreeVisitor = std::function<bool(int folderFd, const std::string& relativePath,
                                       const FolderEntry& entry)>;

// Walks everything below the folder `folderFd`, never entering a symlink: each
// entry is visited before the contents of a folder entry (pre-order). Folders
// that cannot be opened are passed over. Returns false when the visitor
// stopped the walk.
bool WalkTree(int folderFd, const TreeVisitor& visitor);

}  // namespace zov::platform

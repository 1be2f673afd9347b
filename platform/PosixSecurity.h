// PosixSecurity: the bridges between security descriptors and Linux file
// permissions:
//
//  - DescriptorForFile: a kept file's descriptor from its owner, group, mode
//    and POSIX ACL. Group, everyone and ACL entries are granted only where
//    every folder above the file can be searched by them, so files in
//    private folders stay private in the bin;
//  - FolderAccess: an access list turned into the owner, group, mode and
//    POSIX ACLs (access and default) of a folder the system creates.
//
// Values and functions of their arguments; any thread. File reads and
// changes go through the descriptors given, except ReadFolderChain, which
// walks a path without following links.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/Ids.h"
#include "platform/SecurityDescriptor.h"
#include "platform/Status.h"

namespace zov::platform {

// Owner, group, permission bits and POSIX ACL entries of one file or
// folder. Permission bits are 4 (r), 2 (w), 1 (x).
struct PosixPermissions {
  struct Entry {
    uint32_t id;     // uid or gid
    unsigned perms;  // rwx bits, before the mask

    bool operator==(const Entry&) const = default;
  };

  UserId owner = 0;
  GroupId group = 0;
  unsigned ownerPerms = 0;
  unsigned groupPerms = 0;  // the owning group's entry, before the mask
  unsigned otherPerms = 0;
  std::vector<Entry> namedUsers;
  std::vector<Entry> namedGroups;
  std::optional<unsigned> mask;  // present when the ACL has a mask entry

  // Owner, group and the permission bits of `mode`, no ACL entries.
  static PosixPermissions FromMode(UserId owner, GroupId group, FileMode mode);

  bool operator==(const PosixPermissions&) const = default;
};

// Reads owner, group, mode and access ACL of the object behind `fd` (an
// O_PATH descriptor will do). A file system without ACLs gives the mode.
Result<PosixPermissions> ReadPosixPermissions(int fd);

// Reads the permissions of every folder of an absolute folder path, "/"
// first and the folder itself last, walking with O_PATH | O_NOFOLLOW: a
// symbolic link on the way fails with 1921. Must not be used on a path that
// passes through a FUSE mount served by the calling process.
Result<std::vector<PosixPermissions>> ReadFolderChain(
    std::string_view absoluteFolder);

// The descriptor of a file: owner "S-1-22-1-<uid>" (uid 0: "S-1-5-18"),
// group "S-1-22-2-<gid>", and a DACL that gives each POSIX class its rights
// (r: FILE_GENERIC_READ, w: FILE_GENERIC_WRITE, x: FILE_GENERIC_EXECUTE; the
// owner also DELETE, READ_CONTROL, WRITE_DAC and WRITE_OWNER), with deny
// ACEs that keep POSIX precedence (an owner without r is refused r even when
// others have it). `folders` are the folders above the file, outermost
// first; a group, named entry or everyone is granted nothing unless it can
// search every one of them.
SecurityDescriptor DescriptorForFile(const PosixPermissions& file,
                                     std::span<const PosixPermissions> folders);

// What an access list makes of a folder the system creates. Unset owner or
// group leave the folder's own.
struct FolderAccess {
  std::optional<UserId> owner;
  std::optional<GroupId> group;
  PosixPermissions access;  // owner/group ids unused
  // What inheritable entries give objects created inside; written as a
  // default ACL where it says more than the folder's own permissions.
  std::optional<PosixPermissions> inherit;

  bool operator==(const FolderAccess&) const = default;
};

// Maps a descriptor onto a folder, never wider than the DACL: an ACE whose
// SID maps to no local user or group is left out, deny ACEs remove what they
// deny from the allowed rights of that SID (and of everyone, for Everyone),
// and a folder right is given only where the ACE holds all the rights it
// needs (r: list; w: add file and add sub-folder; x: traverse). Root's SIDs
// count for the owner when the owner is root. Inheritable ACEs (OI, CI)
// become a default ACL, CREATOR OWNER and CREATOR GROUP its owner and group
// entries. No DACL gives rwx to all; an empty DACL gives nothing.
FolderAccess FolderAccessFromDescriptor(const SecurityDescriptor& descriptor);

// As above from SDDL text; a text that does not parse gives a private folder
// (0700, owner and group left as they are), never a wider one.
FolderAccess FolderAccessFromSddl(std::string_view sddl);

// Sets owner, group, mode (set-id and sticky bits cleared), access ACL and
// default ACL of the folder behind `folderFd` (any descriptor, O_PATH will
// do). Removes an ACL the folder inherited that `access` does not hold.
Status ApplyFolderAccess(int folderFd, const FolderAccess& access);

}  // namespace zov::platform

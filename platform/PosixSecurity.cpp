// PosixSecurity: security descriptors from and onto Linux owners, modes and
// POSIX ACLs (libacl).
#include "platform/PosixSecurity.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <type_traits>

#include "platform/Errors.h"

namespace zov::platform {
namespace {

// ---------------------------------------------------------------------------
// POSIX permissions and descriptors

constexpr unsigned kRead = 4;
constexpr unsigned kWrite = 2;
constexpr unsigned kSearch = 1;

// The rights an rwx set gives on a file.
uint32_t FileRightsOf(unsigned perms, bool owner) {
  uint32_t mask = 0;
  if (perms & kRead) mask |= rights::kFileGenericRead;
  if (perms & kWrite) mask |= rights::kFileGenericWrite | (owner ? rights::kDelete : 0);
  if (perms & kSearch) mask |= rights::kFileGenericExecute;
  if (owner) mask |= rights::kReadControl | rights::kWriteDac | rights::kWriteOwner;
  return mask;
}

// Permission bits of a group-class entry after the ACL mask.
unsigned Masked(const PosixPermissions& p, unsigned perms) {
  return p.mask ? perms & *p.mask : perms;
}

bool AllGroupClassSearch(const PosixPermissions& folder) {
  if (!(Masked(folder, folder.groupPerms) & kSearch)) return false;
  return std::all_of(folder.namedGroups.begin(), folder.namedGroups.end(),
                     [&](const PosixPermissions::Entry& e) {
                       return Masked(folder, e.perms) & kSearch;
                     });
}

bool AllNamedUsersSearch(const PosixPermissions& folder) {
  return std::all_of(folder.namedUsers.begin(), folder.namedUsers.end(),
                     [&](const PosixPermissions::Entry& e) {
                       return Masked(folder, e.perms) & kSearch;
                     });
}

const PosixPermissions::Entry* FindEntry(const std::vector<PosixPermissions::Entry>& entries,
                                         uint32_t id) {
  for (const PosixPermissions::Entry& entry : entries) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

// Can every user search `folder`? Every entry must grant search.
bool EveryoneCanSearch(const PosixPermissions& folder) {
  return (folder.ownerPerms & kSearch) && AllNamedUsersSearch(folder) &&
         AllGroupClassSearch(folder) && (folder.otherPerms & kSearch);
}

// Can the user `uid` search `folder`? Its group memberships are unknown, so
// where they would decide, every group-class entry and "other" must grant.
bool UserCanSearch(const PosixPermissions& folder, uid_t uid) {
  if (uid == folder.owner) return folder.ownerPerms & kSearch;
  if (const PosixPermissions::Entry* entry = FindEntry(folder.namedUsers, uid))
    return Masked(folder, entry->perms) & kSearch;
  return AllGroupClassSearch(folder) && (folder.otherPerms & kSearch);
}

// Can every member of `gid` search `folder`? A member may be the owner or a
// named user, whose entries come first; otherwise the group's own entry
// decides, or, without one, every group-class entry and "other".
bool GroupMembersCanSearch(const PosixPermissions& folder, gid_t gid) {
  if (!(folder.ownerPerms & kSearch) || !AllNamedUsersSearch(folder)) return false;
  const PosixPermissions::Entry* named = FindEntry(folder.namedGroups, gid);
  if (gid == folder.group || named) {
    // Any of the group's own entries that grants search lets it through.
    const bool byOwningGroup =
        gid == folder.group && (Masked(folder, folder.groupPerms) & kSearch);
    const bool byNamedEntry = named && (Masked(folder, named->perms) & kSearch);
    return byOwningGroup || byNamedEntry;
  }
  return AllGroupClassSearch(folder) && (folder.otherPerms & kSearch);
}

template <typename Predicate>
bool AllFolders(std::span<const PosixPermissions> folders, Predicate canSearch) {
  return std::all_of(folders.begin(), folders.end(), canSearch);
}

// ---------------------------------------------------------------------------
// libacl helpers

struct AclDeleter {
  void operator()(void* acl) const { acl_free(acl); }
};
using AclHandle = std::unique_ptr<std::remove_pointer_t<acl_t>, AclDeleter>;

std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

unsigned PermsOf(acl_permset_t permset) {
  unsigned perms = 0;
  if (acl_get_perm(permset, ACL_READ) == 1) perms |= kRead;
  if (acl_get_perm(permset, ACL_WRITE) == 1) perms |= kWrite;
  if (acl_get_perm(permset, ACL_EXECUTE) == 1) perms |= kSearch;
  return perms;
}

bool AddAclEntry(acl_t* acl, acl_tag_t tag, const uint32_t* qualifier, unsigned perms) {
  acl_entry_t entry;
  acl_permset_t permset;
  if (acl_create_entry(acl, &entry) != 0 || acl_set_tag_type(entry, tag) != 0) return false;
  if (qualifier && acl_set_qualifier(entry, qualifier) != 0) return false;
  if (acl_get_permset(entry, &permset) != 0 || acl_clear_perms(permset) != 0) return false;
  if ((perms & kRead) && acl_add_perm(permset, ACL_READ) != 0) return false;
  if ((perms & kWrite) && acl_add_perm(permset, ACL_WRITE) != 0) return false;
  if ((perms & kSearch) && acl_add_perm(permset, ACL_EXECUTE) != 0) return false;
  return acl_set_permset(entry, permset) == 0;
}

bool HasNamedEntries(const PosixPermissions& p) {
  return !p.namedUsers.empty() || !p.namedGroups.empty();
}

// The mask an ACL with named entries needs: every group-class permission.
unsigned GroupClassUnion(const PosixPermissions& p) {
  unsigned perms = p.groupPerms;
  for (const auto& e : p.namedUsers) perms |= e.perms;
  for (const auto& e : p.namedGroups) perms |= e.perms;
  return perms;
}

AclHandle BuildAcl(const PosixPermissions& p) {
  acl_t acl = acl_init(5);
  if (!acl) return nullptr;
  bool ok = AddAclEntry(&acl, ACL_USER_OBJ, nullptr, p.ownerPerms) &&
            AddAclEntry(&acl, ACL_GROUP_OBJ, nullptr, p.groupPerms) &&
            AddAclEntry(&acl, ACL_OTHER, nullptr, p.otherPerms);
  for (const auto& e : p.namedUsers) ok = ok && AddAclEntry(&acl, ACL_USER, &e.id, e.perms);
  for (const auto& e : p.namedGroups) ok = ok && AddAclEntry(&acl, ACL_GROUP, &e.id, e.perms);
  if (ok && HasNamedEntries(p))
    ok = AddAclEntry(&acl, ACL_MASK, nullptr, p.mask.value_or(GroupClassUnion(p)));
  AclHandle handle(acl);  // only now: acl_create_entry may move the ACL
  if (!ok) return nullptr;
  return handle;
}

// Folds named entries for the folder's own owner and group into the owner and
// group entries, and gives the mask that named entries need.
PosixPermissions Normalized(PosixPermissions p, uid_t owner, gid_t group) {
  auto fold = [](std::vector<PosixPermissions::Entry>& entries, uint32_t id,
                 unsigned& into) {
    for (auto it = entries.begin(); it != entries.end();) {
      if (it->id == id) {
        into |= it->perms;
        it = entries.erase(it);
      } else {
        ++it;
      }
    }
  };
  fold(p.namedUsers, owner, p.ownerPerms);
  fold(p.namedGroups, group, p.groupPerms);
  p.owner = owner;
  p.group = group;
  p.mask = HasNamedEntries(p) ? std::optional<unsigned>(GroupClassUnion(p)) : std::nullopt;
  return p;
}

// ---------------------------------------------------------------------------
// Descriptor -> folder permissions

// The folder rights an ACE mask holds: a right is given only when the mask
// holds everything it lets a user do.
unsigned FolderPermsOf(uint32_t mask) {
  unsigned perms = 0;
  if (mask & rights::kReadData) perms |= kRead;
  if ((mask & (rights::kWriteData | rights::kAppendData)) ==
      (rights::kWriteData | rights::kAppendData))
    perms |= kWrite;
  if (mask & rights::kExecute) perms |= kSearch;
  return perms;
}

// The folder rights a deny ACE takes away: any right it touches a part of.
unsigned DeniedFolderPermsOf(uint32_t mask) {
  unsigned perms = 0;
  if (mask & rights::kReadData) perms |= kRead;
  if (mask & (rights::kWriteData | rights::kAppendData)) perms |= kWrite;
  if (mask & rights::kExecute) perms |= kSearch;
  return perms;
}

// Who an ACE names, as a POSIX class.
struct Principal {
  enum Kind { kNone, kOwner, kGroup, kEveryone, kUser, kNamedGroup } kind = kNone;
  uint32_t id = 0;
  bool operator<(const Principal& o) const {
    return kind != o.kind ? kind < o.kind : id < o.id;
  }
};

// `forInheritance`: CREATOR OWNER and CREATOR GROUP stand for the owner and
// group of objects created later; on the folder itself they name nobody.
Principal PrincipalOf(std::string_view sid, std::optional<uid_t> owner,
                      std::optional<gid_t> group, bool forInheritance) {
  if (sid == kEveryoneSid || sid == kAuthenticatedUsersSid) return {Principal::kEveryone};
  if (sid == kOwnerRightsSid) return {Principal::kOwner};
  if (sid == kCreatorOwnerSid) return forInheritance ? Principal{Principal::kOwner} : Principal{};
  if (sid == kCreatorGroupSid) return forInheritance ? Principal{Principal::kGroup} : Principal{};
  if (std::optional<uid_t> uid = UidFromSid(sid)) {
    if (owner && *owner == *uid) return {Principal::kOwner};
    // Root needs no entry on a folder someone else owns; with the owner not
    // yet known, the entry is folded into the owner's if root owns it.
    if (*uid == 0 && owner) return {};
    return {Principal::kUser, *uid};
  }
  if (std::optional<gid_t> gid = GidFromSid(sid)) {
    if (group && *group == *gid) return {Principal::kGroup};
    return {Principal::kNamedGroup, *gid};
  }
  return {};
}

// Allowed minus denied rights per principal, over the ACEs that `select`
// takes. Everyone's rights reach every class, as an Everyone ACE does on
// Windows; a deny for Everyone is taken from every class.
PosixPermissions PermissionsFromAces(const std::vector<Ace>& aces,
                                     std::optional<uid_t> owner,
                                     std::optional<gid_t> group, bool forInheritance) {
  std::map<Principal, unsigned> allowed, denied;
  for (const Ace& ace : aces) {
    const bool inheritable =
        ace.flags & (ace_flags::kObjectInherit | ace_flags::kContainerInherit);
    if (forInheritance ? !inheritable : (ace.flags & ace_flags::kInheritOnly)) continue;
    Principal who = PrincipalOf(ace.sid, owner, group, forInheritance);
    if (who.kind == Principal::kNone) continue;
    const uint32_t mask = MapGenericRights(ace.mask, kFileGenericMapping);
    if (ace.type == AceType::kAllowed) allowed[who] |= FolderPermsOf(mask);
    else denied[who] |= DeniedFolderPermsOf(mask);
  }
  const unsigned everyoneAllowed = allowed[{Principal::kEveryone}];
  const unsigned everyoneDenied = denied[{Principal::kEveryone}];
  auto finalPerms = [&](const Principal& who) {
    return (allowed[who] | everyoneAllowed) & ~denied[who] & ~everyoneDenied & 7u;
  };
  PosixPermissions p;
  p.ownerPerms = finalPerms({Principal::kOwner});
  p.groupPerms = finalPerms({Principal::kGroup});
  p.otherPerms = everyoneAllowed & ~everyoneDenied & 7u;
  for (const auto& [who, perms] : allowed) {
    if (who.kind == Principal::kUser) p.namedUsers.push_back({who.id, finalPerms(who)});
    if (who.kind == Principal::kNamedGroup) p.namedGroups.push_back({who.id, finalPerms(who)});
  }
  return p;
}

}  // namespace

PosixPermissions PosixPermissions::FromMode(uid_t owner, gid_t group, mode_t mode) {
  PosixPermissions p;
  p.owner = owner;
  p.group = group;
  p.ownerPerms = (mode >> 6) & 7;
  p.groupPerms = (mode >> 3) & 7;
  p.otherPerms = mode & 7;
  return p;
}

Result<PosixPermissions> ReadPosixPermissions(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return StatusFromErrno(errno, "fstat");
  PosixPermissions p = PosixPermissions::FromMode(st.st_uid, st.st_gid, st.st_mode);
  if (S_ISLNK(st.st_mode)) return p;  // a link has no ACL of its own

  AclHandle acl(acl_get_file(FdPath(fd).c_str(), ACL_TYPE_ACCESS));
  if (!acl) {
    if (errno == ENOTSUP || errno == EOPNOTSUPP) return p;  // no ACLs here
    return StatusFromErrno(errno, "read access ACL");
  }
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl.get(), which, &entry) == 1;
       which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    acl_permset_t permset;
    if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &permset) != 0)
      return StatusFromErrno(errno, "read ACL entry");
    const unsigned perms = PermsOf(permset);
    switch (tag) {
      case ACL_USER_OBJ: p.ownerPerms = perms; break;
      case ACL_GROUP_OBJ: p.groupPerms = perms; break;
      case ACL_OTHER: p.otherPerms = perms; break;
      case ACL_MASK: p.mask = perms; break;
      case ACL_USER:
      case ACL_GROUP: {
        void* qualifier = acl_get_qualifier(entry);
        if (!qualifier) return StatusFromErrno(errno, "read ACL qualifier");
        const uint32_t id = *static_cast<uint32_t*>(qualifier);
        acl_free(qualifier);
        (tag == ACL_USER ? p.namedUsers : p.namedGroups).push_back({id, perms});
        break;
      }
      default: break;
    }
  }
  return p;
}

Result<std::vector<PosixPermissions>> ReadFolderChain(std::string_view absoluteFolder) {
  if (!absoluteFolder.starts_with('/'))
    return Status::Error(zov::win32::kInvalidName,
                         "not an absolute folder: " + std::string(absoluteFolder));
  int current = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (current < 0) return StatusFromErrno(errno, "open /");
  std::vector<PosixPermissions> chain;
  std::string_view rest = absoluteFolder;
  Status failure;
  while (true) {
    Result<PosixPermissions> p = ReadPosixPermissions(current);
    if (!p) {
      failure = p.status();
      break;
    }
    chain.push_back(std::move(*p));
    while (rest.starts_with('/')) rest.remove_prefix(1);
    if (rest.empty()) break;
    const size_t slash = rest.find('/');
    const std::string name(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (name == "." || name == "..") {
      failure = Status::Error(zov::win32::kInvalidName,
                              "dot component in " + std::string(absoluteFolder));
      break;
    }
    const int next = openat(current, name.c_str(),
                            O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      const int error = errno;
      struct stat st;
      if (fstatat(current, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        failure = Status::Error(zov::win32::kCantResolveFilename,
                                "symbolic link in " + std::string(absoluteFolder));
      } else {
        failure = StatusFromErrno(error, "open " + name, MissingMeans::kPath);
      }
      break;
    }
    close(current);
    current = next;
  }
  close(current);
  if (!failure.ok()) return failure;
  return chain;
}

SecurityDescriptor DescriptorForFile(const PosixPermissions& file,
                                     std::span<const PosixPermissions> folders) {
  SecurityDescriptor descriptor;
  descriptor.owner = UserSidFromUid(file.owner);
  descriptor.group = GroupSidFromGid(file.group);

  // Each POSIX class with the rights it is granted: nothing when it cannot
  // search every folder above the file. A class with no rights still takes
  // part, since it must be refused what a later class grants.
  struct Named {
    std::string sid;
    uint32_t rights;
  };
  std::vector<Named> users, groups;
  for (const PosixPermissions::Entry& e : file.namedUsers) {
    const bool reaches = AllFolders(folders, [&](const PosixPermissions& f) {
      return UserCanSearch(f, e.id);
    });
    users.push_back({UserSidFromUid(e.id),
                     reaches ? FileRightsOf(Masked(file, e.perms), false) : 0});
  }
  const bool groupReaches = AllFolders(folders, [&](const PosixPermissions& f) {
    return GroupMembersCanSearch(f, file.group);
  });
  groups.push_back({descriptor.group,
                    groupReaches ? FileRightsOf(Masked(file, file.groupPerms), false) : 0});
  for (const PosixPermissions::Entry& e : file.namedGroups) {
    const bool reaches = AllFolders(folders, [&](const PosixPermissions& f) {
      return GroupMembersCanSearch(f, e.id);
    });
    groups.push_back({GroupSidFromGid(e.id),
                      reaches ? FileRightsOf(Masked(file, e.perms), false) : 0});
  }
  const uint32_t otherRights = AllFolders(folders, EveryoneCanSearch)
                                   ? FileRightsOf(file.otherPerms, false)
                                   : 0;
  const uint32_t ownerRights = FileRightsOf(file.ownerPerms, true);

  // POSIX takes the first class that matches the caller: owner, named user,
  // the groups together, other. Each class is allowed its own rights and
  // denied what a later class would add, so ACEs taken in order agree.
  uint32_t groupRights = 0, userRights = 0;
  for (const Named& g : groups) groupRights |= g.rights;
  for (const Named& u : users) userRights |= u.rights;

  std::vector<Ace> aces;
  auto add = [&](AceType type, uint32_t mask, const std::string& sid) {
    if (mask) aces.push_back({type, 0, mask, sid});
  };
  add(AceType::kAllowed, ownerRights, descriptor.owner);
  add(AceType::kDenied, (userRights | groupRights | otherRights) & ~ownerRights,
      descriptor.owner);
  for (const Named& u : users) {
    add(AceType::kAllowed, u.rights, u.sid);
    add(AceType::kDenied, (groupRights | otherRights) & ~u.rights, u.sid);
  }
  for (const Named& g : groups) add(AceType::kAllowed, g.rights, g.sid);
  for (const Named& g : groups) add(AceType::kDenied, otherRights & ~g.rights, g.sid);
  add(AceType::kAllowed, otherRights, std::string(kEveryoneSid));

  descriptor.dacl = Dacl{};
  descriptor.dacl->aces = std::move(aces);
  return descriptor;
}

FolderAccess FolderAccessFromDescriptor(const SecurityDescriptor& descriptor) {
  FolderAccess access;
  if (!descriptor.owner.empty()) access.owner = UidFromSid(descriptor.owner);
  if (!descriptor.group.empty()) access.group = GidFromSid(descriptor.group);
  if (!descriptor.dacl || descriptor.dacl->isNull) {
    access.access = PosixPermissions::FromMode(0, 0, 0777);
    return access;
  }
  const std::vector<Ace>& aces = descriptor.dacl->aces;
  access.access = PermissionsFromAces(aces, access.owner, access.group, false);
  const bool inheritable = std::any_of(aces.begin(), aces.end(), [](const Ace& ace) {
    return ace.flags & (ace_flags::kObjectInherit | ace_flags::kContainerInherit);
  });
  if (inheritable)
    access.inherit = PermissionsFromAces(aces, access.owner, access.group, true);
  return access;
}

FolderAccess FolderAccessFromSddl(std::string_view sddl) {
  Result<SecurityDescriptor> descriptor = SecurityDescriptor::FromSddl(sddl);
  if (descriptor) return FolderAccessFromDescriptor(*descriptor);
  FolderAccess privateFolder;
  privateFolder.access = PosixPermissions::FromMode(0, 0, 0700);
  return privateFolder;
}

Status ApplyFolderAccess(int folderFd, const FolderAccess& access) {
  struct stat st;
  if (fstat(folderFd, &st) != 0) return StatusFromErrno(errno, "fstat folder");
  const uid_t owner = access.owner.value_or(st.st_uid);
  const gid_t group = access.group.value_or(st.st_gid);
  const std::string path = FdPath(folderFd);

  if (owner != st.st_uid || group != st.st_gid) {
    if (fchownat(folderFd, "", owner, group, AT_EMPTY_PATH) != 0)
      return StatusFromErrno(errno, "set folder owner");
  }
  const PosixPermissions perms = Normalized(access.access, owner, group);
  const unsigned groupClass = perms.mask.value_or(perms.groupPerms);
  const mode_t mode = (perms.ownerPerms << 6) | (groupClass << 3) | perms.otherPerms;
  if (chmod(path.c_str(), mode) != 0) return StatusFromErrno(errno, "set folder mode");

  // The access ACL is always written, so an extended ACL inherited from the
  // parent's default ACL does not survive; a minimal one only sets the mode.
  AclHandle acl = BuildAcl(perms);
  if (!acl) return StatusFromErrno(errno, "build access ACL");
  if (acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl.get()) != 0) {
    const bool unsupported = errno == ENOTSUP || errno == EOPNOTSUPP;
    if (!unsupported || HasNamedEntries(perms))
      return StatusFromErrno(errno, "set folder access ACL");
  }

  // A default ACL that says what the folder's own permissions say adds
  // nothing: objects created inside then take their mode as usual.
  std::optional<PosixPermissions> inherit;
  if (access.inherit) {
    inherit = Normalized(*access.inherit, owner, group);
    if (!HasNamedEntries(*inherit) && inherit->ownerPerms == perms.ownerPerms &&
        inherit->groupPerms == perms.groupPerms && inherit->otherPerms == perms.otherPerms &&
        !HasNamedEntries(perms))
      inherit.reset();
  }
  if (inherit) {
    AclHandle defaults = BuildAcl(*inherit);
    if (!defaults) return StatusFromErrno(errno, "build default ACL");
    if (acl_set_file(path.c_str(), ACL_TYPE_DEFAULT, defaults.get()) != 0)
      return StatusFromErrno(errno, "set folder default ACL");
  } else if (acl_delete_def_file(path.c_str()) != 0 && errno != ENOTSUP &&
             errno != EOPNOTSUPP) {
    return StatusFromErrno(errno, "remove folder default ACL");
  }
  return Status::Ok();
}

}  // namespace zov::platform
// Restore and delete of kept items: kept copies moved (or, from another
// volume's bin, copied) back into the volume's folders without ever replacing
// a file, kept copies removed for good, and their rows removed afterwards.
//
// Every path is a raw-view path and is resolved beneath its raw view without
// following a link (platform/SafePath.h); the items' values come from the
// catalogue's rows, looked up by unique name.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <span>

#include "BinStore/BinList.h"
#include "BinStore/CatalogueDatabase.h"
#include "Common/BinFolderNames.h"
#include "Common/ClashName.h"
#include "Common/DateText.h"
#include "Utils/LogData.h"
#include "platform/Errors.h"
#include "platform/FileCopy.h"
#include "platform/FileInfo.h"
#include "platform/PendingFile.h"
#include "platform/Places.h"
#include "platform/SafePath.h"
#include "platform/Text.h"

namespace zov {

namespace {

// The sticky bit of a folder's mode: only owners remove its entries.
constexpr platform::FileMode kStickyBit = 01000;

// The numbered names tried when a name and its bracketed form are taken.
constexpr int kNumberedNames = 10000;

// Unique names looked up in one query by DeleteFiles.
constexpr size_t kLookUpBatch = 256;

constexpr const char* kItemColumnsByName =
    "SELECT UniqueName, FileName, DeleteTime, FileSize, ParentFolder, ProcessName, UserSID, "
    "UserName, UserDomain, UserDisplay, SDDL, VolumeName FROM AllTablesView";

constexpr const char* kItemByUniqueName =
    "SELECT UniqueName, FileName, DeleteTime, FileSize, ParentFolder, ProcessName, UserSID, "
    "UserName, UserDomain, UserDisplay, SDDL, VolumeName FROM AllTablesView "
    "WHERE (UniqueName = ?1);";

// Unique names compare without regard to ASCII case (the column's NOCASE).
std::string FoldUniqueName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// One page of rows for the look for missing copies: ?1 is the last rowid
// read, ?2 the page size.
constexpr int kRowsOfCopiesPageSize = 1000;
constexpr const char* kRowsOfCopiesPage =
    "SELECT BinFiles.rowid, UniqueName, FileName, ParentFolder, VolumeName FROM BinFiles "
    "INNER JOIN ParentFolders ON BinFiles.[ParentFolderID] = ParentFolders.[ParentFolderID] "
    "LEFT JOIN FileVolumes ON BinFiles.[FileVolumeID] = FileVolumes.[FileVolumeID] "
    "WHERE BinFiles.rowid > ?1 ORDER BY BinFiles.rowid LIMIT ?2;";

// The first failure among the items of one call: the call's answer, while
// the items after it are still acted on.
class FirstFailure {
 public:
  void Note(const Status& failure) {
    if (first_.ok()) first_ = failure;
  }
  const Status& status() const { return first_; }

 private:
  Status first_;
};

bool IsClash(const Status& status) {
  return status.Is(win32::kAlreadyExists) || status.Is(win32::kFileExists);
}

// A walk that stopped at a symlink or a mount point is a refusal; only a
// rename between two mounts may lead to copying.
Status AsRefusal(const Status& status) {
  if (status.Is(win32::kNotSameDevice) || status.Is(win32::kCantResolveFilename)) {
    return Status::Error(win32::kAccessDenied, status.message());
  }
  return status;
}

// Which name a placement ended on.
enum class Placed { kName, kBracketed, kNumbered };

struct Placement {
  Status status;
  Placed placed = Placed::kName;
};

// Tries `place` with `fileName`; when that is taken, with the bracketed
// delete time before the extension; when that is taken too, with "_0" to
// "_9999" before the extension, up to the first success.
Placement PlaceWithoutReplacing(std::string_view fileName, std::string_view deleteTime,
                                const std::function<Status(const std::string&)>& place) {
  Placement result{place(std::string(fileName)), Placed::kName};
  if (result.status.ok() || !IsClash(result.status)) return result;

  const auto [name, extension] = SplitExtension(fileName);
  const std::string bracket = BracketedDeleteTime(deleteTime);
  if (!bracket.empty()) {
    result = {place(name + bracket + extension), Placed::kBracketed};
    if (result.status.ok() || !IsClash(result.status)) return result;
  }
  for (int i = 0; i < kNumberedNames; ++i) {
    result = {place(name + "_" + std::to_string(i) + extension), Placed::kNumbered};
    if (result.status.ok()) break;
  }
  return result;
}

// A raw-view path split into its volume and the path beneath the raw view.
struct RawViewPath {
  std::string volume;
  std::string rest;  // "/folder/name"
};

Result<RawViewPath> SplitRawViewPath(std::string_view path) {
  const std::string prefix = platform::RawViewsFolder() + "/";
  if (path.substr(0, prefix.size()) != prefix) {
    return Status::Error(win32::kInvalidName, "not a volume path: " + std::string(path));
  }
  path.remove_prefix(prefix.size());
  const size_t slash = path.find('/');
  if (slash == std::string_view::npos || !platform::IsVolumeGuidName(path.substr(0, slash))) {
    return Status::Error(win32::kInvalidName, "not a volume path: " + std::string(path));
  }
  return RawViewPath{std::string(path.substr(0, slash)), std::string(path.substr(slash))};
}

std::string JoinComponents(const std::vector<std::string>& parts, size_t count) {
  std::string path = "/";
  for (size_t i = 0; i < count; ++i) path += parts[i] + "/";
  return path;
}

// The deepest folder of `folder` (beneath `rootFd`) that exists, as a path
// text, and its descriptor.
Result<std::pair<std::string, platform::UniqueFd>> NearestExistingFolder(
    int rootFd, std::string_view folder) {
  auto parts = platform::SplitPathComponents(folder);
  if (!parts) return parts.status();
  size_t count = parts->size();
  while (true) {
    const std::string path = JoinComponents(*parts, count);
    auto opened = platform::OpenFolderBeneath(rootFd, path);
    if (opened) return std::make_pair(path, std::move(opened.value()));
    if (!opened.status().Is(win32::kPathNotFound) || count == 0) {
      return AsRefusal(opened.status());
    }
    --count;
  }
}

// Creates the missing folders of `folder` beneath `rootFd` for a file owned
// by `owner`/`group`, restored by `caller` (nullptr: the engine itself).
// Folders made for a caller who is not an administrator belong to that
// caller, as the folders it made itself would: the caller chooses which kept
// file it restores, and so must not choose who owns what it creates. Folders
// made for an administrator or the engine take the owner, group and mode of
// the nearest existing folder; when that is root's, they belong to the kept
// file's owner instead, so that a user's restored tree is the user's. Either
// way they keep that folder's permissions for others, never writable by them.
Status CreateRestoreFolders(int rootFd, std::string_view folder, platform::UserId owner,
                            platform::GroupId group, const platform::CallerIdentity* caller) {
  auto nearest = NearestExistingFolder(rootFd, folder);
  if (!nearest) return nearest.status();
  auto above = platform::FileInfoOf(nearest->second.get());
  if (!above) return above.status();
  const platform::FileMode mode = (above->mode & 0755) | 0700;
  platform::FolderSecurity security{owner, group, mode};
  bool ownSecurity = above->owner == 0 && owner != 0;
  if (caller != nullptr && !caller->privileged()) {
    security = platform::FolderSecurity{caller->uid(), caller->gid(), mode};
    ownSecurity = true;
  }
  auto created =
      platform::CreateFolderTreeBeneath(rootFd, folder, ownSecurity ? &security : nullptr);
  return created ? Status::Ok() : AsRefusal(created.status());
}

// The target's folder opened and its name, creating the folder when it is
// missing (for a file of `owner`/`group`, restored by `caller`). A symlink or
// mount point on the way is refused with 5.
Result<platform::Location> ResolveTarget(const std::string& target, platform::UserId owner,
                                         platform::GroupId group,
                                         const platform::CallerIdentity* caller,
                                         bool& createdFolders) {
  createdFolders = false;
  auto resolved = platform::ResolvePath(target);
  if (resolved || !resolved.status().Is(win32::kPathNotFound)) {
    return resolved ? std::move(resolved) : Result<platform::Location>(AsRefusal(resolved.status()));
  }
  auto split = SplitRawViewPath(target);
  if (!split) return split.status();
  auto root = platform::OpenRootFolder(platform::RawViewPath(split->volume));
  if (!root) return root.status();
  const std::string folder = split->rest.substr(0, split->rest.rfind('/') + 1);
  const Status created = CreateRestoreFolders(root->get(), folder, owner, group, caller);
  if (!created.ok()) return created;
  createdFolders = true;
  resolved = platform::ResolvePath(target);
  return resolved ? std::move(resolved) : Result<platform::Location>(AsRefusal(resolved.status()));
}

// The stored copy at `source`, opened for reading, with its status. Only a
// regular file is a stored copy.
struct Source {
  platform::Location location;
  platform::UniqueFd file;
  platform::FileInfo info;
};

Result<Source> OpenSource(const std::string& source) {
  auto location = platform::ResolvePath(source);
  if (!location) return AsRefusal(location.status());
  // Looked at before it is opened: opening a device or a pipe could act.
  auto kind = platform::FileInfoAt(*location);
  if (!kind) return kind.status();
  if (kind->kind != platform::EntryKind::kFile) {
    return Status::Error(win32::kAccessDenied, "not a stored file: " + source);
  }
  auto file = platform::OpenRegularFileIn(location->folder.get(), location->name);
  if (!file) return AsRefusal(file.status());
  auto info = platform::FileInfoOf(file->get());
  if (!info) return info.status();
  return Source{std::move(location.value()), std::move(file.value()), *info};
}

// True when `caller` restores a copy owned by someone else without being
// privileged: the restored file then loses its set-id bits and capabilities,
// as a file written by another user does, so no one gains another user's
// rights by restoring a program that user kept.
bool DropsSetId(const platform::CallerIdentity* caller, const platform::FileInfo& copy) {
  return caller != nullptr && !caller->privileged() && caller->uid() != copy.owner;
}

// Fills `copy` with the bytes and attributes of `source`; with `dropSetId`,
// the copy ends without set-id bits or capabilities.
Status FillCopy(platform::PendingFile& copy, const Source& source, bool dropSetId) {
  Status copied = platform::CopyFileData(source.file.get(), copy.fd());
  if (copied.ok()) copied = platform::CopyFileAttributes(source.file.get(), copy.fd());
  if (copied.ok() && dropSetId) copied = platform::DropSetIdAndCapabilities(copy.fd());
  if (copied.ok()) copied = copy.Flush();
  return copied;
}

// Removes the entry `at.name` of `at.folder`; `description` names it in a
// failure's message. Root may remove any file except one marked immutable or
// append-only: those two marks are taken off, nothing else is changed.
Status RemoveFileEntry(const platform::Location& at, std::string_view description) {
  const Status removed = platform::RemoveFileUnmarking(at);
  if (removed.ok()) return removed;
  return Status::Error(removed.code(), "delete " + std::string(description));
}

}  // namespace

// A restore folder must be a "/"-delimited folder on the volume, outside the
// bin folders: a file restored into the temporary bin would be read by the
// intake as one of its records.
Status CBinList::CheckRestoreFolder(std::string_view folder) {
  if (folder.empty() || folder.front() != '/' || folder.back() != '/') {
    return Status::Error(win32::kInvalidName, "not a folder: " + std::string(folder));
  }
  auto parts = platform::SplitPathComponents(folder);
  if (!parts) return parts.status();
  if (!parts->empty()) {
    if (platform::StartsWithIgnoringAsciiCase(parts->front(), "$zov.recycle.")) {
      return Status::Error(win32::kAccessDenied, "restore into a bin folder: " + std::string(folder));
    }
  }
  return Status::Ok();
}

// The caller must reach `folder` of `volume` (or, where it is missing, the
// nearest folder above it) from the volume's root and may create entries in
// it: checked with the caller's own file-system rights.
Status CBinList::CallerMayCreateIn(std::string_view folder,
                                   const platform::CallerIdentity& caller) const {
  auto root = platform::OpenRootFolder(platform::RawViewPath(volume_));
  if (!root) return root.status();
  auto nearest = NearestExistingFolder(root->get(), folder);
  if (!nearest) return nearest.status();
  auto impersonation = platform::FsImpersonation::Begin(caller);
  if (!impersonation) return impersonation.status();
  auto reached = platform::OpenFolderBeneath(root->get(), nearest->first);
  if (!reached) {
    return Status::Error(win32::kAccessDenied, "caller cannot reach " + nearest->first);
  }
  if (!platform::MayCreateEntriesIn(reached->get())) {
    return Status::Error(win32::kAccessDenied, "caller cannot create entries in " + nearest->first);
  }
  return Status::Ok();
}

// The caller must reach `folder` of `volume` from the volume's root and
// may remove entries from it: write and search rights, and in a sticky
// folder ownership of the folder or of the entry. Checked with the caller's
// own file-system rights.
Status CBinList::CallerMayRemoveFrom(std::string_view folder,
                                     const platform::CallerIdentity& caller,
                                     platform::UserId entryOwner) const {
  auto root = platform::OpenRootFolder(platform::RawViewPath(volume_));
  if (!root) return root.status();
  auto impersonation = platform::FsImpersonation::Begin(caller);
  if (!impersonation) return impersonation.status();
  auto reached = platform::OpenFolderBeneath(root->get(), folder);
  if (!reached) return AsRefusal(reached.status());
  if (!platform::MayCreateEntriesIn(reached->get())) {
    return Status::Error(win32::kAccessDenied, "caller cannot remove entries from " + std::string(folder));
  }
  auto info = platform::FileInfoOf(reached->get());
  if (!info) return info.status();
  if ((info->mode & kStickyBit) != 0 && info->owner != caller.uid() && entryOwner != caller.uid()) {
    return Status::Error(win32::kAccessDenied, "sticky folder of another user: " + std::string(folder));
  }
  return Status::Ok();
}

bool CBinList::CanDelete(const platform::CallerIdentity& caller, const CBinListItem& item) {
  if (caller.privileged()) return true;
  const platform::SecurityDescriptor* descriptor = CachedDescriptor(item.SDDL);
  std::optional<platform::UserId> owner;
  if (descriptor != nullptr) owner = platform::UidFromSid(descriptor->owner);
  if (owner && *owner == caller.uid()) return true;
  if (descriptor != nullptr &&
      platform::AccessCheck(*descriptor, caller, platform::rights::kDelete)) {
    return true;
  }
  // Where the owner is not known, no entry owner lets a sticky folder pass.
  const platform::UserId entryOwner = owner ? *owner : static_cast<platform::UserId>(-1);
  return CheckRestoreFolder(item.ParentFolder).ok() &&
         CallerMayRemoveFrom(item.ParentFolder, caller, entryOwner).ok();
}

std::string MakeRestoreFolder(std::string_view baseFolder, std::string_view parentFolder,
                              std::string_view destination) {
  if (destination.empty()) return std::string(parentFolder);
  std::string folder(destination);
  if (folder.front() != '/') folder.insert(folder.begin(), '/');
  if (folder.back() != '/') folder += '/';
  std::string base(baseFolder);
  if (base.empty() || base.back() != '/') base += '/';
  // Only the base folder itself is cut: an item from elsewhere keeps its
  // whole path below the destination instead of losing arbitrary characters.
  if (parentFolder.substr(0, base.size()) == base) {
    parentFolder.remove_prefix(base.size());
  } else if (!parentFolder.empty() && parentFolder.front() == '/') {
    parentFolder.remove_prefix(1);
  }
  folder += parentFolder;
  return folder;
}

Status RestoreByMove(const std::string& source, const std::string& target,
                     std::string_view deleteTime, const platform::CallerIdentity* caller) {
  auto stored = OpenSource(source);
  if (!stored) return stored.status();
  bool createdFolders = false;
  auto to = ResolveTarget(target, stored->info.owner, stored->info.group, caller, createdFolders);
  if (!to) return to.status();
  // Cleared before the move, so the file never shows them in its folder.
  if (DropsSetId(caller, stored->info)) {
    const Status dropped = platform::DropSetIdAndCapabilities(stored->file.get());
    if (!dropped.ok()) return dropped;
  }
  const std::string name = to->name;
  return PlaceWithoutReplacing(name, deleteTime,
                               [&](const std::string& candidate) {
                                 to->name = candidate;
                                 return platform::MoveNoReplace(stored->location, *to);
                               })
      .status;
}

Status CBinList::RestoreByCopy(const std::string& source, const std::string& target,
                               std::string_view deleteTime,
                               const platform::CallerIdentity* caller) {
  auto stored = OpenSource(source);
  if (!stored) return stored.status();
  bool createdFolders = false;
  auto to = ResolveTarget(target, stored->info.owner, stored->info.group, caller, createdFolders);
  if (!to) return to.status();
  auto copy = platform::PendingFile::Create(to->folder.get());
  if (!copy) return copy.status();
  const Status filled = FillCopy(*copy, *stored, DropsSetId(caller, stored->info));
  if (!filled.ok()) return filled;
  const Placement placement = PlaceWithoutReplacing(
      to->name, deleteTime, [&](const std::string& candidate) { return copy->Link(candidate); });
  if (!placement.status.ok()) return placement.status;

  const Status deleted = DeleteFileEx(source);
  if (!deleted.ok()) {
    const char* step = placement.placed == Placed::kBracketed  ? "(2)"
                       : placement.placed == Placed::kNumbered ? "(3)"
                       : createdFolders                        ? ""
                                                               : "(4)";
    ZOV_LOG_ERROR("Deleting file after CopyFile%s: %s : %s - 0x%08x", step, source.c_str(),
                  target.c_str(), deleted.code());
  }
  return Status::Ok();
}

Status CBinList::DeleteFileEx(std::string_view path) {
  auto at = platform::ResolvePath(path);
  if (!at) return AsRefusal(at.status());
  return RemoveFileEntry(*at, path);
}

Status CBinList::DeleteFileAt(const platform::Location& at) {
  return RemoveFileEntry(at, "\"" + at.name + "\"");
}

std::map<std::string, std::vector<CBinListItem>> CBinList::ReadItemsByUniqueNames(
    std::span<const std::string> uniqueNames) {
  std::map<std::string, std::vector<CBinListItem>> rows;
  if (uniqueNames.empty()) return rows;
  std::string sql = std::string(kItemColumnsByName) + " WHERE UniqueName IN (?1";
  for (size_t i = 2; i <= uniqueNames.size(); ++i) sql += ",?" + std::to_string(i);
  sql += ");";
  SQLite::Statement query(*db_, sql);
  for (size_t i = 0; i < uniqueNames.size(); ++i) {
    query.bind(static_cast<int>(i + 1), uniqueNames[i]);
  }
  while (query.executeStep()) {
    CBinListItem row = ItemFromRow(query);
    rows[FoldUniqueName(row.UniqueName)].push_back(std::move(row));
  }
  return rows;
}

std::vector<CBinListItem> CBinList::ReadItemsByUniqueName(std::string_view uniqueName) {
  std::vector<CBinListItem> rows;
  SQLite::Statement query(*db_, kItemByUniqueName);
  query.bind(1, std::string(uniqueName));
  while (query.executeStep()) rows.push_back(ItemFromRow(query));
  return rows;
}

bool CBinList::HiddenFrom(const platform::CallerIdentity* caller, const CBinListItem& row) {
  return caller != nullptr && !caller->privileged() && !caller->backup() && !CanRead(*caller, row);
}

Status CBinList::RestoreItem(const CBinListItem& row, std::string_view baseFolder,
                             std::string_view destination, const platform::CallerIdentity* caller) {
  const bool checked = caller != nullptr && !caller->privileged();
  const std::string folder = MakeRestoreFolder(baseFolder, row.ParentFolder, destination);
  Status allowed = CheckRestoreFolder(folder);
  if (allowed.ok()) {
    auto name = platform::SplitPathComponents(row.FileName);
    if (!name || name->size() != 1) {
      allowed = Status::Error(win32::kInvalidName, "not a file name: " + row.FileName);
    }
  }
  if (allowed.ok() && checked) allowed = CallerMayCreateIn(folder, *caller);
  if (!allowed.ok()) return allowed;

  auto source = row.GetBinFilePath(volume_);
  if (!source) return source.status();
  const std::string target = platform::RawViewPath(volume_) + folder + row.FileName;
  if (!row.VolumeName.empty()) return RestoreByCopy(*source, target, row.DeleteTime, caller);
  const Status moved = RestoreByMove(*source, target, row.DeleteTime, caller);
  // Raw views are separate mounts: a copy that cannot be renamed across is
  // copied instead.
  if (moved.Is(win32::kNotSameDevice)) {
    return RestoreByCopy(*source, target, row.DeleteTime, caller);
  }
  return moved;
}

Status CBinList::RestoreFiles(const CBinItemList& items, std::string_view baseFolder,
                              std::string_view destination,
                              const platform::CallerIdentity* caller) {
  if (items.empty()) return Status::Ok();
  OpenScope scope(*this);
  if (!scope.status().ok()) return Failed("RestoreFiles", scope.status());
  std::vector<std::string> restored;
  std::set<std::string> seen;
  FirstFailure refused;
  for (const CBinListItem* item : items.Items()) {
    if (Stopping()) break;
    if (!seen.insert(item->UniqueName).second) continue;
    std::vector<CBinListItem> rows;
    try {
      rows = ReadItemsByUniqueName(item->UniqueName);
    } catch (const SQLite::Exception& failure) {
      refused.Note(Failed("RestoreFiles", CatalogueFailure(failure)));
      continue;
    }
    bool allRestored = true;
    for (const CBinListItem& row : rows) {
      if (HiddenFrom(caller, row)) {
        // Answered as a name without a row: the answer never tells that
        // an item the caller may not list exists. It stays kept.
        ZOV_LOG_ERROR("Restoring file: %s is not the caller's to list - 0x%08x", row.UniqueName.c_str(),
                      win32::kAccessDenied);
        allRestored = false;
        continue;
      }
      const Status done = RestoreItem(row, baseFolder, destination, caller);
      if (!done.ok() && CopyIsMissing(row)) {
        // Nothing is left to restore: the row goes, and the caller is told.
        ZOV_LOG_ERROR("Restoring file: the kept copy of %s is missing; its row is removed", row.UniqueName.c_str());
        refused.Note(Status::Error(win32::kFileNotFound, "the kept copy of " + row.UniqueName + " is missing"));
        continue;
      }
      if (!done.ok()) {
        allRestored = false;
        refused.Note(done);
        auto source = row.GetBinFilePath(volume_);
        const std::string target = platform::RawViewPath(volume_) +
                                   MakeRestoreFolder(baseFolder, row.ParentFolder, destination) +
                                   row.FileName;
        ZOV_LOG_ERROR("Restoring file: %s : %s - 0x%08x",
                      source ? source->c_str() : row.UniqueName.c_str(), target.c_str(),
                      done.code());
      }
    }
    if (!rows.empty() && allRestored) restored.push_back(item->UniqueName);
  }
  // A row left behind by a failed removal is found and removed later by the
  // look for missing copies: the items themselves were restored.
  (void)RemoveFromBinList(restored);
  return refused.status();
}

bool CBinList::CopyIsMissing(const CBinListItem& row) const {
  auto path = row.GetBinFilePath(volume_);
  if (!path) return false;
  // A copy in another volume's bin that is not there now may come back.
  if (!row.VolumeName.empty()) {
    auto storage = platform::ResolvePath(BinFolderPath(row.VolumeName));
    auto kind = storage ? platform::FileInfoAt(*storage) : Result<platform::FileInfo>(storage.status());
    if (!kind || kind->kind != platform::EntryKind::kFolder) return false;
  }
  auto at = platform::ResolvePath(*path);
  if (!at) return at.status().code() == win32::kFileNotFound || at.status().code() == win32::kPathNotFound;
  auto info = platform::FileInfoAt(*at);
  return !info && (info.status().code() == win32::kFileNotFound || info.status().code() == win32::kPathNotFound);
}

Result<size_t> CBinList::RemoveRowsOfMissingCopies(const std::atomic<bool>& running) {
  OpenScope scope(*this);
  if (!scope.status().ok()) return Failed("RemoveRowsOfMissingCopies", scope.status());
  std::vector<BinFilesRowKey> gone;
  try {
    // Pages in rowid order; the statement is done with before the next
    // page's copies are looked at, so no read lock is held meanwhile.
    int64_t lastRowId = 0;
    bool more = true;
    while (more && running.load(std::memory_order_acquire)) {
      std::vector<std::pair<int64_t, CBinListItem>> page;
      {
        SQLite::Statement query(*db_, kRowsOfCopiesPage);
        query.bind(1, lastRowId);
        query.bind(2, kRowsOfCopiesPageSize);
        while (query.executeStep()) {
          CBinListItem row;
          row.UniqueName = ColumnText(query.getColumn(1));
          row.FileName = ColumnText(query.getColumn(2));
          row.ParentFolder = ColumnText(query.getColumn(3));
          row.VolumeName = ColumnText(query.getColumn(4));
          lastRowId = query.getColumn(0).getInt64();
          page.emplace_back(lastRowId, std::move(row));
        }
      }
      more = page.size() == static_cast<size_t>(kRowsOfCopiesPageSize);
      for (const auto& [rowId, row] : page) {
        if (CopyIsMissing(row)) gone.push_back({rowId, row.UniqueName});
      }
    }
    if (!gone.empty()) DeleteBinFilesRowsById(*db_, gone);
  } catch (const SQLite::Exception& failure) {
    return Failed("RemoveRowsOfMissingCopies", CatalogueFailure(failure));
  }
  if (!gone.empty()) {
    ZOV_LOG_INFO("RemoveRowsOfMissingCopies: (%s) %zu rows whose kept copies are gone were removed",
                 databasePath_.c_str(), gone.size());
  }
  return gone.size();
}

Status CBinList::DeleteFiles(const CBinItemList& items, const platform::CallerIdentity* caller) {
  OpenScope scope(*this);
  if (!scope.status().ok()) return Failed("DeleteFiles", scope.status());
  // A caller that is not privileged deletes only what it may list and could
  // have deleted as the original (the backup right lets it list, no more).
  const bool checked = caller != nullptr && !caller->privileged();
  FirstFailure refused;
  // Each unique name once, looked up in batches: one query per batch instead
  // of one per item.
  std::vector<std::string> names;
  {
    std::set<std::string_view> seen;
    for (const CBinListItem* item : items.Items()) {
      if (seen.insert(item->UniqueName).second) names.push_back(item->UniqueName);
    }
  }
  std::vector<std::string> handled;
  std::map<std::string, std::vector<CBinListItem>> batch;
  for (size_t at = 0; at < names.size(); ++at) {
    if (Stopping()) break;
    if (at % kLookUpBatch == 0) {
      const size_t count = std::min(kLookUpBatch, names.size() - at);
      try {
        batch = ReadItemsByUniqueNames(std::span<const std::string>(names).subspan(at, count));
      } catch (const SQLite::Exception& failure) {
        refused.Note(Failed("DeleteFiles", CatalogueFailure(failure)));
        at += count - 1;
        continue;
      }
    }
    const std::string& name = names[at];
    const std::vector<CBinListItem>& rows = batch[FoldUniqueName(name)];
    bool allGone = true;
    for (const CBinListItem& row : rows) {
      if (HiddenFrom(caller, row)) {
        // Passed over as a name without a row would be; it stays kept.
        ZOV_LOG_ERROR("Deleting file: %s is not the caller's to list - 0x%08x", row.UniqueName.c_str(),
                      win32::kAccessDenied);
        allGone = false;
        continue;
      }
      auto path = row.GetBinFilePath(volume_);
      Status deleted = path.status();
      if (path) {
        deleted = checked && !CanDelete(*caller, row)
                      ? Status::Error(win32::kAccessDenied, "caller may not delete the item")
                      : DeleteFileEx(*path);
      }
      // A copy, or the folder that held it, already missing is gone too: its
      // row would otherwise stay for good and be counted as kept bytes.
      if (deleted.ok() || deleted.Is(win32::kFileNotFound) ||
          deleted.Is(win32::kPathNotFound)) {
        continue;
      }
      allGone = false;
      refused.Note(deleted);
      ZOV_LOG_ERROR("Deleting file: %s - 0x%08x", path ? path->c_str() : row.UniqueName.c_str(),
                    deleted.code());
    }
    // A name without a row has nothing left to remove: it is passed over.
    if (!rows.empty() && allGone) handled.push_back(name);
  }
  // The copies are gone whether or not their rows go now: a row left behind
  // is removed by the look for missing copies.
  (void)RemoveFromBinList(handled);
  return refused.status();
}

Status CBinList::RemoveFromBinList(const std::vector<std::string>& uniqueNames) {
  OpenScope scope(*this);
  if (!scope.status().ok()) return Failed("RemoveFromBinList", scope.status());
  try {
    DeleteBinFilesRows(*db_, uniqueNames);
  } catch (const SQLite::Exception& failure) {
    return Failed("RemoveFromBinList", CatalogueFailure(failure));
  }
  return Status::Ok();
}

}  // namespace zov

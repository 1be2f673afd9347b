// The catalogue's queries: folder, tree and search listings, the newest
// version of one name, folder summaries, sub-folders, and the access filter
// that keeps what a caller may read.
//
// A folder's tree is selected as an exact range of ParentFolder texts,
// [folder, folder with its last byte raised by one), on the BINARY column:
// never a LIKE pattern, in which "_" and "%" of a folder name would be
// wildcards and letter case would be folded ("/my_docs/" would take in
// "/myXdocs/" and "/My_docs/"). The range is served by the folder index.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <unordered_set>

#include "BinStore/BinList.h"
#include "BinStore/CatalogueDatabase.h"
#include "BinStore/SearchCondition.h"
#include "BinStore/SaturatingSum.h"
#include "Utils/LogData.h"

namespace zov {

namespace {

constexpr const char* kItemColumns =
    "SELECT UniqueName, FileName, DeleteTime, FileSize, ParentFolder, ProcessName, UserSID, "
    "UserName, UserDomain, UserDisplay, SDDL, VolumeName FROM AllTablesView";
constexpr const char* kInFolder = " WHERE (ParentFolder = ?1)";
constexpr const char* kInTree = " WHERE (ParentFolder >= ?1 AND ParentFolder < ?2)";
constexpr const char* kByFolderNameNewest = " ORDER BY ParentFolder, FileName, DeleteTime DESC";
constexpr const char* kSummaryColumns =
    "SELECT Count(*) AS FileCount, Count(Distinct ParentFolder) AS FolderCount, "
    "Count(Distinct UserSID) AS UserCount, Count(Distinct ProcessName) AS ProcessCount, "
    "Total(FileSize) AS TotalFileSize, MAX(DeleteTime) AS YoungestFile, "
    "MIN(DeleteTime) AS OldestFile FROM AllTablesView";

// The desired access of a listing: the standard file read rights.
constexpr uint32_t kReadAccess = platform::rights::kFileGenericRead;

// Binds the range of every ParentFolder that starts with `prefix` to ?1 and
// ?2: ?2 is the prefix with its last byte raised by one (after dropping
// trailing 0xFF bytes), so "/docs/" gives "/docs0". A prefix with no such
// bound ("" or all 0xFF) is bound to a zero-length BLOB, which sorts after
// every text.
void BindTree(SQLite::Statement& statement, std::string_view prefix) {
  statement.bind(1, std::string(prefix));
  std::string upper(prefix);
  while (!upper.empty() && static_cast<unsigned char>(upper.back()) == 0xFF) upper.pop_back();
  if (upper.empty()) {
    statement.bind(2, static_cast<const void*>(""), 0);
    return;
  }
  upper.back() = static_cast<char>(static_cast<unsigned char>(upper.back()) + 1);
  statement.bind(2, upper);
}

bool IsPrivileged(const platform::CallerIdentity& caller) {
  return caller.backup() || caller.privileged();
}

// ASCII letters folded, as SQLite's NOCASE collation folds them, so that the
// item-by-item summary counts process names and SIDs as the SQL aggregate
// over those NOCASE columns does.
std::string FoldAsciiCase(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// A folder's items reached through its ParentFolders id, with the joins of
// AllTablesView, in the order of the folder index (ParentFolderID, FileName,
// DeleteTime): no sorting in SQLite. Each file name's versions then come
// oldest first; VisitNewestFirst turns every run of one name round.
constexpr const char* kItemsOfFolderIdByIndex =
    "SELECT UniqueName, FileName, DeleteTime, FileSize, ParentFolder, ProcessName, UserSID, "
    "UserName, UserDomain, UserDisplay, SDDL, VolumeName FROM BinFiles"
    " INNER JOIN ParentFolders ON BinFiles.[ParentFolderID] = ParentFolders.[ParentFolderID]"
    " INNER JOIN Processes ON BinFiles.[ProcessID] = Processes.[ProcessID]"
    " INNER JOIN Users ON BinFiles.[UserID] = Users.[UserID]"
    " INNER JOIN FileSecurity ON BinFiles.[FileSecurityID] = FileSecurity.[FileSecurityID]"
    " LEFT OUTER JOIN FileVolumes ON BinFiles.[FileVolumeID] = FileVolumes.[FileVolumeID]"
    " WHERE BinFiles.[ParentFolderID] = ?1 ORDER BY FileName, DeleteTime;";

// The ParentFolders ids of `folder`: one, unless the folder's text was
// stored twice, or none.
std::vector<int64_t> FolderIds(SQLite::Database& db, std::string_view folder) {
  SQLite::Statement query(db, "SELECT ParentFolderID FROM ParentFolders WHERE ParentFolder = ?1;");
  query.bind(1, std::string(folder));
  std::vector<int64_t> ids;
  while (query.executeStep()) ids.push_back(query.getColumn(0).getInt64());
  return ids;
}

// A listing statement and what it needs bound.
struct Listing {
  std::string sql;
  bool tree = false;
  SqlCondition where;
  std::optional<int64_t> limit;
};

// The listing of GetItemsFromPath.
Listing PathListing(bool recursive) {
  Listing listing;
  listing.tree = recursive;
  listing.sql = std::string(kItemColumns) +
                (recursive ? std::string(kInTree) + kByFolderNameNewest
                           : std::string(kInFolder) + " ORDER BY FileName, DeleteTime DESC") +
                ";";
  return listing;
}

// The listing of GetItemsFromSearch.
Listing SearchListing(const CSearchCriteria& criteria) {
  Listing listing;
  listing.tree = criteria.Recurse;
  listing.where = BuildWhere(criteria, criteria.Recurse ? 3 : 2);
  listing.sql = std::string(kItemColumns) + (criteria.Recurse ? kInTree : kInFolder) +
                listing.where.text + kByFolderNameNewest;
  if (criteria.RecordLimit >= 0) {
    const int limitIndex = listing.where.firstIndex + static_cast<int>(listing.where.values.size());
    listing.sql += " LIMIT ?" + std::to_string(limitIndex);
    listing.limit = criteria.RecordLimit;
  }
  listing.sql += ";";
  return listing;
}

void BindListing(SQLite::Statement& statement, const Listing& listing, std::string_view folder) {
  if (listing.tree) {
    BindTree(statement, folder);
  } else {
    statement.bind(1, std::string(folder));
  }
  BindCondition(statement, listing.where);
  if (listing.limit) {
    statement.bind(listing.where.firstIndex + static_cast<int>(listing.where.values.size()),
                   *listing.limit);
  }
}

// Passes every row of the listing `query` that `caller` may read (all of
// them without a caller or for a privileged one) to `visit`, read into one
// reused item.
void VisitReadableRows(CBinList& list, SQLite::Statement& query,
                       const platform::CallerIdentity* caller,
                       const CBinList::ItemVisitor& visit) {
  const bool filtered = caller != nullptr && !IsPrivileged(*caller);
  CBinListItem item;
  while (query.executeStep()) {
    ReadItemFromRow(query, item);
    if (!filtered || list.CanRead(*caller, item)) visit(item);
  }
}

// As VisitReadableRows, for rows ordered by file name and then oldest
// first: the rows of one name are kept until the next name comes and then
// passed on newest first, the order of "ORDER BY FileName, DeleteTime DESC".
// The run's items are reused from name to name.
void VisitNewestFirst(CBinList& list, SQLite::Statement& query,
                      const platform::CallerIdentity* caller, const CBinList::ItemVisitor& visit) {
  const bool filtered = caller != nullptr && !IsPrivileged(*caller);
  std::vector<CBinListItem> run(2);
  size_t count = 0;  // rows of the current name, in run[0, count)
  const auto passRun = [&]() {
    for (size_t i = count; i-- > 0;) {
      if (!filtered || list.CanRead(*caller, run[i])) visit(run[i]);
    }
  };
  while (query.executeStep()) {
    if (count == run.size()) run.emplace_back();
    ReadItemFromRow(query, run[count]);
    if (count > 0 && run[count].FileName != run[0].FileName) {
      passRun();
      std::swap(run[0], run[count]);
      count = 1;
    } else {
      ++count;
    }
  }
  passRun();
}

}  // namespace

const platform::SecurityDescriptor* CBinList::CachedDescriptor(const std::string& sddl) {
  auto cached = descriptorCache_.find(sddl);
  if (cached == descriptorCache_.end()) {
    auto parsed = platform::SecurityDescriptor::FromSddl(sddl);
    std::optional<platform::SecurityDescriptor> descriptor;
    if (parsed) descriptor = std::move(parsed.value());
    cached = descriptorCache_.emplace(sddl, std::move(descriptor)).first;
  }
  return cached->second ? &*cached->second : nullptr;
}

bool CBinList::CanRead(const platform::CallerIdentity& caller, const CBinListItem& item) {
  // A descriptor that does not parse hides the item.
  const platform::SecurityDescriptor* descriptor = CachedDescriptor(item.SDDL);
  return descriptor != nullptr && platform::AccessCheck(*descriptor, caller, kReadAccess);
}

Status CBinList::GetItemsFromPath(std::string_view folder, CBinItemList& items, bool recursive,
                                  const platform::CallerIdentity* caller) {
  return VisitItemsFromPath(folder, recursive, caller,
                            [&items](const CBinListItem& item) { items.Add(item); });
}

Status CBinList::GetItemsFromSearch(std::string_view folder, std::string_view criteriaText,
                                    CBinItemList& items, const platform::CallerIdentity* caller) {
  return VisitItemsFromSearch(folder, criteriaText, caller,
                              [&items](const CBinListItem& item) { items.Add(item); });
}

Status CBinList::VisitItemsFromPath(std::string_view folder, bool recursive,
                                    const platform::CallerIdentity* caller,
                                    const ItemVisitor& visit) {
  OpenScope scope(*this);
  if (!scope.status().ok()) return Failed("GetItemsFromPath", scope.status());
  try {
    if (!recursive) {
      // A folder stored once is read in index order (SQLite would sort the
      // whole folder otherwise); one stored twice takes the general listing.
      const std::vector<int64_t> ids = FolderIds(*db_, folder);
      if (ids.empty()) return Status::Ok();
      if (ids.size() == 1) {
        SQLite::Statement query(*db_, kItemsOfFolderIdByIndex);
        query.bind(1, ids[0]);
        VisitNewestFirst(*this, query, caller, visit);
        return Status::Ok();
      }
    }
    const Listing listing = PathListing(recursive);
    SQLite::Statement query(*db_, listing.sql);
    BindListing(query, listing, folder);
    VisitReadableRows(*this, query, caller, visit);
  } catch (const SQLite::Exception& failure) {
    return Failed("GetItemsFromPath", CatalogueFailure(failure));
  }
  return Status::Ok();
}

Status CBinList::VisitItemsFromSearch(std::string_view folder, std::string_view criteriaText,
                                      const platform::CallerIdentity* caller,
                                      const ItemVisitor& visit) {
  OpenScope scope(*this);
  if (!scope.status().ok()) return Failed("GetItemsFromSearch", scope.status());
  try {
    CSearchCriteria criteria;
    criteria.Parse(criteriaText);
    const Listing listing = SearchListing(criteria);
    SQLite::Statement query(*db_, listing.sql);
    BindListing(query, listing, folder);
    VisitReadableRows(*this, query, caller, visit);
  } catch (const SQLite::Exception& failure) {
    return Failed("GetItemsFromSearch", CatalogueFailure(failure));
  }
  return Status::Ok();
}

Result<int64_t> CBinList::CountFolderRows(std::string_view folder) {
  OpenScope scope(*this);
  if (!scope.status().ok()) return Failed("CountFolderRows", scope.status());
  try {
    SQLite::Statement query(*db_,
                            "SELECT count(*) FROM BinFiles WHERE ParentFolderID IN (SELECT "
                            "ParentFolderID FROM ParentFolders WHERE ParentFolder = ?1);");
    query.bind(1, std::string(folder));
    query.executeStep();
    return query.getColumn(0).getInt64();
  } catch (const SQLite::Exception& failure) {
    return Failed("CountFolderRows", CatalogueFailure(failure));
  }
}

Result<std::optional<CBinListItem>> CBinList::GetNewestVersion(std::string_view folder,
                                                               std::string_view fileName) {
  OpenScope scope(*this);
  if (!scope.status().ok()) return Failed("GetNewestVersion", scope.status());
  try {
    BeginSharedRead();
    // The row is found on the (folder, name, time) index first: through the
    // view, the planner would otherwise walk every row of that file name in
    // every folder. The outer test keeps the answer exact also where a
    // unique name has rows in other folders too.
    if (!newestVersionQuery_) {
      newestVersionQuery_ = std::make_unique<SQLite::Statement>(
          *db_, std::string(kItemColumns) +
                    " WHERE UniqueName = (SELECT UniqueName FROM BinFiles"
                    " WHERE ParentFolderID IN (SELECT ParentFolderID FROM ParentFolders"
                    " WHERE ParentFolder = ?1) AND FileName = ?2"
                    " ORDER BY DeleteTime DESC LIMIT 1)"
                    " AND ParentFolder = ?1 AND FileName = ?2;");
    }
    SQLite::Statement& query = *newestVersionQuery_;
    // Reset on every way out, so the statement holds no read transaction.
    struct ResetAfterUse {
      SQLite::Statement& statement;
      ~ResetAfterUse() { statement.tryReset(); }
    } resetAfterUse{query};
    query.bind(1, std::string(folder));
    query.bind(2, std::string(fileName));
    if (!query.executeStep()) return std::optional<CBinListItem>();
    return std::optional<CBinListItem>(ItemFromRow(query));
  } catch (const SQLite::Exception& failure) {
    return Failed("GetNewestVersion", CatalogueFailure(failure));
  }
}

Result<bool> CBinList::HasUniqueName(std::string_view uniqueName) {
  OpenScope scope(*this);
  if (!scope.status().ok()) return Failed("HasUniqueName", scope.status());
  try {
    BeginSharedRead();
    SQLite::Statement query(*db_, "SELECT 1 FROM BinFiles WHERE UniqueName = ?1 LIMIT 1;");
    query.bind(1, std::string(uniqueName));
    return query.executeStep();
  } catch (const SQLite::Exception& failure) {
    return Failed("HasUniqueName", CatalogueFailure(failure));
  }
}

Status CBinList::GetBinListProperties(std::string_view folder,
                                      std::optional<std::string_view> criteriaText,
                                      BinFolderSummary& summary,
                                      const platform::CallerIdentity* caller) {
  summary.SearchText = criteriaText ? std::string(*criteriaText) : std::string();
  const bool hasCriteria = !summary.SearchText.empty();
  CSearchCriteria criteria;
  if (hasCriteria) criteria.Parse(summary.SearchText);

  OpenScope scope(*this);
  if (!scope.status().ok()) return Failed("GetBinListProperties", scope.status());
  try {
    if (caller != nullptr && IsPrivileged(*caller)) {
      // One aggregate over the tree (or the search); RecordLimit plays no part.
      const bool tree = !hasCriteria || criteria.Recurse;
      const SqlCondition where =
          hasCriteria ? BuildWhere(criteria, tree ? 3 : 2) : SqlCondition{};
      SQLite::Statement query(
          *db_, std::string(kSummaryColumns) + (tree ? kInTree : kInFolder) + where.text + ";");
      if (tree) {
        BindTree(query, folder);
      } else {
        query.bind(1, std::string(folder));
      }
      BindCondition(query, where);
      if (query.executeStep()) {
        summary.FileCount = query.getColumn(0).getInt64();
        summary.FolderCount = query.getColumn(1).getInt64();
        summary.UserCount = query.getColumn(2).getInt64();
        summary.ProcessCount = query.getColumn(3).getInt64();
        summary.TotalFileSize = SaturatedTotal(query.getColumn(4).getDouble());
        summary.YoungestFile = ColumnText(query.getColumn(5));
        summary.OldestFile = ColumnText(query.getColumn(6));
      }
      return Status::Ok();
    }

    // Item by item over what the caller may list, streamed: the items are
    // counted, not kept, and each distinct SDDL is checked once. Folders
    // count exactly; SIDs and process names as their NOCASE columns do.
    const Listing listing = hasCriteria ? SearchListing(criteria) : PathListing(true);
    SQLite::Statement query(*db_, listing.sql);
    BindListing(query, listing, folder);
    std::unordered_set<std::string> folders;
    std::unordered_set<std::string> users;
    std::unordered_set<std::string> processes;
    while (query.executeStep()) {
      const CBinListItem item = ItemFromRow(query);
      if (caller != nullptr && !CanRead(*caller, item)) continue;
      ++summary.FileCount;
      summary.TotalFileSize = SaturatingAdd(summary.TotalFileSize, item.FileSize);
      if (folders.insert(item.ParentFolder).second) ++summary.FolderCount;
      if (processes.insert(FoldAsciiCase(item.ProcessName)).second) ++summary.ProcessCount;
      if (users.insert(FoldAsciiCase(item.UserSID)).second) ++summary.UserCount;
      // Date texts order as their times do.
      if (summary.FileCount == 1) {
        summary.OldestFile = item.DeleteTime;
        summary.YoungestFile = item.DeleteTime;
      } else if (item.DeleteTime < summary.OldestFile) {
        summary.OldestFile = item.DeleteTime;
      } else if (item.DeleteTime > summary.YoungestFile) {
        summary.YoungestFile = item.DeleteTime;
      }
    }
  } catch (const SQLite::Exception& failure) {
    // Figures of a listing that ended early must not pass for the summary.
    return Failed("GetBinListProperties", CatalogueFailure(failure));
  }
  return Status::Ok();
}

Status CBinList::GetAsyncParentFolderList(std::vector<std::string>& folders) {
  folders.clear();
  OpenScope scope(*this);
  if (!scope.status().ok()) return Failed("GetAsyncParentFolderList", scope.status());
  try {
    // Exact: the tasks of "/Docs/" and "/docs/" are two folders.
    SQLite::Statement query(*db_, "SELECT DISTINCT ParentFolder COLLATE BINARY FROM Tasks;");
    while (query.executeStep()) folders.push_back(ColumnText(query.getColumn(0)));
  } catch (const SQLite::Exception& failure) {
    return Failed("GetAsyncParentFolderList", CatalogueFailure(failure));
  }
  return Status::Ok();
}

Status CBinList::GetSubDirs(std::string_view folder, std::string_view criteriaText,
                            std::vector<std::string>& names,
                            const platform::CallerIdentity* caller) {
  names.clear();
  OpenScope scope(*this);
  if (!scope.status().ok()) return Failed("GetSubDirs", scope.status());

  // Without the task folders nothing is hidden; the failure is logged there.
  std::vector<std::string> taskFolders;
  (void)GetAsyncParentFolderList(taskFolders);
  const std::unordered_set<std::string> hidden(taskFolders.begin(), taskFolders.end());

  try {
    // Every folder of the tree that holds at least one item, read in full
    // before anything else runs on the connection.
    std::vector<std::string> folders;
    {
      SQLite::Statement query(
          *db_,
          "SELECT ParentFolder FROM ParentFolders WHERE (ParentFolder >= ?1 AND ParentFolder < ?2)"
          " AND EXISTS (SELECT 1 FROM BinFiles WHERE BinFiles.[ParentFolderID] = "
          "ParentFolders.[ParentFolderID]) ORDER BY ParentFolder;");
      BindTree(query, folder);
      while (query.executeStep()) folders.push_back(ColumnText(query.getColumn(0)));
    }

    std::unordered_set<std::string> seen;
    for (const std::string& path : folders) {
      // The child on the way to `path`: the remainder up to its first "/".
      std::string child = path.substr(folder.size());
      const size_t slash = child.find('/');
      if (!child.empty() && slash != 0 && slash != std::string::npos) child.resize(slash);
      if (!seen.insert(child).second) continue;
      // A folder that a queued task restores or empties is not offered.
      if (hidden.count(std::string(folder) + child + "/") != 0) continue;
      names.push_back(std::move(child));
    }

    if (caller != nullptr && !IsPrivileged(*caller)) {
      FilterUnreadableSubfolders(folder, criteriaText, *caller, names);
    } else {
      FilterSubfolders(folder, criteriaText, names);
    }
  } catch (const SQLite::Exception& failure) {
    return Failed("GetSubDirs", CatalogueFailure(failure));
  }
  return Status::Ok();
}

// Drops every name whose sub-tree holds no item that matches the criteria.
// Raises on a database failure; the names not yet tested then stay.
void CBinList::FilterSubfolders(std::string_view folder, std::string_view criteriaText,
                                std::vector<std::string>& names) {
  if (criteriaText.empty()) return;
  CSearchCriteria criteria;
  criteria.Parse(criteriaText);
  const SqlCondition where = BuildWhere(criteria, 3);
  SQLite::Statement query(*db_, std::string("SELECT UniqueName FROM AllTablesView") + kInTree +
                                    where.text + " LIMIT 1;");
  BindCondition(query, where);
  for (size_t index = 0; index < names.size();) {
    BindTree(query, std::string(folder) + names[index] + "/");
    const bool matches = query.executeStep();
    query.reset();
    if (matches) {
      ++index;
    } else {
      names.erase(names.begin() + static_cast<std::ptrdiff_t>(index));
    }
  }
}

// One pass over the distinct folders and descriptors of the tree (those of
// matching items, with criteria): a name stays when one of its folders holds
// an item whose descriptor lets the caller read it. The folder's own items
// stand for "", as in GetSubDirs; with criteria "" goes, as FilterSubfolders
// drops it.
void CBinList::FilterUnreadableSubfolders(std::string_view folder, std::string_view criteriaText,
                                          const platform::CallerIdentity& caller,
                                          std::vector<std::string>& names) {
  SqlCondition where;
  if (!criteriaText.empty()) {
    CSearchCriteria criteria;
    criteria.Parse(criteriaText);
    where = BuildWhere(criteria, 3);
  }
  SQLite::Statement query(*db_, std::string("SELECT DISTINCT ParentFolder, SDDL FROM AllTablesView") +
                                    kInTree + where.text + ";");
  BindTree(query, folder);
  BindCondition(query, where);
  std::unordered_set<std::string> readable;
  while (query.executeStep()) {
    std::string child = ColumnText(query.getColumn(0)).substr(folder.size());
    const size_t slash = child.find('/');
    if (!child.empty() && slash != 0 && slash != std::string::npos) child.resize(slash);
    if (readable.count(child) != 0) continue;
    const platform::SecurityDescriptor* descriptor =
        CachedDescriptor(ColumnText(query.getColumn(1)));
    if (descriptor != nullptr && platform::AccessCheck(*descriptor, caller, kReadAccess)) {
      readable.insert(std::move(child));
    }
  }
  if (!criteriaText.empty()) readable.erase("");
  std::erase_if(names, [&](const std::string& name) { return readable.count(name) == 0; });
}

}  // namespace zov

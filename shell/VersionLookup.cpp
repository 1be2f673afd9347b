/*
 * Turns a page's path into a service query and runs the lookup: resolve the folder, list its
 * items, then filter. The folder resolve and the item listing are two service calls, with a cancel
 * check between them. The search text narrows a file's page by name, and IsPageItem then keeps
 * only exact folder and name matches.
 */
#include "shell/VersionLookup.h"

#include <QFileInfo>

#include "Common/PathParts.h"
#include "Common/SearchCriteria.h"
#include "client/QtText.h"

namespace zov::shell {

VersionQuery MakeVersionQuery(const std::string& path) {
  VersionQuery query;
  query.path = path;
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  query.isFolder = QFileInfo(client::ToQString(trimmed)).isDir();
  // A folder gets one trailing slash so that CPathParts takes the whole path as the folder and
  // leaves no file name.
  CPathParts parts(query.isFolder ? trimmed + "/" : trimmed);
  (void)parts.ResolveMappedDrive();
  query.host = parts.GetServer();
  query.folder = parts.GetFolderPath();
  if (!query.isFolder) query.fileName = parts.GetFileNameWithExtension();
  return query;
}

std::string VersionSearchText(const VersionQuery& query) {
  // A folder's page sends an empty search, so the folder's items all come back and only the folder
  // match in IsPageItem filters them.
  if (query.isFolder) return "";
  CSearchCriteria criteria;
  criteria.FileNames.push_back(query.fileName);
  criteria.Recurse = false;
  return criteria.Format(false);
}

bool IsPageItem(const CBinListItem& item, const VersionQuery& query,
                const std::string& pathOnVolume) {
  // The comparison is exact, so items kept from sub-folders, or from a folder differing only in
  // letter case, are dropped.
  if (item.ParentFolder != NormalizeRemoteFolder(pathOnVolume)) return false;
  return query.isFolder || item.FileName == query.fileName;
}

VersionListing LoadVersions(const VersionQuery& query, const VersionService& service,
                            CallCancel& cancel) {
  VersionListing listing;
  listing.status = service.resolvePath(query.host, query.folder, listing.volume,
                                       listing.pathOnVolume, &cancel);
  if (listing.status != 0) return listing;
  // A cancel that arrives during the resolve stops the listing call from starting.
  if (cancel.cancelled()) {
    listing.status = platform::rpc::kStatusCallCancelled;
    return listing;
  }
  CBinItemList items;
  listing.status = service.getBinItems(query.host, listing.volume, listing.pathOnVolume,
                                       VersionSearchText(query), items, &cancel);
  if (listing.status != 0) return listing;
  for (const CBinListItem* item : items.Items()) {
    if (IsPageItem(*item, query, listing.pathOnVolume)) {
      // Each kept item is copied into its own shared pointer, so it outlives the local
      // CBinItemList.
      listing.items.push_back(std::make_shared<const CBinListItem>(*item));
    }
  }
  return listing;
}

}  // namespace zov::shell

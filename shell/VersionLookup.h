// What the versions page asks the service for, and what it keeps of the
// answer.
//
// A file's page lists the versions of that exact file; a folder's page the
// items kept from that exact folder, not from its sub-folders. The service
// matches names loosely (a search finds every name that contains the
// pattern, in any letter case, with "_" and "%" as wildcards), so the page
// asks with the exact name and "Recurse:FALSE" and then keeps only the items
// whose folder and name equal the page's.
//
// Runs on the page's loader thread: no widgets here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/BinListItem.h"
#include "shell/VersionService.h"

namespace zov::shell {

using SharedItem = std::shared_ptr<const CBinListItem>;

// A page's path as the service is asked about it.
struct VersionQuery {
  std::string path;      // the page's path as the file manager gave it
  std::string host;      // the server of a network mount; "" for this machine
  std::string folder;    // the folder to resolve: the path itself, or the file's folder
  std::string fileName;  // the file's name; "" for a folder's page
  bool isFolder = false;
};

// The query for `path` (absolute). A path on a network share mount is
// turned into the share's own form and asked of its server.
VersionQuery MakeVersionQuery(const std::string& path);

// The criteria text that finds a file's versions: its exact name (through
// the separator codec) and no sub-folders. "" for a folder's page.
std::string VersionSearchText(const VersionQuery& query);

// True when `item` belongs to the page: kept from exactly `pathOnVolume`
// and, for a file's page, named exactly as the file.
bool IsPageItem(const CBinListItem& item, const VersionQuery& query,
                const std::string& pathOnVolume);

// What a load found.
struct VersionListing {
  uint32_t status = 0;         // 0, or the failed call's code
  std::string volume;          // the volume and the folder on it, once resolved
  std::string pathOnVolume;
  std::vector<SharedItem> items;  // the page's items, in the service's order
};

// Resolves the query's folder and lists its items; stops early (status
// 1818) once `cancel` is set.
VersionListing LoadVersions(const VersionQuery& query, const VersionService& service,
                            CallCancel& cancel);

}  // namespace zov::shell

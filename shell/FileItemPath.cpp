/*
 * Resolves a file manager item to its on-disk path bytes, trying the item's URL first and its
 * spelled local path second.
 */
#include "shell/FileItemPath.h"

#include "client/LocalPaths.h"
#include "platform/FileInfo.h"

namespace zov::shell {

std::string LocalPathOfItem(const KFileItem& item) {
  bool local = false;
  const QUrl url = item.mostLocalUrl(&local);
  if (local) {
    const std::string fromUrl = client::PathOfFileUrl(url);
    // A URL path is kept only if something exists there.
    if (!fromUrl.empty() && platform::FileInfoOfPath(fromUrl).ok()) return fromUrl;
  }
  const QString spelled = item.localPath();
  if (spelled.isEmpty()) return std::string();
  return client::FindLocalPath(spelled);
}

}  // namespace zov::shell

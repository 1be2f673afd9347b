#include "client/FolderChangeNotice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QUrl>

#include "client/LocalPaths.h"
#include "client/QtText.h"

namespace zov::client {
namespace {

QDBusMessage DirNotifySignal(const char* member) {
  return QDBusMessage::createSignal(QStringLiteral("/"), QStringLiteral("org.kde.KDirNotify"),
                                    QString::fromLatin1(member));
}

// The path's own bytes in the URL: a stand-in for a byte that is not UTF-8
// would otherwise become the stand-in's UTF-8.
QString FileUrl(const QString& path) { return LocalFileUrl(FromQString(path)).toString(); }

}  // namespace

bool AnnounceFilesAdded(const QString& folderPath) {
  if (folderPath.isEmpty()) return false;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage signal = DirNotifySignal("FilesAdded");
  signal << FileUrl(folderPath);
  return bus.send(signal);
}

bool AnnounceFilesRemoved(const QStringList& filePaths) {
  if (filePaths.isEmpty()) return false;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QStringList urls;
  urls.reserve(filePaths.size());
  for (const QString& path : filePaths) urls << FileUrl(path);
  QDBusMessage signal = DirNotifySignal("FilesRemoved");
  signal << urls;
  return bus.send(signal);
}

}  // namespace zov::client

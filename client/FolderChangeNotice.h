// FolderChangeNotice: tells the desktop's file managers that files appeared
// in or went from a folder, so that an open view of it shows the change
// without being refreshed by hand. Restores are written through the volume's
// raw view, which the file managers' own watches on the covered folder do
// not see.
#pragma once

#include <QString>
#include <QStringList>

namespace zov::client {

// Paths are the client's texts of names (QtText.h): the URLs sent carry
// their bytes.
//
// Sends `org.kde.KDirNotify.FilesAdded` for the local folder `folderPath`
// on the session bus. Nothing waits for a file manager; false when there is
// no session bus.
bool AnnounceFilesAdded(const QString& folderPath);

// Sends `org.kde.KDirNotify.FilesRemoved` for the local files `filePaths`.
bool AnnounceFilesRemoved(const QStringList& filePaths);

}  // namespace zov::client

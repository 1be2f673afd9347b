#include "notify/DeleteConfirmation.h"

#include <KConfig>
#include <KConfigGroup>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>

#include "platform/Identity.h"

namespace zov::notify {
namespace {

const QString kFileName = QStringLiteral("kiorc");
const char kGroup[] = "Confirmations";
const char kKey[] = "ConfirmDelete";

bool OwnedByUser(const QFileInfo& info, uint uid) {
  return info.exists() && info.ownerId() == uid;
}

// True when writing `folder`/kiorc can only change the user's own files:
// the folder, wherever links take it, is a folder the user owns, and an
// existing kiorc is, wherever links take it, a regular file the user owns
// in a folder the user owns. KConfig writes through links (into the folder
// of the link's target), so the targets are what count.
bool WritesStayInUsersFiles(const QString& folder, uint uid) {
  const QFileInfo folderTarget(QFileInfo(folder).canonicalFilePath());
  if (!folderTarget.isDir() || !OwnedByUser(folderTarget, uid)) return false;

  const QFileInfo file(folder + QLatin1Char('/') + kFileName);
  if (!file.exists() && !file.isSymLink()) return true;  // created in the folder
  if (!file.exists()) return false;                       // a link to nothing
  const QFileInfo fileTarget(file.canonicalFilePath());
  if (!fileTarget.isFile() || !OwnedByUser(fileTarget, uid)) return false;
  return OwnedByUser(QFileInfo(fileTarget.absolutePath()), uid);
}

}  // namespace

ConfirmationChange SwitchDeleteConfirmationOn() {
  // Read as the file manager reads it: the user's file over the machine-wide
  // defaults (XDG_CONFIG_DIRS), without the desktop-wide "kdeglobals". The
  // file manager asks for confirmation when the key is missing.
  KConfig config(kFileName, KConfig::NoGlobals);
  KConfigGroup confirmations(&config, kGroup);
  if (confirmations.readEntry(kKey, true)) return ConfirmationChange::kAlreadyOn;
  if (confirmations.isEntryImmutable(kKey)) return ConfirmationChange::kLocked;

  const QString folder =
      QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  if (folder.isEmpty()) return ConfirmationChange::kWriteFailed;
  // The folder is made as the user, so it is the user's own.
  if (!QFileInfo(folder).exists() && !QFileInfo(folder).isSymLink()) QDir().mkpath(folder);
  if (!WritesStayInUsersFiles(folder, static_cast<uint>(platform::CurrentFsUid()))) {
    return ConfirmationChange::kNotOwnFile;
  }

  // Notify tells running programs that watch the file to read it again.
  confirmations.writeEntry(kKey, true, KConfig::Notify);
  return config.sync() ? ConfirmationChange::kSwitchedOn : ConfirmationChange::kWriteFailed;
}

}  // namespace zov::notify

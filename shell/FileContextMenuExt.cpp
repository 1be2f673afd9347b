#include "shell/FileContextMenuExt.h"

#include <KActionMenu>
#include <KFileItem>
#include <KFileItemListProperties>
#include <QAction>
#include <QToolButton>

#include "client/FileImageList.h"
#include "client/QtText.h"
#include "shell/FileItemPath.h"
#include "shell/PluginLibrary.h"

namespace zov::shell {

FileContextMenuExt::FileContextMenuExt(QObject* parent, const KPluginMetaData& metaData,
                                       const QVariantList&)
    : FileContextMenuExt(parent, StartDetachedProgram) {
  KeepPluginLibraryLoaded(metaData.fileName());
}

FileContextMenuExt::FileContextMenuExt(QObject* parent, ProgramStarter starter)
    : KAbstractFileItemActionPlugin(parent), starter_(std::move(starter)) {}

QList<QAction*> FileContextMenuExt::actions(const KFileItemListProperties& fileItemInfos,
                                            QWidget*) {
  const KFileItemList items = fileItemInfos.items();
  if (items.isEmpty()) return {};
  // The first selected item, by its local path: a folder on a network
  // mount has one, a remote URL has none.
  const KFileItem& item = items.first();
  const QString spelled = item.localPath();
  if (spelled.isEmpty()) return {};
  // The client starts at the name's own bytes; a name that cannot be told
  // from another keeps the file manager's spelling, which names nothing.
  const std::string found = LocalPathOfItem(item);
  const QString path = found.empty() ? spelled : client::ToQString(found);

  // The actions belong to this object, which KIO keeps (and deletes) with
  // the menu it builds; the file manager's window would collect them.
  auto* menu = new KActionMenu(client::ProgramIcon(), QString::fromUtf8(kMenuText), this);
  menu->setPopupMode(QToolButton::InstantPopup);
  auto* command = new QAction(QString::fromUtf8(kCommandText), menu);
  command->setObjectName(QString::fromUtf8(kVerb));
  command->setStatusTip(QString::fromUtf8(kHelpText));
  connect(command, &QAction::triggered, this, [this, path] { OnLaunchClientHere(path); });
  menu->addAction(command);
  return {menu};
}

void FileContextMenuExt::OnLaunchClientHere(const QString& path) {
  const QString folder = FolderToOpen(path);
  if (folder.isEmpty()) {
    emit error(PathNotFoundMessage(path));
    return;
  }
  if (!LaunchClient(folder, starter_)) emit error(QString::fromUtf8(kClientNotFoundMessage));
}

}  // namespace zov::shell

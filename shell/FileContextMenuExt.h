// FileContextMenuExt: the file manager's context-menu entry. For a
// selection with a local path (network mounts included) it adds a submenu
// "Salvora", with the product's icon, holding one command, "Launch Desktop
// Client here...", which starts the client at the first selected folder, or
// at the folder of the first selected file. Items without a local path
// (remote URLs) get no entry.
//
// The file manager creates one object per menu it builds (KIO's plugin
// loader, namespace kf5/kfileitemaction) and the actions belong to that
// object. A client that cannot be started is reported through the
// plugin's error signal, which the file manager shows.
#pragma once

#include <KAbstractFileItemActionPlugin>
#include <KPluginMetaData>
#include <QVariantList>

#include "shell/ClientLauncher.h"

class KFileItemListProperties;

namespace zov::shell {

class FileContextMenuExt : public KAbstractFileItemActionPlugin {
  Q_OBJECT
 public:
  static constexpr char kMenuText[] = "Salvora";
  static constexpr char kCommandText[] = "Launch Desktop Client here...";
  static constexpr char kVerb[] = "slvdisplay";
  static constexpr char kHelpText[] = "Launch the Salvora";

  // The constructor KIO's plugin factory calls.
  FileContextMenuExt(QObject* parent, const KPluginMetaData& metaData, const QVariantList& args);
  // With the starter the command uses (tests record what would start).
  FileContextMenuExt(QObject* parent, ProgramStarter starter);

  QList<QAction*> actions(const KFileItemListProperties& fileItemInfos,
                          QWidget* parentWidget) override;

 private:
  void OnLaunchClientHere(const QString& path);

  ProgramStarter starter_;
};

}  // namespace zov::shell

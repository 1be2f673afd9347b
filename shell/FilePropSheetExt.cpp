#include "shell/FilePropSheetExt.h"

#include "shell/PluginLibrary.h"

namespace zov::shell {

FilePropSheetExt::FilePropSheetExt(QObject* parent, const KPluginMetaData& metaData,
                                   const QVariantList&)
    : KPropertiesDialogPlugin(qobject_cast<KPropertiesDialog*>(parent)) {
  KeepPluginLibraryLoaded(metaData.fileName());
}

}  // namespace zov::shell

#include "shell/FilePropSheetExt.h"

#include <KFileItem>

#include "client/QtText.h"
#include "shell/FileItemPath.h"
#include "shell/PagePlaces.h"
#include "shell/PluginLibrary.h"
#include "shell/SLVPropPage.h"
#include "shell/VersionService.h"

namespace zov::shell {

FilePropSheetExt::FilePropSheetExt(QObject* parent, const KPluginMetaData& metaData,
                                   const QVariantList&)
    : KPropertiesDialogPlugin(qobject_cast<KPropertiesDialog*>(parent)) {
  KeepPluginLibraryLoaded(metaData.fileName());
  if (properties == nullptr || properties->items().count() != 1) return;
  // A folder on a network mount has a local path too; remote URLs have none.
  // The page looks for the versions of the name's own bytes.
  const std::string path = LocalPathOfItem(properties->items().first());
  if (path.empty() || !IsOnCoveredOrRememberedVolume(path)) return;
  properties->addPage(
      new CSLVPropPage(client::ToQString(path), ClientCallService(), nullptr, properties),
      QString::fromUtf8(kPageTitle));
}

}  // namespace zov::shell

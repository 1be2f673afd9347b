// FilePropSheetExt: adds the "Salvora" page (the previous versions of a file
// or folder, CSLVPropPage) to the file manager's Properties dialog, for
// exactly one selected local file or folder on a covered or remembered
// volume; for anything else it adds nothing.
//
// KIO's plugin loader (namespace kf5/propertiesdialog) creates one object
// per dialog, as the dialog's child. The dialog owns the page and deletes
// it when it closes; the page is read-only, so the plugin never marks the
// dialog changed and applies nothing.
#pragma once

#include <KPluginMetaData>
#include <KPropertiesDialog>
#include <QVariantList>

namespace zov::shell {

class FilePropSheetExt : public KPropertiesDialogPlugin {
  Q_OBJECT
 public:
  static constexpr char kPageTitle[] = "Salvora";

  // The constructor KIO's plugin factory calls; `parent` is the dialog.
  FilePropSheetExt(QObject* parent, const KPluginMetaData& metaData, const QVariantList& args);

  void applyChanges() override {}
};

}  // namespace zov::shell

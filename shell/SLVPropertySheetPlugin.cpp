// The Properties-dialog plugin's library: its factory and metadata.
#include <KPluginFactory>

#include "shell/FilePropSheetExt.h"

using zov::shell::FilePropSheetExt;
K_PLUGIN_CLASS_WITH_JSON(FilePropSheetExt, "SLVPropertySheetHandler.json")

#include "SLVPropertySheetPlugin.moc"

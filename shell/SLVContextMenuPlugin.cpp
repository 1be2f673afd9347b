// The context-menu plugin's library: its factory and metadata.
#include <KPluginFactory>

#include "shell/FileContextMenuExt.h"

using zov::shell::FileContextMenuExt;
K_PLUGIN_CLASS_WITH_JSON(FileContextMenuExt, "SLVContextMenuHandler.json")

#include "SLVContextMenuPlugin.moc"

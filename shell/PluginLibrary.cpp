#include "shell/PluginLibrary.h"

#include <QPluginLoader>

namespace zov::shell {

void KeepPluginLibraryLoaded(const QString& fileName) {
  if (fileName.isEmpty()) return;
  // The loader's load() counts one more user of the library; nothing ever
  // calls unload() for it, so Qt never closes the library.
  QPluginLoader loader(fileName);
  loader.setLoadHints(QLibrary::PreventUnloadHint);
  (void)loader.load();
}

}  // namespace zov::shell

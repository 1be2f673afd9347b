// Keeping a plugin's library in memory for the life of the file manager.
//
// The versions page's loader runs on a thread of its own that may outlive
// the page (a slow service is never waited for), so the library's code must
// stay mapped until the process ends. Each plugin object takes one more
// reference to its own library through Qt's plugin loader, with the hint
// that the library is never unloaded, and never gives it back.
#pragma once

#include <QString>

namespace zov::shell {

// `fileName` is the plugin's library (KPluginMetaData::fileName()); an
// empty name (a plugin made without the loader, as in tests) does nothing.
void KeepPluginLibraryLoaded(const QString& fileName);

}  // namespace zov::shell

#include "client/RunnableFile.h"

#include <QMimeDatabase>
#include <QMimeType>

#include "client/QtText.h"

namespace zov::client {
namespace {

// Types whose files start or install code; their sub-types (every script
// type inherits application/x-executable) are runnable too.
constexpr const char* kRunnableTypes[] = {
    "application/x-executable",
    "application/x-sharedlib",  // position-independent programs
    "application/x-desktop",
    "application/x-shellscript",
    "application/x-executable-script",
    "application/x-ms-dos-executable",
    "application/x-msi",
    "application/x-ms-shortcut",
    "application/x-java-archive",
    "application/vnd.debian.binary-package",
    "application/x-rpm",
    "application/vnd.flatpak",
    "application/vnd.flatpak.ref",
};

bool IsRunnableType(const QMimeType& type) {
  if (!type.isValid()) return false;
  for (const char* runnable : kRunnableTypes) {
    if (type.inherits(QLatin1String(runnable))) return true;
  }
  // Script types some databases name text/x-script.<language>.
  const QStringList names = QStringList(type.name()) + type.allAncestors();
  for (const QString& name : names) {
    if (name.startsWith(QLatin1String("text/x-script"))) return true;
  }
  return false;
}

}  // namespace

bool IsRunnableFile(const std::string& path) {
  const QMimeDatabase database;
  const QString file = ToQString(path);
  // Content and name each on their own: a program renamed to .txt and a
  // script whose first line says nothing both count.
  if (IsRunnableType(database.mimeTypeForFile(file, QMimeDatabase::MatchContent))) return true;
  for (const QMimeType& type : database.mimeTypesForFileName(file)) {
    if (IsRunnableType(type)) return true;
  }
  return IsRunnableType(database.mimeTypeForFile(file));
}

}  // namespace zov::client

/*
 * Builds the client's icons and caches one icon and type name per file extension. ThemeIcon tries
 * a theme name and then its "-symbolic" form before falling back, and ChooseIconTheme adds the
 * system's icon folders to the search path and picks Adwaita when no theme, or only hicolor, is
 * set. LookUpFileType turns an extension into a MIME type's comment and icon. CFileImageList calls
 * its lookup once per key, appends each usable icon to images_, and records index and type name in
 * two hashes. Image 0, set up by the constructor from ".txt", stands for every key without an icon
 * of its own.
 */
#include "client/FileImageList.h"

#include <QApplication>
#include <QDir>
#include <QMimeDatabase>
#include <QPainter>
#include <QPixmap>
#include <QStandardPaths>
#include <QStyle>

namespace zov::client {
namespace {

// Type name of the empty key and of any extension whose lookup gave no name; GetTypeName also
// returns it for keys never cached.
const QString kDefaultTypeName = QStringLiteral("File");

// A 32x32 icon drawn from a letter on a coloured tile, for the few icons the
// theme may lack.
QIcon DrawnIcon(QColor tile, const QString& letter) {
  // The pixmap starts transparent so that only the rounded tile shows: inset 2 px, corner radius
  // 6, with a border 1.4 times darker than the tile.
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(tile);
  painter.setPen(tile.darker(140));
  painter.drawRoundedRect(QRectF(2, 2, 28, 28), 6, 6);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(18);
  painter.setFont(font);
  painter.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, letter);
  painter.end();
  return QIcon(pixmap);
}

}  // namespace

// The first non-null candidate wins; `fallback` is built by the caller whether or not it is used.
QIcon ThemeIcon(const QString& name, const QIcon& fallback) {
  // Newer themes keep many action icons only in their "-symbolic" form.
  for (const QString& candidate : {name, name + QStringLiteral("-symbolic")}) {
    QIcon icon = QIcon::fromTheme(candidate);
    if (!icon.isNull()) return icon;
  }
  return fallback;
}

void ChooseIconTheme() {
  // Without a desktop session Qt looks for themes only in its resources:
  // add the system's icon folders.
  QStringList paths = QIcon::themeSearchPaths();
  // Each existing "icons" folder under the generic data locations is added only if absent, so
  // calling this again adds no duplicates.
  for (const QString& folder : QStandardPaths::locateAll(
           QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
           QStandardPaths::LocateDirectory)) {
    if (!paths.contains(folder)) paths << folder;
  }
  QIcon::setThemeSearchPaths(paths);
  // hicolor becomes the fallback theme only when none is set, so names missing from the chosen
  // theme can still resolve there.
  if (QIcon::fallbackThemeName().isEmpty()) QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
  const QString current = QIcon::themeName();
  // A theme the platform named other than hicolor is kept; otherwise Adwaita is chosen from the
  // first search folder holding it, and with no such folder the theme stays unchanged.
  if (!current.isEmpty() && current != QLatin1String("hicolor")) return;
  for (const QString& folder : paths) {
    if (QDir(folder + QStringLiteral("/Adwaita")).exists()) {
      QIcon::setThemeName(QStringLiteral("Adwaita"));
      return;
    }
  }
}

QIcon ProgramIcon() {
  return ThemeIcon(QStringLiteral("zovrine-salvora"), DrawnIcon(QColor(46, 110, 180), "S"));
}

QIcon DateIcon() {
  return ThemeIcon(QStringLiteral("x-office-calendar"), DrawnIcon(QColor(200, 80, 60), "D"));
}

QIcon AdminIcon() {
  return ThemeIcon(QStringLiteral("avatar-default"), DrawnIcon(QColor(90, 140, 70), "U"));
}

QIcon ExecutableIcon() {
  return ThemeIcon(QStringLiteral("application-x-executable"),
                   QApplication::style()->standardIcon(QStyle::SP_ComputerIcon));
}

// The database is built once, on the first call.
FileTypeInfo LookUpFileType(const QString& extension) {
  static const QMimeDatabase database;
  // The "x" prefix makes a file name such as "x.pdf" that is matched by extension alone; the empty
  // key becomes plain "x". An invalid or default type counts as not found.
  const QMimeType type =
      database.mimeTypeForFile(QStringLiteral("x") + extension, QMimeDatabase::MatchExtension);
  FileTypeInfo info;
  if (!type.isValid() || type.isDefault()) return info;
  info.found = true;
  info.typeName = type.comment();
  // Icon chain: the type's own icon, then its generic icon (or "-symbolic" form), then
  // "text-x-generic", then the style's file icon.
  info.icon = QIcon::fromTheme(type.iconName());
  if (info.icon.isNull()) {
    info.icon = ThemeIcon(type.genericIconName(),
                          ThemeIcon(QStringLiteral("text-x-generic"),
                                    QApplication::style()->standardIcon(QStyle::SP_FileIcon)));
  }
  return info;
}

// images_ is empty here, so the ".txt" lookup puts its icon, found or the style's file icon, at
// index 0; the empty key shares that image with the type "File".
CFileImageList::CFileImageList(FileTypeLookup lookup) : lookup_(std::move(lookup)) {
  const int textIndex = GetIconIndex(QStringLiteral(".txt"));
  indexes_.insert(QString(), textIndex);
  typeNames_.insert(QString(), kDefaultTypeName);
}

int CFileImageList::Append(const QIcon& icon) {
  images_.append(icon);
  return images_.size() - 1;
}

// Misses call lookup_ once and are cached even when nothing is found, so ".xyz" unknown to the
// database is looked up once and then always gives index 0 and "File".
int CFileImageList::GetIconIndex(const QString& extension) {
  if (auto known = indexes_.constFind(extension); known != indexes_.constEnd()) {
    return known.value();
  }
  const FileTypeInfo info = lookup_(extension);
  int index = 0;
  QString typeName = kDefaultTypeName;
  // A found type with a null icon counts as unknown; one with an empty name keeps its icon but the
  // type "File".
  if (info.found && !info.icon.isNull()) {
    index = Append(info.icon);
    if (!info.typeName.isEmpty()) typeName = info.typeName;
  } else if (images_.isEmpty()) {
    // The very first icon (".txt") must exist: image 0 is every unknown
    // type's icon.
    Append(QApplication::style()->standardIcon(QStyle::SP_FileIcon));
  }
  indexes_.insert(extension, index);
  typeNames_.insert(extension, typeName);
  return index;
}

QString CFileImageList::GetTypeName(const QString& extension) const {
  return typeNames_.value(extension, kDefaultTypeName);
}

// The name matches case-blind but is cached as spelled, so "date" and "Date" each append their own
// copy of the icon. Any other name is cached as 0.
int CFileImageList::GetSpecialIconIndex(const QString& name) {
  if (auto known = indexes_.constFind(name); known != indexes_.constEnd()) return known.value();
  int index = 0;
  if (name.compare(QLatin1String("Date"), Qt::CaseInsensitive) == 0) {
    index = Append(DateIcon());
  } else if (name.compare(QLatin1String("Admin"), Qt::CaseInsensitive) == 0) {
    index = Append(AdminIcon());
  }
  indexes_.insert(name, index);
  return index;
}

// An index out of range gives a null icon.
QIcon CFileImageList::icon(int index) const {
  return index >= 0 && index < images_.size() ? images_[index] : QIcon();
}

}  // namespace zov::client

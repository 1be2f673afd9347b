// CFileImageList: the icons and type names of the client's list rows, one
// desktop icon per file extension, cached for the life of the list.
//
// Icons come from the desktop's icon theme by MIME type (the shared MIME
// database maps the extension alone, no file needed). Keys are extensions
// with their dot, compared case-sensitively (".TXT" and ".txt" are looked up
// once each), the empty key for names without an extension, and the special
// names "Date" and "Admin" of the date and user columns. An extension the
// MIME database does not know shows the ".txt" icon and the type "File".
//
// GUI thread only.
#pragma once

#include <QHash>
#include <QIcon>
#include <QString>
#include <QVector>
#include <functional>

namespace zov::client {

// What the desktop knows about an extension: found is false when nothing.
struct FileTypeInfo {
  bool found = false;
  QIcon icon;
  QString typeName;
};

using FileTypeLookup = std::function<FileTypeInfo(const QString& extension)>;

// The lookup through the shared MIME database and the icon theme.
FileTypeInfo LookUpFileType(const QString& extension);

class CFileImageList {
 public:
  explicit CFileImageList(FileTypeLookup lookup = LookUpFileType);

  // The image index of an extension (".txt", or "" for none).
  int GetIconIndex(const QString& extension);
  // The cached type name, or "File" for an extension never passed to
  // GetIconIndex.
  QString GetTypeName(const QString& extension) const;
  // The image index of "Date" or "Admin" (case-blind); 0 for other names.
  int GetSpecialIconIndex(const QString& name);

  QIcon icon(int index) const;
  int count() const { return images_.size(); }

 private:
  int Append(const QIcon& icon);

  FileTypeLookup lookup_;
  QVector<QIcon> images_;
  QHash<QString, int> indexes_;
  QHash<QString, QString> typeNames_;
};

// The client's own icons: the program, "Date", "Admin", and the icon of a
// program (the "Deleted By Process" column). Taken from the icon theme, with
// a drawn fallback where the theme lacks them (a headless machine has none).
QIcon ProgramIcon();
QIcon DateIcon();
QIcon AdminIcon();
QIcon ExecutableIcon();

// A theme icon, or `fallback` when the theme has none of that name.
QIcon ThemeIcon(const QString& name, const QIcon& fallback);

// Picks an installed icon theme when the platform names none (a headless
// session), so that MIME and command icons resolve.
void ChooseIconTheme();

}  // namespace zov::client

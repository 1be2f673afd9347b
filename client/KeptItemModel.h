// KeptItemModel: the base of the table models that list kept items (the
// deleted-file list, the versions pane and the file-manager plugin's
// versions page). A model describes its columns in a table, each column one
// field of a kept item under a title; the base answers from that table alone:
// the column count, the header, the default widths, the right alignment of
// numbers, and the icons of the date, user and program columns.
//
// Also here: the text and the order of a single version in a field, which
// every list that shows versions one per row uses the same way.
//
// GUI thread only.
#pragma once

#include <QAbstractTableModel>
#include <QTreeView>
#include <QIcon>
#include <QString>
#include <QVariant>
#include <span>

#include "Common/BinListItem.h"
#include "client/FileImageList.h"

namespace zov::client {

// What a column of a kept-item list shows.
enum class KeptItemField {
  kNone,  // a column the table lacks
  kFileName,
  kVersions,  // how many versions a row groups
  kDateDeleted,
  kSize,
  kDeletedByUser,
  kDeletedByProcess,
  kType,  // the desktop's name of the file type
  kParentFolder,
};

struct KeptItemColumn {
  KeptItemField field;
  const char* title;
  int width;   // default, in pixels
  bool right;  // texts stand at the right (numbers)
};

// The columns as the lists show them, with their default widths; a list
// picks those it shows, in its own order.
inline constexpr KeptItemColumn kFileNameColumn{KeptItemField::kFileName, "File Name", 200, false};
inline constexpr KeptItemColumn kVersionsColumn{KeptItemField::kVersions, "Versions", 100, true};
inline constexpr KeptItemColumn kDateDeletedColumn{KeptItemField::kDateDeleted, "Date Deleted", 200,
                                                   false};
inline constexpr KeptItemColumn kSizeColumn{KeptItemField::kSize, "Size", 100, true};
inline constexpr KeptItemColumn kDeletedByUserColumn{KeptItemField::kDeletedByUser,
                                                     "Deleted By User", 100, false};
inline constexpr KeptItemColumn kDeletedByProcessColumn{KeptItemField::kDeletedByProcess,
                                                        "Deleted By Process", 100, false};
inline constexpr KeptItemColumn kTypeColumn{KeptItemField::kType, "Type", 200, false};
inline constexpr KeptItemColumn kParentFolderColumn{KeptItemField::kParentFolder, "Parent Folder",
                                                    300, false};

// The icons beside the date, user and program cells.
struct KeptItemIcons {
  QIcon date;
  QIcon user;
  QIcon process;

  // The client's: "Date", "Admin" and the ".exe" icon of `images`.
  static KeptItemIcons FromImageList(CFileImageList& images);
};

class KeptItemModel : public QAbstractTableModel {
 public:
  // The field of `column`; kNone for a column the table lacks.
  KeptItemField field(int column) const;
  // Default width of `column`, in pixels (100 for a column the table lacks).
  int DefaultWidth(int column) const;
  // Default width of `column` in `view`: at least DefaultWidth(column) and
  // wide enough for the column's whole title in the view's header (with the
  // room of the sort arrow); the date column also for every delete time of
  // a year in the view's font and locale, with its icon.
  int DefaultWidth(int column, const QTreeView& view) const;
  // The narrowest `column` opens at in `view` when fitted to its rows: for
  // the date column, every delete time of a year in the view's font and
  // locale with its icon, so that it keeps its width from folder to folder;
  // 0 for any other column.
  int LeastWidth(int column, const QTreeView& view) const;

  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 protected:
  // `columns` must outlive the model (a constant table).
  KeptItemModel(std::span<const KeptItemColumn> columns, KeptItemIcons icons, QObject* parent);

  // What a cell's column alone decides in `role`: the date, user and program
  // icons and the right alignment of numbers; nothing for any other role or
  // column. The file name's icon is the model's own.
  QVariant ColumnData(int column, int role) const;

 private:
  std::span<const KeptItemColumn> columns_;
  KeptItemIcons icons_;
};

// The text of one version in `field`: the name, the local delete time, the
// size in units, the user, the program and the folder. Empty for kVersions
// and kType, which the list decides, and for kNone.
QString KeptItemText(const CBinListItem& item, KeptItemField field);

// -1, 0 or 1 as `first` sorts before, with or after `second` in `field`,
// ascending: names, users, programs and folders case-blind, dates as
// moments, sizes as numbers; 0 for kVersions, kType and kNone.
int CompareKeptItems(const CBinListItem& first, const CBinListItem& second, KeptItemField field);

}  // namespace zov::client

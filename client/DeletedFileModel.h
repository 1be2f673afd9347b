// The rows of the deleted-file list: one row per kept file, that is per
// group of versions with the same parent folder and file name (compared
// exactly: "A.TXT" and "a.txt" are two files on Linux, and two folders' files
// of one name never merge). Groups keep the order in which the service sent
// their first version, and within a group the service's newest-first order.
//
// Items are shared (shared_ptr), so a list that still shows versions of a
// row never reads an item that a reload released.
//
// Display texts are made once per row when first shown, not at every paint;
// sorting compares the items' own values (CompareRows), never display texts.
//
// GUI thread only.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <memory>
#include <vector>

#include "Common/BinListItem.h"
#include "client/FileImageList.h"

namespace zov::client {

using SharedItem = std::shared_ptr<const CBinListItem>;

class DeletedFileModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column {
    kFileName = 0,
    kVersions,
    kDateDeleted,
    kSize,
    kDeletedByUser,
    kDeletedByProcess,
    kType,
    kParentFolder,
    kColumnCount
  };

  // Default widths of the columns, in pixels.
  static int DefaultWidth(int column);

  explicit DeletedFileModel(CFileImageList& images, QObject* parent = nullptr);

  // Replaces every row by the groups of `items` (in the service's order).
  void Load(std::vector<SharedItem> items);
  void Clear();

  int itemCount() const { return itemCount_; }
  // The versions of a row, newest first.
  const std::vector<SharedItem>& versions(int row) const { return rows_[row].versions; }

  // Three-way comparison of two rows' newest versions in `column`,
  // ascending: names, users, processes, types and folders case-blind;
  // versions and sizes as numbers; dates as moments.
  int CompareRows(int first, int second, int column) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  struct Row {
    std::vector<SharedItem> versions;
    QString fileName;
    QString user;
    QString process;
    QString type;
    QString parentFolder;
    int iconIndex = 0;
    mutable QString deleted;  // made when first shown
    mutable QString size;
  };

  const CBinListItem& newest(int row) const { return *rows_[row].versions.front(); }

  CFileImageList& images_;
  std::vector<Row> rows_;
  int itemCount_ = 0;
  int dateIcon_ = 0;
  int adminIcon_ = 0;
  int processIcon_ = 0;
};

}  // namespace zov::client

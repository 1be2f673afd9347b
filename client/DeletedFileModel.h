// The rows of the deleted-file list: one row per kept file, that is per
// group of versions with the same parent folder and file name (compared
// exactly: "A.TXT" and "a.txt" are two files on Linux, and two folders' files
// of one name never merge). Groups keep the order in which the service sent
// their first version, and within a group the service's newest-first order.
//
// Items are shared (shared_ptr), so a list that still shows versions of a
// row never reads an item that a reload released.
//
// Display texts are made once per row (the date and size texts when first
// shown), not at every paint; texts that repeat (users, programs, folders,
// types) share one copy. Sorting compares the items' own values
// (CompareRows), never display texts, through one number per row and
// column made when the list is first sorted by that column.
//
// GUI thread only.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Common/BinListItem.h"
#include "client/FileImageList.h"
#include "client/KeptItemModel.h"

namespace zov::client {

using SharedItem = std::shared_ptr<const CBinListItem>;

class DeletedFileModel : public KeptItemModel {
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

  explicit DeletedFileModel(CFileImageList& images, QObject* parent = nullptr);

  // Replaces every row by the groups of `items` (in the service's order).
  void Load(std::vector<SharedItem> items);
  void Clear();

  int itemCount() const { return itemCount_; }
  // The versions of a row, newest first.
  std::span<const SharedItem> versions(int row) const {
    return std::span<const SharedItem>(versions_).subspan(rows_[row].firstVersion,
                                                          rows_[row].versionCount);
  }

  // Three-way comparison of two rows' newest versions in `column`,
  // ascending: names, users, processes, types and folders case-blind;
  // versions and sizes as numbers; dates as moments.
  int CompareRows(int first, int second, int column) const {
    const std::vector<int64_t>& keys = SortKeys(column);
    if (keys.empty()) return 0;
    return keys[first] < keys[second] ? -1 : (keys[second] < keys[first] ? 1 : 0);
  }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  struct Row {
    int firstVersion = 0;  // the row's versions in versions_
    int versionCount = 0;
    QString fileName;
    // Indexes into the model's lists of distinct texts.
    int user = 0;
    int process = 0;
    int type = 0;
    int parentFolder = 0;
    int iconIndex = 0;
    mutable QString deleted;  // made when first shown
    mutable QString size;
  };

  const CBinListItem& newest(int row) const { return *versions_[rows_[row].firstVersion]; }
  // One number per row whose order is the column's order (empty for a
  // column that does not exist), made on first use.
  const std::vector<int64_t>& SortKeys(int column) const;
  std::vector<int64_t> MakeSortKeys(int column) const;

  CFileImageList& images_;
  std::vector<Row> rows_;
  // Every item, row by row.
  std::vector<SharedItem> versions_;
  // The distinct users, programs, type names and folders of the rows.
  std::vector<QString> users_;
  std::vector<QString> processes_;
  std::vector<QString> types_;
  std::vector<QString> parentFolders_;
  mutable std::array<std::vector<int64_t>, kColumnCount> sortKeys_;
  int itemCount_ = 0;
};

}  // namespace zov::client

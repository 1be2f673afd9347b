// The rows of the versions page: one row per kept item, six columns (file
// name, date deleted, size, deleted by user, deleted by process, parent
// folder), and the page's comparison of two rows by a column.
//
// GUI thread only.
#pragma once

#include <vector>

#include "client/FileImageList.h"
#include "client/KeptItemModel.h"
#include "shell/VersionLookup.h"

namespace zov::shell {

class VersionListModel : public client::KeptItemModel {
  Q_OBJECT
 public:
  enum Column {
    kFileName = 0,
    kDateDeleted,
    kSize,
    kDeletedByUser,
    kDeletedByProcess,
    kParentFolder,
    kColumnCount
  };

  explicit VersionListModel(QObject* parent = nullptr);

  // Replaces the rows.
  void Load(std::vector<SharedItem> items);
  const SharedItem& item(int row) const { return items_[row]; }

  // Three-way comparison of two rows in `column`, ascending: names, users,
  // programs and folders without regard to case, dates as moments, sizes as
  // numbers; 0 for any other column.
  int CompareRows(int first, int second, int column) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<SharedItem> items_;
  client::CFileImageList images_;
  std::vector<int> iconIndexes_;
};

}  // namespace zov::shell

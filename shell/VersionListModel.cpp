/*
 * Holds the rows of the versions list. Load swaps in the kept items and computes one file-type
 * icon index per row from its extension. data answers display text through KeptItemText, gives the
 * icon only in the file-name column, and hands every other role to the base model's ColumnData.
 */
#include "shell/VersionListModel.h"

#include <iterator>

#include "client/QtText.h"

namespace zov::shell {

namespace {

using client::KeptItemField;

// The base model receives the columns in this order. The assert below catches only a count that
// differs from the Column enum, not a different order.
constexpr client::KeptItemColumn kColumns[] = {
    client::kFileNameColumn,      client::kDateDeletedColumn,      client::kSizeColumn,
    client::kDeletedByUserColumn, client::kDeletedByProcessColumn, client::kParentFolderColumn,
};
static_assert(std::size(kColumns) == VersionListModel::kColumnCount);

}  // namespace

VersionListModel::VersionListModel(QObject* parent)
    : KeptItemModel(kColumns, {client::DateIcon(), client::AdminIcon(), client::ExecutableIcon()},
                    parent) {}

void VersionListModel::Load(std::vector<SharedItem> items) {
  // The reset spans both vectors, so a view never sees items_ and iconIndexes_ of different
  // lengths; data indexes iconIndexes_ by row.
  beginResetModel();
  items_ = std::move(items);
  iconIndexes_.clear();
  for (const SharedItem& item : items_) {
    iconIndexes_.push_back(images_.GetIconIndex(client::ToQString(item->GetExtension())));
  }
  endResetModel();
}

int VersionListModel::CompareRows(int first, int second, int column) const {
  return client::CompareKeptItems(*items_[first], *items_[second], field(column));
}

int VersionListModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: a valid parent has no children.
  return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant VersionListModel::data(const QModelIndex& index, int role) const {
  // Rows past the end, for example from an index kept across a Load, get an empty value instead of
  // reading outside items_.
  if (!index.isValid() || index.row() >= static_cast<int>(items_.size())) return {};
  const KeptItemField shown = field(index.column());
  if (role == Qt::DisplayRole) return client::KeptItemText(*items_[index.row()], shown);
  if (role == Qt::DecorationRole && shown == KeptItemField::kFileName) {
    return images_.icon(iconIndexes_[index.row()]);
  }
  return ColumnData(index.column(), role);
}

}  // namespace zov::shell

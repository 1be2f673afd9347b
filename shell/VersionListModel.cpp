#include "shell/VersionListModel.h"

#include <algorithm>

#include "Common/DateText.h"
#include "Common/SizeText.h"
#include "client/ClientDates.h"
#include "client/QtText.h"

namespace zov::shell {

namespace {

struct ColumnInfo {
  const char* title;
  int width;
  bool right;
};

constexpr ColumnInfo kColumns[VersionListModel::kColumnCount] = {
    {"File Name", 200, false},       {"Date Deleted", 200, false},
    {"Size", 100, true},             {"Deleted By User", 100, false},
    {"Deleted By Process", 100, false}, {"Parent Folder", 300, false},
};

int CompareText(const std::string& first, const std::string& second) {
  return client::ToQString(first).compare(client::ToQString(second), Qt::CaseInsensitive);
}

int Sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

}  // namespace

int VersionListModel::DefaultWidth(int column) {
  return column >= 0 && column < kColumnCount ? kColumns[column].width : 100;
}

VersionListModel::VersionListModel(QObject* parent) : QAbstractTableModel(parent) {}

void VersionListModel::Load(std::vector<SharedItem> items) {
  beginResetModel();
  items_ = std::move(items);
  iconIndexes_.clear();
  for (const SharedItem& item : items_) {
    iconIndexes_.push_back(images_.GetIconIndex(client::ToQString(item->GetExtension())));
  }
  endResetModel();
}

int VersionListModel::CompareRows(int first, int second, int column) const {
  const CBinListItem& a = *items_[first];
  const CBinListItem& b = *items_[second];
  switch (column) {
    case kFileName: return Sign(CompareText(a.FileName, b.FileName));
    case kDateDeleted: return client::CompareFileTimeText(a.DeleteTime, b.DeleteTime);
    case kSize: return a.FileSize < b.FileSize ? -1 : (b.FileSize < a.FileSize ? 1 : 0);
    case kDeletedByUser: return Sign(CompareText(a.GetDisplayUser(), b.GetDisplayUser()));
    case kDeletedByProcess:
      return Sign(CompareText(a.GetProcessFileName(), b.GetProcessFileName()));
    case kParentFolder: return Sign(CompareText(a.ParentFolder, b.ParentFolder));
    default: return 0;
  }
}

int VersionListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

int VersionListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant VersionListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(items_.size())) return {};
  const CBinListItem& item = *items_[index.row()];
  const int column = index.column();
  if (role == Qt::DisplayRole) {
    switch (column) {
      case kFileName: return client::ToQString(item.FileName);
      case kDateDeleted: return client::FormatLocalDateTime(ParseFileTimeText(item.DeleteTime));
      case kSize:
        return client::ToQString(FormatByteSize(static_cast<uint64_t>(std::max<int64_t>(0, item.FileSize))));
      case kDeletedByUser: return client::ToQString(item.GetDisplayUser());
      case kDeletedByProcess: return client::ToQString(item.GetProcessFileName());
      case kParentFolder: return client::ToQString(item.ParentFolder);
      default: return {};
    }
  }
  if (role == Qt::DecorationRole) {
    switch (column) {
      case kFileName: return images_.icon(iconIndexes_[index.row()]);
      case kDateDeleted: return client::DateIcon();
      case kDeletedByUser: return client::AdminIcon();
      case kDeletedByProcess: return client::ExecutableIcon();
      default: return {};
    }
  }
  if (role == Qt::TextAlignmentRole && column < kColumnCount && kColumns[column].right) {
    return int(Qt::AlignRight | Qt::AlignVCenter);
  }
  return {};
}

QVariant VersionListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
  if (role == Qt::DisplayRole) return QString::fromLatin1(kColumns[section].title);
  if (role == Qt::TextAlignmentRole) {
    return int((kColumns[section].right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
  }
  return {};
}

}  // namespace zov::shell

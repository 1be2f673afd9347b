#include "client/DeletedFileModel.h"

#include <QIcon>
#include <map>
#include <string_view>
#include <utility>

#include "Common/DateText.h"
#include "Common/SizeText.h"
#include "client/ClientDates.h"
#include "client/QtText.h"

namespace zov::client {
namespace {

struct ColumnTitle {
  const char* title;
  int width;
  bool right;
};

constexpr ColumnTitle kColumns[] = {
    {"File Name", 200, false},      {"Versions", 100, true},
    {"Date Deleted", 200, false},   {"Size", 100, true},
    {"Deleted by User", 100, false}, {"Deleted By Process", 100, false},
    {"Type", 200, false},           {"Parent Folder", 300, false},
};

int CaseBlind(const QString& a, const QString& b) {
  const int order = a.compare(b, Qt::CaseInsensitive);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

template <typename T>
int ThreeWay(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

int DeletedFileModel::DefaultWidth(int column) {
  return column >= 0 && column < kColumnCount ? kColumns[column].width : 100;
}

DeletedFileModel::DeletedFileModel(CFileImageList& images, QObject* parent)
    : QAbstractTableModel(parent), images_(images) {
  dateIcon_ = images_.GetSpecialIconIndex(QStringLiteral("Date"));
  adminIcon_ = images_.GetSpecialIconIndex(QStringLiteral("Admin"));
  processIcon_ = images_.GetIconIndex(QStringLiteral(".exe"));
}

void DeletedFileModel::Clear() {
  beginResetModel();
  rows_.clear();
  itemCount_ = 0;
  endResetModel();
}

void DeletedFileModel::Load(std::vector<SharedItem> items) {
  beginResetModel();
  rows_.clear();
  itemCount_ = static_cast<int>(items.size());
  // Groups by (parent folder, file name), in first-seen order.
  std::map<std::pair<std::string_view, std::string_view>, size_t> groupOf;
  for (SharedItem& item : items) {
    const auto key = std::make_pair(std::string_view(item->ParentFolder),
                                    std::string_view(item->FileName));
    auto [found, added] = groupOf.try_emplace(key, rows_.size());
    if (added) rows_.emplace_back();
    rows_[found->second].versions.push_back(std::move(item));
  }
  for (Row& row : rows_) {
    const CBinListItem& item = *row.versions.front();
    const QString extension = ToQString(item.GetExtension());
    row.fileName = ToQString(item.FileName);
    row.iconIndex = images_.GetIconIndex(extension);
    row.type = images_.GetTypeName(extension);
    row.user = ToQString(item.GetDisplayUser());
    row.process = ToQString(item.GetProcessFileName());
    row.parentFolder = ToQString(item.ParentFolder);
  }
  endResetModel();
}

int DeletedFileModel::CompareRows(int first, int second, int column) const {
  const CBinListItem& a = newest(first);
  const CBinListItem& b = newest(second);
  switch (column) {
    case kFileName: return CaseBlind(rows_[first].fileName, rows_[second].fileName);
    case kVersions: return ThreeWay(rows_[first].versions.size(), rows_[second].versions.size());
    case kDateDeleted: return CompareFileTimeText(a.DeleteTime, b.DeleteTime);
    case kSize: return ThreeWay(a.FileSize, b.FileSize);
    case kDeletedByUser: return CaseBlind(rows_[first].user, rows_[second].user);
    case kDeletedByProcess: return CaseBlind(rows_[first].process, rows_[second].process);
    case kType: return CaseBlind(rows_[first].type, rows_[second].type);
    case kParentFolder: return CaseBlind(rows_[first].parentFolder, rows_[second].parentFolder);
    default: return 0;
  }
}

int DeletedFileModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DeletedFileModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant DeletedFileModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const Row& row = rows_[index.row()];
  const int column = index.column();
  if (role == Qt::DisplayRole) {
    switch (column) {
      case kFileName: return row.fileName;
      case kVersions: return QString::number(row.versions.size());
      case kDateDeleted:
        if (row.deleted.isEmpty()) {
          row.deleted = FormatLocalDateTime(ParseFileTimeText(row.versions.front()->DeleteTime));
        }
        return row.deleted;
      case kSize:
        if (row.size.isEmpty()) {
          row.size = ToQString(FormatByteSize(static_cast<uint64_t>(
              std::max<int64_t>(0, row.versions.front()->FileSize))));
        }
        return row.size;
      case kDeletedByUser: return row.user;
      case kDeletedByProcess: return row.process;
      case kType: return row.type;
      case kParentFolder: return row.parentFolder;
      default: return {};
    }
  }
  if (role == Qt::DecorationRole) {
    switch (column) {
      case kFileName: return images_.icon(row.iconIndex);
      case kDateDeleted: return images_.icon(dateIcon_);
      case kDeletedByUser: return images_.icon(adminIcon_);
      case kDeletedByProcess: return images_.icon(processIcon_);
      default: return {};
    }
  }
  if (role == Qt::TextAlignmentRole && column < kColumnCount && kColumns[column].right) {
    return int(Qt::AlignRight | Qt::AlignVCenter);
  }
  return {};
}

QVariant DeletedFileModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
  if (role == Qt::DisplayRole) return QString::fromLatin1(kColumns[section].title);
  if (role == Qt::TextAlignmentRole) {
    return int((kColumns[section].right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
  }
  return {};
}

}  // namespace zov::client

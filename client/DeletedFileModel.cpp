#include "client/DeletedFileModel.h"

#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "Common/DateText.h"
#include "client/QtText.h"
#include "client/SortKeys.h"

namespace zov::client {
namespace {

// The same titles as the versions lists: "Deleted By User" beside
// "Deleted By Process".
constexpr KeptItemColumn kColumns[] = {
    kFileNameColumn,
    kVersionsColumn,
    kDateDeletedColumn,
    kSizeColumn,
    kDeletedByUserColumn,
    kDeletedByProcessColumn,
    kTypeColumn,
    kParentFolderColumn,
};
static_assert(std::size(kColumns) == DeletedFileModel::kColumnCount);

// A file's place in a listing: its parent folder and its name.
using FileKey = std::pair<std::string_view, std::string_view>;

FileKey KeyOf(const CBinListItem& item) { return FileKey(item.ParentFolder, item.FileName); }

// The group of each item: items with the same folder and name (compared
// exactly) share a group, numbered in order of first appearance. An
// open-addressing table of group numbers, probed by the key's hash.
std::vector<int> GroupItems(const std::vector<SharedItem>& items, int& groupCount) {
  const size_t count = items.size();
  size_t capacity = 16;
  while (capacity < 2 * count) capacity *= 2;
  std::vector<int> groupAt(capacity, -1);
  std::vector<size_t> firstItemOf;  // by group
  std::vector<int> groupOf(count);
  for (size_t i = 0; i < count; ++i) {
    const FileKey key = KeyOf(*items[i]);
    // Versions of one file mostly come one after the other.
    if (i > 0 && KeyOf(*items[i - 1]) == key) {
      groupOf[i] = groupOf[i - 1];
      continue;
    }
    const size_t folderHash = std::hash<std::string_view>()(key.first);
    size_t slot = (folderHash * 31 + std::hash<std::string_view>()(key.second)) & (capacity - 1);
    while (groupAt[slot] >= 0 && KeyOf(*items[firstItemOf[groupAt[slot]]]) != key) {
      slot = (slot + 1) & (capacity - 1);
    }
    if (groupAt[slot] < 0) {
      groupAt[slot] = static_cast<int>(firstItemOf.size());
      firstItemOf.push_back(i);
    }
    groupOf[i] = groupAt[slot];
  }
  groupCount = static_cast<int>(firstItemOf.size());
  return groupOf;
}

// Numbers the distinct texts of a column: each new text is appended to
// `texts`, and a repeated one gets the number of its first appearance.
class DistinctTexts {
 public:
  explicit DistinctTexts(std::vector<QString>& texts) : texts_(texts) { texts_.clear(); }

  int operator()(const std::string& utf8) {
    auto [found, added] = numbers_.try_emplace(utf8, static_cast<int>(texts_.size()));
    if (added) texts_.push_back(ToQString(utf8));
    return found->second;
  }

 private:
  std::vector<QString>& texts_;
  std::unordered_map<std::string, int> numbers_;
};

}  // namespace

DeletedFileModel::DeletedFileModel(CFileImageList& images, QObject* parent)
    : KeptItemModel(kColumns, KeptItemIcons::FromImageList(images), parent),
      images_(images) {}

void DeletedFileModel::Clear() {
  beginResetModel();
  rows_.clear();
  versions_.clear();
  users_.clear();
  processes_.clear();
  types_.clear();
  parentFolders_.clear();
  for (std::vector<int64_t>& keys : sortKeys_) keys.clear();
  itemCount_ = 0;
  endResetModel();
}

void DeletedFileModel::Load(std::vector<SharedItem> items) {
  beginResetModel();
  rows_.clear();
  for (std::vector<int64_t>& keys : sortKeys_) keys.clear();
  itemCount_ = static_cast<int>(items.size());
  // Rows are the groups in first-seen order; each row's versions keep the
  // service's order.
  int groupCount = 0;
  const std::vector<int> groupOf = GroupItems(items, groupCount);
  rows_.assign(groupCount, Row());
  for (int group : groupOf) ++rows_[group].versionCount;
  int next = 0;
  for (Row& row : rows_) {
    row.firstVersion = next;
    next += row.versionCount;
  }
  versions_.assign(items.size(), nullptr);
  std::vector<int> placed(groupCount, 0);
  for (size_t i = 0; i < items.size(); ++i) {
    Row& row = rows_[groupOf[i]];
    versions_[row.firstVersion + placed[groupOf[i]]++] = std::move(items[i]);
  }
  struct FileType {
    int iconIndex;
    int name;
  };
  std::unordered_map<std::string, FileType> fileTypes;
  types_.clear();  // one per extension: few, and equal names rank equal
  DistinctTexts users(users_), processes(processes_), folders(parentFolders_);
  for (Row& row : rows_) {
    const CBinListItem& item = *versions_[row.firstVersion];
    auto [fileType, added] = fileTypes.try_emplace(item.GetExtension());
    if (added) {
      const QString extension = ToQString(fileType->first);
      fileType->second.iconIndex = images_.GetIconIndex(extension);
      fileType->second.name = static_cast<int>(types_.size());
      types_.push_back(images_.GetTypeName(extension));
    }
    row.fileName = ToQString(item.FileName);
    row.iconIndex = fileType->second.iconIndex;
    row.type = fileType->second.name;
    row.user = users(item.GetDisplayUser());
    row.process = processes(item.GetProcessFileName());
    row.parentFolder = folders(item.ParentFolder);
  }
  endResetModel();
}

const std::vector<int64_t>& DeletedFileModel::SortKeys(int column) const {
  static const std::vector<int64_t> kNone;
  if (column < 0 || column >= kColumnCount) return kNone;
  std::vector<int64_t>& keys = sortKeys_[column];
  if (keys.size() != rows_.size()) keys = MakeSortKeys(column);
  return keys;
}

std::vector<int64_t> DeletedFileModel::MakeSortKeys(int column) const {
  const int count = static_cast<int>(rows_.size());
  std::vector<int64_t> keys(count);
  // Case-blind columns: the rank of the row's text among the column's
  // distinct texts.
  auto rankBy = [&](const std::vector<QString>& texts, int Row::*text) {
    const std::vector<int64_t> ranks = CaseBlindRanks(
        static_cast<int>(texts.size()), [&texts](int i) -> const QString& { return texts[i]; });
    for (int row = 0; row < count; ++row) keys[row] = ranks[rows_[row].*text];
  };
  switch (column) {
    case kFileName:
      keys = CaseBlindRanks(count, [this](int row) -> const QString& { return rows_[row].fileName; });
      break;
    case kVersions:
      for (int row = 0; row < count; ++row) keys[row] = rows_[row].versionCount;
      break;
    case kDateDeleted:
      // The order of CompareFileTimeText: equal texts are equal moments, and
      // a text that is not a date reads as 0, before every date.
      for (int row = 0; row < count; ++row) {
        keys[row] = static_cast<int64_t>(ParseFileTimeText(newest(row).DeleteTime));
      }
      break;
    case kSize:
      for (int row = 0; row < count; ++row) keys[row] = newest(row).FileSize;
      break;
    case kDeletedByUser: rankBy(users_, &Row::user); break;
    case kDeletedByProcess: rankBy(processes_, &Row::process); break;
    case kType: rankBy(types_, &Row::type); break;
    case kParentFolder: rankBy(parentFolders_, &Row::parentFolder); break;
    default: break;
  }
  return keys;
}

int DeletedFileModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant DeletedFileModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const Row& row = rows_[index.row()];
  const int column = index.column();
  if (role == Qt::DisplayRole) {
    switch (column) {
      case kFileName: return row.fileName;
      case kVersions: return QString::number(row.versionCount);
      case kDateDeleted:
        if (row.deleted.isEmpty()) {
          row.deleted = KeptItemText(newest(index.row()), KeptItemField::kDateDeleted);
        }
        return row.deleted;
      case kSize:
        if (row.size.isEmpty()) row.size = KeptItemText(newest(index.row()), KeptItemField::kSize);
        return row.size;
      case kDeletedByUser: return users_[row.user];
      case kDeletedByProcess: return processes_[row.process];
      case kType: return types_[row.type];
      case kParentFolder: return parentFolders_[row.parentFolder];
      default: return {};
    }
  }
  if (role == Qt::DecorationRole && column == kFileName) return images_.icon(row.iconIndex);
  return ColumnData(column, role);
}

}  // namespace zov::client

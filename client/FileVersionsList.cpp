#include "client/FileVersionsList.h"

#include <QHeaderView>
#include <QKeyEvent>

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

// "Deleted By User" here; the deleted-file list says "Deleted by User".
constexpr ColumnTitle kColumns[] = {
    {"File Name", 200, false},        {"Date Deleted", 200, false}, {"Size", 100, true},
    {"Deleted By User", 100, false},  {"Deleted By Process", 100, false},
    {"Type", 200, false},             {"Parent Folder", 300, false},
};

int CaseBlind(const std::string& a, const std::string& b) {
  const int order = ToQString(a).compare(ToQString(b), Qt::CaseInsensitive);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace

int FileVersionsModel::DefaultWidth(int column) {
  return column >= 0 && column < kColumnCount ? kColumns[column].width : 100;
}

FileVersionsModel::FileVersionsModel(CFileImageList& images, QObject* parent)
    : QAbstractTableModel(parent), images_(images) {
  dateIcon_ = images_.GetSpecialIconIndex(QStringLiteral("Date"));
  adminIcon_ = images_.GetSpecialIconIndex(QStringLiteral("Admin"));
  processIcon_ = images_.GetIconIndex(QStringLiteral(".exe"));
}

void FileVersionsModel::SetVersions(std::vector<SharedItem> versions) {
  beginResetModel();
  versions_ = std::move(versions);
  endResetModel();
}

int FileVersionsModel::CompareRows(int first, int second, int column) const {
  const CBinListItem& a = *versions_[first];
  const CBinListItem& b = *versions_[second];
  switch (column) {
    case kFileName: return CaseBlind(a.FileName, b.FileName);
    case kDateDeleted: return CompareFileTimeText(a.DeleteTime, b.DeleteTime);
    case kSize: return a.FileSize < b.FileSize ? -1 : (b.FileSize < a.FileSize ? 1 : 0);
    case kDeletedByUser: return CaseBlind(a.GetDisplayUser(), b.GetDisplayUser());
    case kDeletedByProcess: return CaseBlind(a.GetProcessFileName(), b.GetProcessFileName());
    case kType: {
      const int order = images_.GetTypeName(ToQString(a.GetExtension()))
                            .compare(images_.GetTypeName(ToQString(b.GetExtension())),
                                     Qt::CaseInsensitive);
      return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    case kParentFolder: return CaseBlind(a.ParentFolder, b.ParentFolder);
    default: return 0;
  }
}

int FileVersionsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(versions_.size());
}

int FileVersionsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant FileVersionsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(versions_.size())) return {};
  const CBinListItem& item = *versions_[index.row()];
  const int column = index.column();
  if (role == Qt::DisplayRole) {
    switch (column) {
      case kFileName: return ToQString(item.FileName);
      case kDateDeleted: return FormatLocalDateTime(ParseFileTimeText(item.DeleteTime));
      case kSize:
        return ToQString(FormatByteSize(static_cast<uint64_t>(std::max<int64_t>(0, item.FileSize))));
      case kDeletedByUser: return ToQString(item.GetDisplayUser());
      case kDeletedByProcess: return ToQString(item.GetProcessFileName());
      case kType: return images_.GetTypeName(ToQString(item.GetExtension()));
      case kParentFolder: return ToQString(item.ParentFolder);
      default: return {};
    }
  }
  if (role == Qt::DecorationRole) {
    switch (column) {
      case kFileName: return images_.icon(images_.GetIconIndex(ToQString(item.GetExtension())));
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

QVariant FileVersionsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
  if (role == Qt::DisplayRole) return QString::fromLatin1(kColumns[section].title);
  if (role == Qt::TextAlignmentRole) {
    return int((kColumns[section].right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
  }
  return {};
}

CFileVersionsList::CFileVersionsList(ClientService& service, Prompts& prompts,
                                     DesktopOpener& opener, CFileImageList& images,
                                     QWidget* parent)
    : CSListCtrl(parent),
      model_(new FileVersionsModel(images, this)),
      operations_(service, prompts, opener, this) {
  SetSourceModel(model_);
  FileVersionsModel* model = model_;
  SetCompare([model](int first, int second, int column) {
    return model->CompareRows(first, second, column);
  });
  for (int column = 0; column < FileVersionsModel::kColumnCount; ++column) {
    header()->resizeSection(column, FileVersionsModel::DefaultWidth(column));
  }
}

CFileVersionsList::~CFileVersionsList() = default;

void CFileVersionsList::SetVersions(const ListPlace& place, std::vector<SharedItem> versions) {
  place_ = place;
  RaiseSelectionChanged();
  model_->SetVersions(std::move(versions));
  if (isSorted()) SetSortColumn(sortColumn(), sortAscending());
}

void CFileVersionsList::Clear() {
  RaiseSelectionChanged();
  model_->SetVersions({});
}

std::vector<SharedItem> CFileVersionsList::GetSelectedItems() const {
  std::vector<SharedItem> items;
  for (int row : SelectedSourceRows()) items.push_back(model_->version(row));
  return items;
}

void CFileVersionsList::RestoreSelected() {
  const std::vector<SharedItem> items = GetSelectedItems();
  if (operations_.Restore(
          place_, items,
          QStringLiteral("Are you sure you would like to restore %1 files totaling %2%3?\n\nIf "
                         "multiple versions of the same file are restored, they will be renamed "
                         "and not overwritten. This operation cannot be undone."))) {
    emit binChanged();
  }
}

void CFileVersionsList::SaveSelected() { operations_.Save(place_, GetSelectedItems()); }

void CFileVersionsList::RemoveSelected() {
  const std::vector<SharedItem> items = GetSelectedItems();
  if (items.empty()) return;
  if (operations_.Remove(place_, items)) {
    emit binChanged();
  } else {
    setFocus();
  }
}

void CFileVersionsList::OpenSelected() {
  const std::vector<SharedItem> items = GetSelectedItems();
  if (items.empty()) return;
  operations_.Open(place_, items.front());
  setFocus();
}

void CFileVersionsList::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
    RemoveSelected();
    return;
  }
  CSListCtrl::keyPressEvent(event);
}

}  // namespace zov::client

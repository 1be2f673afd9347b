/*
 * Rows and list of the "Previous Versions" pane. FileVersionsModel holds the shared items, maps
 * each column to a field through kColumns, and takes type names and icons from the shared
 * CFileImageList. CFileVersionsList puts that model into a CSListCtrl whose sorting goes through
 * CompareRows, fills it in chunks under a progress dialog, and hands the selected items to
 * KeptFileOperations. A successful restore or remove emits binChanged.
 */
#include "client/FileVersionsList.h"

#include <QHeaderView>
#include <QKeyEvent>

#include <algorithm>
#include <iterator>

#include "client/MessageTexts.h"
#include "client/ProgressDialog.h"
#include "client/QtText.h"

namespace zov::client {
namespace {

// Order must follow FileVersionsModel::Column; the static_assert checks the count only, not the
// order.
constexpr KeptItemColumn kColumns[] = {
    kFileNameColumn,          kDateDeletedColumn, kSizeColumn,         kDeletedByUserColumn,
    kDeletedByProcessColumn,  kTypeColumn,        kParentFolderColumn,
};
static_assert(std::size(kColumns) == FileVersionsModel::kColumnCount);

}  // namespace

FileVersionsModel::FileVersionsModel(CFileImageList& images, QObject* parent)
    : KeptItemModel(kColumns, KeptItemIcons::FromImageList(images), parent),
      images_(images) {}

// A reset makes attached views drop their selection and indexes.
void FileVersionsModel::SetVersions(std::vector<SharedItem> versions) {
  beginResetModel();
  versions_ = std::move(versions);
  endResetModel();
}

void FileVersionsModel::AppendVersions(std::span<const SharedItem> versions) {
  // Skipped when empty, since the insert range would end before it starts; 400 rows plus 200
  // versions inserts rows 400 to 599.
  if (versions.empty()) return;
  const int first = static_cast<int>(versions_.size());
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(versions.size()) - 1);
  versions_.insert(versions_.end(), versions.begin(), versions.end());
  endInsertRows();
}

// Rows are model rows. The type column compares the type names as shown, as text, so its order
// matches what the user reads; every other field goes to CompareKeptItems.
int FileVersionsModel::CompareRows(int first, int second, int column) const {
  const CBinListItem& a = *versions_[first];
  const CBinListItem& b = *versions_[second];
  if (field(column) == KeptItemField::kType) {
    return CSortClass::Compare(images_.GetTypeName(ToQString(a.GetExtension())),
                               images_.GetTypeName(ToQString(b.GetExtension())), CSortClass::kText);
  }
  return CompareKeptItems(a, b, field(column));
}

int FileVersionsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(versions_.size());
}

QVariant FileVersionsModel::data(const QModelIndex& index, int role) const {
  // Rows past the end give an empty value.
  if (!index.isValid() || index.row() >= static_cast<int>(versions_.size())) return {};
  const CBinListItem& item = *versions_[index.row()];
  const KeptItemField shown = field(index.column());
  if (role == Qt::DisplayRole) {
    if (shown == KeptItemField::kType) return images_.GetTypeName(ToQString(item.GetExtension()));
    return KeptItemText(item, shown);
  }
  if (role == Qt::DecorationRole && shown == KeptItemField::kFileName) {
    // GetIconIndex may look up and cache a new extension while painting, which is why the image
    // list is held by non-const reference.
    return images_.icon(images_.GetIconIndex(ToQString(item.GetExtension())));
  }
  // Every other role, and the icon role of other columns, comes from the column's own data.
  return ColumnData(index.column(), role);
}

CFileVersionsList::CFileVersionsList(ClientService& service, Prompts& prompts,
                                     DesktopOpener& opener, CFileImageList& images,
                                     QWidget* parent)
    : CSListCtrl(parent),
      model_(new FileVersionsModel(images, this)),
      operations_(service, prompts, opener, this) {
  SetSourceModel(model_);
  // The lambda copies the raw pointer; the model is a child of this list and lives as long as it.
  FileVersionsModel* model = model_;
  SetCompare([model](int first, int second, int column) {
    return model->CompareRows(first, second, column);
  });
  for (int column = 0; column < model_->columnCount(); ++column) {
    header()->resizeSection(column, model_->DefaultWidth(column, *this));
  }
  // The least widths are read from the model when asked, not fixed here.
  SetLeastColumnWidths([this](int column) { return model_->LeastWidth(column, *this); });
  // Sorted by file name from the start, with the arrow on that column.
  SetSortColumn(0, true);
  // The observer emits jobChanged whenever an operation's job starts or ends.
  operations_.SetJobObserver([this] { emit jobChanged(); });
}

CFileVersionsList::~CFileVersionsList() = default;

void CFileVersionsList::SetVersions(const ListPlace& place, std::vector<SharedItem> versions) {
  // The generation is bumped before anything else, so a fill still running further up the stack,
  // inside a Poll, stops at its next check.
  const uint64_t fill = ++fillGeneration_;
  place_ = place;
  RaiseSelectionChanged();
  model_->SetVersions({});

  CProgressDlg progress(this);
  progress.SetFlags(progress_flags::kAutoTime | progress_flags::kNoMinimize);
  progress.SetTitle(QStringLiteral("Selecting versions..."));
  progress.ResetTimer();
  progress.SetLine(1, QStringLiteral("The operation is in progress, please wait..."));
  // The dialog appears only if the fill turns out slow.
  progress.StartWhenSlow();
  const QString total = CountText(static_cast<int64_t>(versions.size()));
  const std::span<const SharedItem> all(versions);
  // With 450 versions, chunks cover 0-199, 200-399 and 400-449, and the line reads "Selected 0",
  // "200", then "400 of 450" before each append.
  for (size_t done = 0; done < all.size(); done += kFillStep) {
    progress.SetLine(2, QStringLiteral("Selected %1 of %2 versions.")
                            .arg(CountText(static_cast<int64_t>(done)), total));
    progress.SetProgress(done, all.size());
    progress.Poll();
    // Polling ran events: a newer fill or a clear owns the rows now.
    if (fill != fillGeneration_) return;
    // Cancel keeps the rows appended so far and still re-sorts; a superseded fill returns before
    // sorting.
    if (progress.HasUserCancelled()) break;
    model_->AppendVersions(all.subspan(done, std::min(kFillStep, all.size() - done)));
  }
  // Appended rows arrive unsorted, so the current sort is applied again.
  if (isSorted()) SetSortColumn(sortColumn(), sortAscending());
}

void CFileVersionsList::Clear() {
  // Bumping the generation makes a running fill stop at its next poll.
  ++fillGeneration_;
  RaiseSelectionChanged();
  model_->SetVersions({});
}

std::vector<SharedItem> CFileVersionsList::GetSelectedItems() const {
  std::vector<SharedItem> items;
  // Rows come from SelectedSourceRows, so items follow its order.
  for (int row : SelectedSourceRows()) items.push_back(model_->version(row));
  return items;
}

void CFileVersionsList::RestoreSelected() {
  const std::vector<SharedItem> items = GetSelectedItems();
  // The prompt's %1, %2 and %3 are left for the operations to fill; binChanged is emitted only
  // when Restore returns true.
  if (operations_.Restore(
          place_, items,
          QStringLiteral("Are you sure you would like to restore %1 totaling %2%3?\n\nIf "
                         "multiple versions of the same file are restored, they will be renamed "
                         "and not overwritten. This operation cannot be undone."))) {
    emit binChanged();
  }
}

void CFileVersionsList::SaveSelected() { operations_.Save(place_, GetSelectedItems()); }

void CFileVersionsList::RemoveSelected() {
  const std::vector<SharedItem> items = GetSelectedItems();
  // An empty selection returns without any prompt.
  if (items.empty()) return;
  if (operations_.Remove(place_, items)) {
    emit binChanged();
  } else {
    // When the remove does not go ahead, focus returns to the list.
    setFocus();
  }
}

void CFileVersionsList::OpenSelected() {
  const std::vector<SharedItem> items = GetSelectedItems();
  if (items.empty()) return;
  // Only the first selected item is opened.
  operations_.Open(place_, items.front());
  setFocus();
}

void CFileVersionsList::OpenSelectedWith() {
  const std::vector<SharedItem> items = GetSelectedItems();
  if (items.empty()) return;
  operations_.OpenWith(place_, items.front());
  setFocus();
}

void CFileVersionsList::keyPressEvent(QKeyEvent* event) {
  // Plain Delete removes the selection unless a job runs, and is swallowed either way; Delete with
  // modifiers goes to the base class.
  if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
    if (!jobRunning()) RemoveSelected();
    return;
  }
  CSListCtrl::keyPressEvent(event);
}

}  // namespace zov::client

/*
 * Shows the kept versions that the bin service returns for one place, a folder or a search,
 * grouped into one row per file, and acts on the selected rows through KeptFileOperations.
 * LoadItems empties the rows, fetches the items under a progress dialog and hands them to
 * DeletedFileModel. Reload repeats the load with the remembered place_, and Restore and Remove
 * call it when the operation returns true. Each selection change pushes every version of the
 * selected rows into the attached versions list and re-emits the status text.
 */
#include "client/DeletedFileList.h"

#include <QHeaderView>
#include <QKeyEvent>

#include "client/FileVersionsList.h"
#include "client/MessageTexts.h"
#include "client/QtText.h"
#include "client/WaitCursor.h"

namespace zov::client {

const QString CDeletedFileList::kNoFilesText =
    QStringLiteral("No deleted or modified files were found in the selected folder.");
const QString CDeletedFileList::kNoSearchResultsText =
    QStringLiteral("No search results were found using the selected search criteria.");

CDeletedFileList::CDeletedFileList(ClientService& service, Prompts& prompts,
                                   DesktopOpener& opener, CFileImageList& images,
                                   QWidget* parent)
    : CSListCtrl(parent),
      service_(service),
      model_(new DeletedFileModel(images, this)),
      operations_(service, prompts, opener, this) {
  SetTimerPeriod(100);
  SetSourceModel(model_);
  DeletedFileModel* model = model_;
  // Sorting compares source rows through the model's cached per-column keys. The raw pointer is
  // enough because the model is a child of this list.
  SetCompare([model](int first, int second, int column) {
    return model->CompareRows(first, second, column);
  });
  for (int column = 0; column < model_->columnCount(); ++column) {
    header()->resizeSection(column, model_->DefaultWidth(column, *this));
  }
  SetLeastColumnWidths([this](int column) { return model_->LeastWidth(column, *this); });
  // Sorted by file name from the start, with the arrow on that column.
  SetSortColumn(0, true);
  // Each job start or end of the operations is forwarded as jobChanged, so watchers can read
  // jobRunning again.
  operations_.SetJobObserver([this] { emit jobChanged(); });
}

CDeletedFileList::~CDeletedFileList() {
  // The versions list may outlive this list for a moment: it lets go first.
  if (versions_ != nullptr) versions_->Clear();
}

void CDeletedFileList::ReleaseRows() {
  if (versions_ != nullptr) versions_->Clear();
  RaiseSelectionChanged();
  model_->Clear();
}

uint32_t CDeletedFileList::LoadItems(const ListPlace& place) {
  // The empty text is chosen before loading, so a search with no hits reads differently from an
  // empty folder.
  SetEmptyListText(place.search.empty() ? kNoFilesText : kNoSearchResultsText);
  WaitCursor wait;
  ReleaseRows();
  // hasPlace_ is set even when the load fails, so Reload and F5 retry the same place.
  place_ = place;
  hasPlace_ = true;

  CProgressDlg progress(this);
  progress.SetFlags(progress_flags::kNoTime | progress_flags::kNoMinimize |
                    progress_flags::kMarqueeProgress);
  progress.ResetTimer();
  progress.SetLine(1, QStringLiteral("The operation is in progress, please wait..."));
  progress.SetTitle(place.search.empty() ? QStringLiteral("Loading deleted and modified files...")
                                         : QStringLiteral("Performing search..."));
  std::vector<SharedItem> items;
  // items is captured by reference and filled by GetBinItems. It is read only after
  // RunWithProgress returns the call's status, where 0 means success.
  const uint32_t status = RunWithProgress(progress, [&] {
    return service_.GetBinItems(place.server, place.volume, place.folder, place.search, items);
  });
  progress.Stop();
  if (status == 0) {
    // Painting is held off while the model resets and the sort is reapplied, so rows are never
    // drawn unsorted.
    setUpdatesEnabled(false);
    model_->Load(std::move(items));
    // Load leaves rows in the service's order, so the current column and direction are applied
    // again.
    if (isSorted()) SetSortColumn(sortColumn(), sortAscending());
    setUpdatesEnabled(true);
  } else {
    // An unreachable server or a refused call is not an empty bin.
    SetEmptyListText(
        QStringLiteral("The list could not be loaded.\n\nError code: %1").arg(HexCode(status)));
  }
  // Emitted on success and failure alike, since the counts changed either way.
  emit statusTextChanged(StatusText());
  return status;
}

void CDeletedFileList::Reload() {
  // Does nothing before the first LoadItems or after Clear.
  if (hasPlace_) LoadItems(place_);
}

void CDeletedFileList::Clear() {
  ReleaseRows();
  place_ = ListPlace();
  hasPlace_ = false;
  SetEmptyListText(QString());
  emit statusTextChanged(StatusText());
}

std::vector<SharedItem> CDeletedFileList::GetSelectedItems(bool latestOnly) const {
  std::vector<SharedItem> items;
  // Each row holds at least one version, because rows are built only from items. So front() is
  // always the row's newest.
  for (int row : SelectedSourceRows()) {
    const auto versions = model_->versions(row);
    if (latestOnly) {
      items.push_back(versions.front());
    } else {
      items.insert(items.end(), versions.begin(), versions.end());
    }
  }
  return items;
}

void CDeletedFileList::RestoreSelected(bool latestOnly) {
  std::vector<SharedItem> items;
  {
    // The wait cursor is scoped to gathering the items, so it is gone before Restore prompts.
    WaitCursor wait;
    items = GetSelectedItems(latestOnly);
  }
  if (operations_.Restore(
          place_, items,
          QStringLiteral("Are you sure you would like to restore %1 totaling %2%3?\n\nIf "
                         "multiple versions of the same file are restored, they will be renamed "
                         "and not overwritten. This operation cannot be undone."))) {
    Reload();
  }
}

void CDeletedFileList::SaveSelected(bool latestOnly) {
  // With nothing selected, Save is not called at all.
  if (SelectedSourceRows().empty()) return;
  operations_.Save(place_, GetSelectedItems(latestOnly));
}

void CDeletedFileList::RemoveSelected() {
  // Every version of each selected row is passed, and the list reloads only when Remove returns
  // true.
  if (operations_.Remove(place_, GetSelectedItems(false))) Reload();
}

void CDeletedFileList::OpenSelected() {
  const std::vector<int> rows = SelectedSourceRows();
  if (rows.empty()) return;
  // Only the newest version of the first selected row is opened, however many rows are selected.
  operations_.Open(place_, model_->versions(rows.front()).front());
}

void CDeletedFileList::OpenSelectedWith() {
  const std::vector<int> rows = SelectedSourceRows();
  if (rows.empty()) return;
  operations_.OpenWith(place_, model_->versions(rows.front()).front());
}

QString CDeletedFileList::StatusText() const {
  // With nothing selected the third part is empty, so the text ends after the version count.
  const size_t selected = SelectedSourceRows().size();
  const QString selection =
      selected == 0 ? QString()
                    : QStringLiteral("%1 selected.").arg(CountedText(selected, "item", "items"));
  return QStringLiteral("Contains: %1, %2. %3")
      .arg(CountedText(model_->rowCount(), "file", "files"),
           CountedText(model_->itemCount(), "version", "versions"), selection);
}

void CDeletedFileList::OnSelectionChanged() {
  if (versions_ != nullptr) {
    WaitCursor wait;
    // Passes every version of the selected rows, not only the newest, newest first within each
    // row.
    versions_->SetVersions(place_, GetSelectedItems(false));
  }
  emit statusTextChanged(StatusText());
  CSListCtrl::OnSelectionChanged();
}

void CDeletedFileList::keyPressEvent(QKeyEvent* event) {
  // While an Open runs, neither key may change the list under it.
  if (event->modifiers() == Qt::NoModifier && !jobRunning()) {
    // Delete and F5 are handled here only without modifiers and while no job runs. Every other key
    // goes to the base class.
    if (event->key() == Qt::Key_Delete) {
      RemoveSelected();
      return;
    }
    if (event->key() == Qt::Key_F5) {
      Reload();
      return;
    }
  }
  CSListCtrl::keyPressEvent(event);
}

void CDeletedFileList::focusInEvent(QFocusEvent* event) {
  CSListCtrl::focusInEvent(event);
  // Re-emitted on focus, so the status text shows this list's counts once it gets focus.
  emit statusTextChanged(StatusText());
}

}  // namespace zov::client

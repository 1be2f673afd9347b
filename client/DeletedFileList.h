// CDeletedFileList: the client's main list, the kept files of one folder of
// a bin or the result of a search, one row per file (its versions grouped,
// see DeletedFileModel). The bin tree loads it whenever its selection
// changes; its own selection, coalesced on a 100 ms timer, fills the
// versions list with every version of the selected rows. From here the user
// opens, saves, restores and removes kept files.
//
// A load that fails (no service, a refused call) shows its error in the
// list's body, never an empty bin. Every load empties the versions list at
// once, before any item is released.
//
// GUI thread only; the service is called on a worker thread under a
// progress dialog while the GUI keeps painting.
#pragma once

#include <QPointer>
#include <QString>
#include <memory>
#include <vector>

#include "client/DeletedFileModel.h"
#include "client/FileVersionsList.h"
#include "client/KeptFileOperations.h"
#include "client/SortableList.h"

namespace zov::client {

class CDeletedFileList : public CSListCtrl {
  Q_OBJECT
 public:
  static const QString kNoFilesText;
  static const QString kNoSearchResultsText;

  CDeletedFileList(ClientService& service, Prompts& prompts, DesktopOpener& opener,
                   CFileImageList& images, QWidget* parent = nullptr);
  ~CDeletedFileList() override;

  // The versions list this list fills (not owned; may be null).
  void SetVersionsList(CFileVersionsList* versions) { versions_ = versions; }

  // Replaces the content by the items of `place`; returns the call's status.
  uint32_t LoadItems(const ListPlace& place);
  // Loads the place shown again (F5, Refresh, after a restore or remove).
  void Reload();
  // Shows nothing (no place is selected).
  void Clear();

  // The chosen versions of the selected rows in row order: the newest of
  // each when `latestOnly`, else all of them newest first.
  std::vector<SharedItem> GetSelectedItems(bool latestOnly) const;

  void RestoreSelected(bool latestOnly);
  void SaveSelected(bool latestOnly);
  void RemoveSelected();
  void OpenSelected();
  // As OpenSelected, with a program the user chooses.
  void OpenSelectedWith();

  // An Open of this list is running (its job): see KeptFileOperations.
  bool jobRunning() const { return operations_.jobRunning(); }
  void CancelJob() { operations_.CancelJob(); }

  // "Contains: %s files, %s versions. %s"
  QString StatusText() const;

  DeletedFileModel* model() const { return model_; }
  const ListPlace& place() const { return place_; }
  bool hasPlace() const { return hasPlace_; }

 signals:
  // A job of this list started or ended.
  void jobChanged();
  void statusTextChanged(const QString& text);

 protected:
  void OnSelectionChanged() override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  void ReleaseRows();

  ClientService& service_;
  DeletedFileModel* model_;
  // Null once the versions list is gone (the frame's panes go in any order).
  QPointer<CFileVersionsList> versions_;
  ListPlace place_;
  bool hasPlace_ = false;
  KeptFileOperations operations_;
};

}  // namespace zov::client

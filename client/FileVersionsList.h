// CFileVersionsList: every kept version of the files selected in the
// deleted-file list, one row per version, in the "Previous Versions" pane.
// It lists nothing of its own: the deleted-file list hands it the versions
// it holds (shared, so a row never outlives its item). From here the user
// opens, saves, restores and removes single versions; a restore or remove
// reloads the deleted-file list (through `binChanged`).
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "client/FileImageList.h"
#include "client/KeptFileOperations.h"
#include "client/KeptItemModel.h"
#include "client/SortableList.h"

namespace zov::client {

// The rows of the versions list: one per version.
class FileVersionsModel : public KeptItemModel {
  Q_OBJECT
 public:
  enum Column {
    kFileName = 0,
    kDateDeleted,
    kSize,
    kDeletedByUser,
    kDeletedByProcess,
    kType,
    kParentFolder,
    kColumnCount
  };

  explicit FileVersionsModel(CFileImageList& images, QObject* parent = nullptr);

  void SetVersions(std::vector<SharedItem> versions);
  // Adds `versions` after the rows there are.
  void AppendVersions(std::span<const SharedItem> versions);
  const SharedItem& version(int row) const { return versions_[row]; }
  // Three-way comparison of two rows in `column`, ascending.
  int CompareRows(int first, int second, int column) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  CFileImageList& images_;
  std::vector<SharedItem> versions_;
};

class CFileVersionsList : public CSListCtrl {
  Q_OBJECT
 public:
  CFileVersionsList(ClientService& service, Prompts& prompts, DesktopOpener& opener,
                    CFileImageList& images, QWidget* parent = nullptr);
  ~CFileVersionsList() override;

  // Shows `versions` of the files selected in `place`, filled in steps of
  // kFillStep rows under a "Selecting versions..." dialog that shows when
  // the fill is slow; a Cancel there keeps the rows filled so far. A fill
  // asked for meanwhile (or a Clear) ends the running one.
  static constexpr size_t kFillStep = 200;
  void SetVersions(const ListPlace& place, std::vector<SharedItem> versions);
  // Empties the list (the deleted-file list is reloading or gone).
  void Clear();

  std::vector<SharedItem> GetSelectedItems() const;
  FileVersionsModel* model() const { return model_; }
  const ListPlace& place() const { return place_; }

  void RestoreSelected();
  void SaveSelected();
  void RemoveSelected();
  void OpenSelected();
  // As OpenSelected, with a program the user chooses.
  void OpenSelectedWith();

  // An Open of this list is running (its job): see KeptFileOperations.
  bool jobRunning() const { return operations_.jobRunning(); }
  void CancelJob() { operations_.CancelJob(); }

 signals:
  // A job of this list started or ended.
  void jobChanged();
  // A restore or remove ran: the deleted-file list reloads.
  void binChanged();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  FileVersionsModel* model_;
  ListPlace place_;
  // Counts fills and clears, so a fill sees when a newer one took over.
  uint64_t fillGeneration_ = 0;
  KeptFileOperations operations_;
};

}  // namespace zov::client

// CMainFrame: the client's one top-level window. No document or view: the
// ribbon on top, the "Shortcuts" bar on the left with the bin tree on its
// page "Salvoras", the "Deleted Files" area in the middle with the deleted-
// file list on its page "Recoverable Files (Latest Versions)", the docking
// pane "Previous Versions" at the bottom, and a status bar (" " and "Ready").
//
// It switches the application look (205..219) and keeps the choice in the
// profile; the ribbon's list categories follow the keyboard focus (shown and
// made current when a list gets the focus, hidden when the tree gets it).
// Window placement and docking layout are kept in the profile's workspace
// values, the lists' column layouts in "Prefs".
//
// GUI thread only.
#pragma once

#include <QDialog>
#include <QMainWindow>
#include <memory>

#include "client/ClientProfile.h"
#include "client/FileImageList.h"
#include "client/Looks.h"
#include "client/Prompts.h"
#include "client/Ribbon.h"

class QDockWidget;
class QLabel;
class QStandardItemModel;
class QToolBox;
class QTreeWidget;

namespace zov::client {

class CSListCtrl;
class DeletedFileModel;

class CMainFrame : public QMainWindow {
  Q_OBJECT
 public:
  CMainFrame(ClientProfile& profile, Prompts& prompts, QWidget* parent = nullptr);
  ~CMainFrame() override;

  // Applies a look, checks its menu item, and writes it to the profile.
  void OnApplicationLook(int id);
  int applicationLook() const { return looks_.current(); }

  CommandActions& actions() { return actions_; }
  CSLVMFCRibbonBar* ribbon() const { return ribbon_; }
  QTreeWidget* binTree() const { return binTree_; }
  CSListCtrl* deletedFileList() const { return deletedList_; }
  DeletedFileModel* deletedFileModel() const { return deletedModel_; }
  CSListCtrl* versionsList() const { return versionsList_; }
  QDockWidget* navigationBar() const { return navigationBar_; }
  QDockWidget* versionsPane() const { return versionsPane_; }
  QLabel* statusText() const { return statusReady_; }
  QLabel* statusInformation() const { return statusInformation_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void CreateDeletedFilesArea();
  void CreateNavigationBar();
  void CreateVersionsPane();
  void CreateStatusBar();
  void ConnectOwnCommands();
  void SaveWorkspace();
  void ShowAbout();

  ClientProfile& profile_;
  Prompts& prompts_;
  CommandActions actions_;
  LookManager looks_;
  CFileImageList images_;
  CSLVMFCRibbonBar* ribbon_ = nullptr;
  QLabel* statusInformation_ = nullptr;
  QLabel* statusReady_ = nullptr;
  QDockWidget* navigationBar_ = nullptr;
  QTreeWidget* binTree_ = nullptr;
  QToolBox* deletedFilesBar_ = nullptr;
  CSListCtrl* deletedList_ = nullptr;
  DeletedFileModel* deletedModel_ = nullptr;
  QDockWidget* versionsPane_ = nullptr;
  CSListCtrl* versionsList_ = nullptr;
  QStandardItemModel* versionsModel_ = nullptr;
  bool workspaceSaved_ = false;
};

// The "About Salvora" dialog.
class CAboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace zov::client

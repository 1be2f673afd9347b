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
#include "client/ClientService.h"
#include "client/FileImageList.h"
#include "client/KeptFileOperations.h"
#include "client/Looks.h"
#include "client/Prompts.h"
#include "client/Ribbon.h"

class QDockWidget;
class QLabel;
class QMenu;
class QStandardItemModel;
class QToolBox;
class QTreeWidget;

namespace zov::client {

class CBinTreeCtrl;
class CDeletedFileList;
class CFileVersionsList;
class DeletedFileModel;

class CMainFrame : public QMainWindow {
  Q_OBJECT
 public:
  // `service` reaches the machines' services (null: the real ones through
  // the client calls); `opener` opens files and folders (null: the desktop).
  // The bin tree starts connecting its places with StartPopulating.
  CMainFrame(ClientProfile& profile, Prompts& prompts, ClientService* service = nullptr,
             DesktopOpener* opener = nullptr, QWidget* parent = nullptr);
  ~CMainFrame() override;

  // Applies a look, checks its menu item, and writes it to the profile.
  void OnApplicationLook(int id);
  int applicationLook() const { return looks_.current(); }

  CommandActions& actions() { return actions_; }
  CSLVMFCRibbonBar* ribbon() const { return ribbon_; }
  CBinTreeCtrl* binTree() const { return binTree_; }
  CDeletedFileList* deletedFileList() const { return deletedList_; }
  DeletedFileModel* deletedFileModel() const { return deletedModel_; }
  CFileVersionsList* versionsList() const { return versionsList_; }
  // Connects the bin tree's places on its worker thread.
  void StartPopulating();
  // Enables each command by what it acts on (the selections and counts).
  void UpdateCommands();
  QDockWidget* navigationBar() const { return navigationBar_; }
  QDockWidget* versionsPane() const { return versionsPane_; }
  QLabel* statusText() const { return statusReady_; }
  QLabel* statusInformation() const { return statusInformation_; }
  // The popup menus of the tree, the deleted-file list and the versions list.
  QMenu* treeMenu() const { return treeMenu_; }
  QMenu* listMenu() const { return listMenu_; }
  QMenu* versionsMenu() const { return versionsMenu_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void CreateDeletedFilesArea();
  void CreateNavigationBar();
  void CreateVersionsPane();
  void CreateStatusBar();
  void ConnectOwnCommands();
  void ConnectListCommands();
  void CreatePopupMenus();
  // True when the tree's selected node is a folder of this machine, which
  // the file manager can open (a folder on a server is not).
  bool SelectedFolderIsLocal() const;
  void SaveWorkspace();
  void ShowAbout();

  ClientProfile& profile_;
  Prompts& prompts_;
  std::unique_ptr<ClientService> ownService_;
  ClientService& service_;
  QMenu* treeMenu_ = nullptr;
  QMenu* listMenu_ = nullptr;
  QMenu* versionsMenu_ = nullptr;
  DesktopOpener ownOpener_;
  DesktopOpener& opener_;
  CommandActions actions_;
  LookManager looks_;
  CFileImageList images_;
  CSLVMFCRibbonBar* ribbon_ = nullptr;
  QLabel* statusInformation_ = nullptr;
  QLabel* statusReady_ = nullptr;
  QDockWidget* navigationBar_ = nullptr;
  CBinTreeCtrl* binTree_ = nullptr;
  QToolBox* deletedFilesBar_ = nullptr;
  CDeletedFileList* deletedList_ = nullptr;
  DeletedFileModel* deletedModel_ = nullptr;
  QDockWidget* versionsPane_ = nullptr;
  CFileVersionsList* versionsList_ = nullptr;
  bool workspaceSaved_ = false;
};

// The "About Salvora" dialog.
class CAboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace zov::client

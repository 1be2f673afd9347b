#include "client/MainFrame.h"

#include "client/LocalPaths.h"

#include <QAction>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QUrl>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QToolBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "client/BinTree.h"
#include "client/ClientApp.h"
#include "client/DeletedFileList.h"
#include "client/DeletedFileModel.h"
#include "client/FileVersionsList.h"
#include "client/LocalPaths.h"
#include "client/QtText.h"
#include "client/SortableList.h"
#include "client/WaitCursor.h"
#include "client/WholeTextSize.h"

namespace zov::client {
namespace {

// The popup menus of the tree (179), the deleted-file list (314) and the
// versions list (315): each item's text and command, in order; an id of 0
// is a separator. A text's part after the tab shows the key that the pane
// itself handles.
struct MenuItem {
  int id;
  const char* text;
};
constexpr MenuItem kTreeMenu[] = {
    {32803, "Connect to SLV Server..."}, {32775, "Connect to SLV Path..."},
    {32776, "Disconnect..."}, {32837, "Configure SLV Settings..."}, {0, nullptr},
    {32840, "Search for recoverable files..."}, {0, nullptr}, {32786, "Restore &folder..."},
    {32846, "Save folder..."}, {0, nullptr}, {32777, "Empty Salvora..."},
    {32787, "Empty selected folder from SLV..."}, {0, nullptr}, {32842, "&Refresh\tF5"},
    {0, nullptr}, {32801, "&Open folder in the file manager"}, {32784, "&Properties"}};
constexpr MenuItem kListMenu[] = {
    {32811, "Open"}, {32812, "Open with..."}, {0, nullptr},
    {32788, "Restore latest version..."}, {32847, "Save latest version to..."},
    {32789, "Restore all versions..."}, {32848, "Save all versions to..."},
    {32790, "Remove selected files from the Salvora"}, {0, nullptr}, {32844, "&Refresh\tF5"},
    {0, nullptr}, {32791, "Select all\tCtrl+A"}, {32792, "Select none\tCtrl+N"},
    {32793, "Invert selection\tCtrl+I"}};
constexpr MenuItem kVersionsMenu[] = {
    {32809, "Open"}, {32810, "Open with..."}, {0, nullptr},
    {32796, "Restore selected versions..."}, {32849, "Save selected versions to..."},
    {0, nullptr}, {32797, "Remove selected versions from the Salvora"}, {0, nullptr},
    {32798, "Select all\tCtrl+A"}, {32799, "Select none\tCtrl+N"},
    {32800, "Invert selection\tCtrl+I"}};

constexpr char kDeletedListEntry[] = "DeletedFileListCtrl";
constexpr char kVersionsListEntry[] = "FileVersionListCtrl";

}  // namespace

CMainFrame::CMainFrame(ClientProfile& profile, Prompts& prompts, ClientService* service,
                       DesktopOpener* opener, QWidget* parent)
    : QMainWindow(parent),
      profile_(profile),
      prompts_(prompts),
      ownService_(service == nullptr ? MakeRemoteClientService() : nullptr),
      service_(service != nullptr ? *service : *ownService_),
      opener_(opener != nullptr ? *opener : ownOpener_),
      actions_(this) {
  setWindowTitle(QStringLiteral("Salvora"));
  setWindowIcon(ProgramIcon());
  setDockOptions(AnimatedDocks | AllowTabbedDocks | AllowNestedDocks);
  resize(1100, 720);

  CreateDeletedFilesArea();
  ribbon_ = new CSLVMFCRibbonBar(actions_, this);
  setMenuWidget(ribbon_);
  CreateStatusBar();
  CreateNavigationBar();
  CreateVersionsPane();
  // A closed pane comes back from the ribbon (its layout is saved closed).
  QAction* showTree = navigationBar_->toggleViewAction();
  showTree->setText(QStringLiteral("Shortcuts"));
  QAction* showVersions = versionsPane_->toggleViewAction();
  showVersions->setText(QStringLiteral("Previous Versions"));
  ribbon_->AddPanesPanel({showTree, showVersions});
  deletedList_->SetVersionsList(versionsList_);
  ConnectOwnCommands();
  ConnectListCommands();

  // A look outside the range (a damaged profile) shows blue and writes
  // nothing until the user picks one.
  const int stored = profile_.intValue(QString::fromLatin1(kApplicationLookKey),
                                       kDefaultApplicationLook);
  const int look = IsLook(stored) ? stored : kDefaultApplicationLook;
  looks_.Apply(look, ribbon_);
  for (QAction* action : ribbon_->looks()->actions()) {
    action->setChecked(action->data().toInt() == look);
  }

  restoreGeometry(profile_.settings().value(QString::fromLatin1(kGeometryKey)).toByteArray());
  restoreState(profile_.settings().value(QString::fromLatin1(kWindowStateKey)).toByteArray());
  binTree_->setFocus();
}

CMainFrame::~CMainFrame() {
  // Workspace and column layouts are kept however the window goes.
  SaveWorkspace();
  // The tree's worker may be waiting for a server: end it before anything
  // it could deliver to goes.
  binTree_->StopPopulating();
  // The panes go after this object: their signals must no longer reach it.
  for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(deletedList_),
                                  static_cast<QAbstractItemView*>(versionsList_),
                                  static_cast<QAbstractItemView*>(binTree_)}) {
    QObject::disconnect(view, nullptr, this, nullptr);
    QObject::disconnect(view->selectionModel(), nullptr, this, nullptr);
    QObject::disconnect(view->model(), nullptr, this, nullptr);
  }
  // Hidden now, while the icons the lists draw with still exist (hiding
  // lays the lists out again); then the panes, which read the image list and
  // call the service, go before those members do.
  hide();
  delete versionsPane_;
  delete navigationBar_;
  delete takeCentralWidget();
}

void CMainFrame::StartPopulating() { binTree_->StartPopulating(); }

void CMainFrame::CreateDeletedFilesArea() {
  deletedFilesBar_ = new QToolBox(this);
  deletedFilesBar_->setObjectName(QStringLiteral("deletedFilesBar"));
  deletedFilesBar_->setWindowTitle(QStringLiteral("Deleted Files"));

  auto* view = new QWidget(deletedFilesBar_);
  view->setObjectName(QStringLiteral("deletedFileView"));
  auto* inset = new QVBoxLayout(view);
  inset->setContentsMargins(1, 1, 1, 1);
  deletedList_ = new CDeletedFileList(service_, prompts_, opener_, images_, view);
  deletedList_->setObjectName(QStringLiteral("deletedFileList"));
  deletedModel_ = deletedList_->model();
  // The list says nothing until a folder is selected: its load sets the text.
  deletedList_->LoadColumnLayout(profile_.settings(), QString::fromLatin1(kDeletedListEntry));
  deletedList_->installEventFilter(this);
  inset->addWidget(deletedList_);
  deletedFilesBar_->addItem(view, ThemeIcon(QStringLiteral("user-trash"), QIcon()),
                            QStringLiteral("Recoverable Files (Latest Versions)"));
  setCentralWidget(deletedFilesBar_);
}

void CMainFrame::CreateNavigationBar() {
  navigationBar_ = new QDockWidget(QStringLiteral("Shortcuts"), this);
  navigationBar_->setObjectName(QStringLiteral("navigationBar"));
  navigationBar_->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
  navigationBar_->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
  auto* pages = new QToolBox(navigationBar_);
  binTree_ = new CBinTreeCtrl(service_, profile_, prompts_, pages);
  binTree_->setObjectName(QStringLiteral("binTree"));
  binTree_->installEventFilter(this);
  pages->addItem(binTree_, ThemeIcon(QStringLiteral("drive-harddisk"), QIcon()),
                 QStringLiteral("Salvoras"));
  navigationBar_->setWidget(pages);
  navigationBar_->setMinimumWidth(250);
  addDockWidget(Qt::LeftDockWidgetArea, navigationBar_);
}

void CMainFrame::CreateVersionsPane() {
  versionsPane_ = new QDockWidget(QStringLiteral("Previous Versions"), this);
  versionsPane_->setObjectName(QStringLiteral("versionsPane"));
  versionsPane_->setAllowedAreas(Qt::AllDockWidgetAreas);
  auto* host = new QWidget(versionsPane_);
  auto* inset = new QVBoxLayout(host);
  inset->setContentsMargins(1, 1, 1, 1);
  versionsList_ = new CFileVersionsList(service_, prompts_, opener_, images_, host);
  versionsList_->setObjectName(QStringLiteral("versionsList"));
  versionsList_->LoadColumnLayout(profile_.settings(), QString::fromLatin1(kVersionsListEntry));
  versionsList_->installEventFilter(this);
  inset->addWidget(versionsList_);
  versionsPane_->setWidget(host);
  addDockWidget(Qt::BottomDockWidgetArea, versionsPane_);
}

void CMainFrame::CreateStatusBar() {
  statusInformation_ = new QLabel(QStringLiteral(" "), this);
  statusInformation_->setTextFormat(Qt::PlainText);
  statusReady_ = new QLabel(QStringLiteral("Ready"), this);
  statusBar()->addWidget(statusInformation_, 1);
  statusBar()->addPermanentWidget(statusReady_);
}

void CMainFrame::ConnectOwnCommands() {
  connect(actions_.Get(command::kExit), &QAction::triggered, this, &QWidget::close);
  connect(actions_.Get(command::kAbout), &QAction::triggered, this, &CMainFrame::ShowAbout);
  for (QAction* action : ribbon_->looks()->actions()) {
    connect(action, &QAction::triggered, this,
            [this, action] { OnApplicationLook(action->data().toInt()); });
  }
}

void CMainFrame::ConnectListCommands() {
  CDeletedFileList* list = deletedList_;
  CFileVersionsList* versions = versionsList_;
  CBinTreeCtrl* tree = binTree_;
  auto on = [this](int id, auto handler) {
    connect(actions_.Get(id), &QAction::triggered, this, handler);
  };
  on(32788, [list] { list->RestoreSelected(true); });
  on(32789, [list] { list->RestoreSelected(false); });
  on(32847, [list] { list->SaveSelected(true); });
  on(32848, [list] { list->SaveSelected(false); });
  on(32790, [list] { list->RemoveSelected(); });
  on(32811, [list] { list->OpenSelected(); });
  on(32812, [list] { list->OpenSelectedWith(); });
  on(32791, [list] { list->SelectAllRows(); });
  on(32792, [list] { list->SelectNoRows(); });
  on(32793, [list] { list->InvertSelection(); });
  on(32844, [list] { list->Reload(); });
  on(32796, [versions] { versions->RestoreSelected(); });
  on(32849, [versions] { versions->SaveSelected(); });
  on(32797, [versions] { versions->RemoveSelected(); });
  on(32809, [versions] { versions->OpenSelected(); });
  on(32810, [versions] { versions->OpenSelectedWith(); });
  on(32798, [versions] { versions->SelectAllRows(); });
  on(32799, [versions] { versions->SelectNoRows(); });
  on(32800, [versions] { versions->InvertSelection(); });
  on(32842, [tree] { tree->Refresh(); });
  on(32776, [tree] { tree->DisconnectSelected(); });
  on(32777, [tree] { tree->EmptyBin(); });
  on(32784, [tree] { tree->ShowProperties(); });
  on(32786, [tree] { tree->RestoreFolder(); });
  on(32787, [tree] { tree->DeleteFolder(); });
  on(32837, [tree] { tree->ConfigureSettings(); });
  on(32840, [tree] { tree->Search(); });
  on(32846, [tree] { tree->SaveFolder(); });
  on(command::kConnectServer, [this, tree] {
    const QStringList picked = prompts_.PickComputers(this, profile_.entries(RememberedList::kServers));
    WaitCursor wait;
    for (const QString& name : picked) (void)tree->ConnectServer(FromQString(name), true);
  });
  on(command::kConnectPath, [this, tree] {
    QString folder = prompts_.PickFolder(this, QString());
    if (folder.isEmpty()) return;
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    WaitCursor wait;
    // The dialog's spelling of a name that is not UTF-8 is found again on the disk.
    (void)tree->ConnectPath(FindLocalPath(folder), true);
  });
  // A missing browser, or one that cannot be started, is said.
  on(32828, [this] {
    ShowWebPage(prompts_, opener_, this, QUrl(QString::fromLatin1(kWebAddress)),
                QStringLiteral("x-scheme-handler/https"));
  });
  tree->SetOpener(&opener_);
  CreatePopupMenus();
  on(32801, [this, tree] {
    // The command is off for a folder on a server; a trigger that comes
    // all the same opens nothing.
    if (!SelectedFolderIsLocal()) return;
    const std::string path = tree->GetNodePath(tree->currentItem());
    if (path.empty()) return;
    if (!opener_.OpenFolder(path)) {
      prompts_.ShowMessage(this,
                           QStringLiteral("Unable to open folder '%1'.\n\nIt is possible the "
                                          "entire folder has been deleted.")
                               .arg(ToQString(path)),
                           MessageButtons::kOk, MessageIcon::kError);
    }
  });

  connect(tree, &CBinTreeCtrl::placeSelected, list, [list](const ListPlace& place) {
    list->LoadItems(place);
  });
  connect(tree, &CBinTreeCtrl::noPlaceSelected, list, &CDeletedFileList::Clear);
  connect(versions, &CFileVersionsList::binChanged, list, &CDeletedFileList::Reload);
  connect(list, &CDeletedFileList::statusTextChanged, statusInformation_, &QLabel::setText);
  connect(list, &CDeletedFileList::jobChanged, this, &CMainFrame::UpdateCommands);
  connect(versions, &CFileVersionsList::jobChanged, this, &CMainFrame::UpdateCommands);

  // Enabled states follow the selections and the lists' contents.
  for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(list),
                                  static_cast<QAbstractItemView*>(versions),
                                  static_cast<QAbstractItemView*>(tree)}) {
    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CMainFrame::UpdateCommands);
    connect(view->model(), &QAbstractItemModel::modelReset, this, &CMainFrame::UpdateCommands);
    connect(view->model(), &QAbstractItemModel::rowsInserted, this, &CMainFrame::UpdateCommands);
  }
  connect(tree, &QTreeWidget::currentItemChanged, this, &CMainFrame::UpdateCommands);
  UpdateCommands();
}

void CMainFrame::UpdateCommands() {
  const size_t listSelected = deletedList_->SelectedSourceRows().size();
  const size_t versionsSelected = versionsList_->SelectedSourceRows().size();
  const bool listed = deletedModel_->rowCount() > 0;
  // Selected, not merely current: a Ctrl+click deselects the current node.
  const bool treeSelected = !binTree_->selectedItems().isEmpty();
  auto enable = [this](int id, bool enabled) {
    if (QAction* action = actions_.Find(id)) action->setEnabled(enabled);
  };
  for (int id : {32811, 32812}) enable(id, listSelected == 1);
  for (int id : {32788, 32789, 32847, 32848, 32790}) enable(id, listSelected >= 1 && listed);
  for (int id : {32809, 32810}) enable(id, versionsSelected == 1);
  for (int id : {32796, 32849, 32797}) enable(id, versionsSelected >= 1);
  for (int id : {32784, 32786, 32787, 32840, 32842, 32844, 32846}) enable(id, treeSelected);
  enable(32801, SelectedFolderIsLocal());
  // A search result is no volume: it has no bin to empty and no settings.
  const bool volumeSelected = treeSelected && binTree_->GetSelectionKind() != CBinTreeItem::kSearchResult;
  for (int id : {32777, 32837}) enable(id, volumeSelected);
  // While an Open runs, nothing may reload the lists or act on their items.
  if (deletedList_->jobRunning() || versionsList_->jobRunning()) {
    for (int id : {32811, 32812, 32788, 32789, 32847, 32848, 32790, 32844, 32809, 32810, 32796,
                   32849, 32797, 32842, 32786, 32787, 32777, 32846}) {
      enable(id, false);
    }
  }
}

bool CMainFrame::SelectedFolderIsLocal() const {
  // Selected, not merely current, as for every command on the tree.
  if (binTree_->selectedItems().isEmpty()) return false;
  // A node path on a server is "//server/...", which no file manager here
  // can open.
  const CBinTreeItem* place =
      binTree_->ItemOf(binTree_->FindTopLevelNode(binTree_->currentItem()));
  return place != nullptr && place->server.empty();
}

void CMainFrame::CreatePopupMenus() {
  const auto build = [this](const MenuItem* items, size_t count) {
    auto* menu = new QMenu(this);
    for (size_t i = 0; i < count; ++i) {
      if (items[i].id == 0) {
        menu->addSeparator();
        continue;
      }
      // The item has the menu's own text and does what the command does,
      // enabled exactly when the command is.
      QAction* command = actions_.Get(items[i].id);
      QAction* item = menu->addAction(command->icon(), QString::fromLatin1(items[i].text));
      item->setData(items[i].id);
      item->setStatusTip(command->statusTip());
      item->setEnabled(command->isEnabled());
      connect(item, &QAction::triggered, command, &QAction::trigger);
      connect(command, &QAction::changed, item,
              [item, command] { item->setEnabled(command->isEnabled()); });
    }
    // The enabled states are those of the moment the menu opens.
    connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommands);
    return menu;
  };
  treeMenu_ = build(kTreeMenu, std::size(kTreeMenu));
  listMenu_ = build(kListMenu, std::size(kListMenu));
  versionsMenu_ = build(kVersionsMenu, std::size(kVersionsMenu));
  const auto attach = [this](QAbstractItemView* view, QMenu* menu, bool selectAtPoint) {
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this,
            [this, view, menu, selectAtPoint](const QPoint& at) {
              // A right click on a node selects it first.
              if (selectAtPoint) {
                const QModelIndex index = view->indexAt(at);
                if (index.isValid()) view->setCurrentIndex(index);
              }
              UpdateCommands();
              menu->popup(view->viewport()->mapToGlobal(at));
            });
  };
  attach(binTree_, treeMenu_, true);
  attach(deletedList_, listMenu_, false);
  attach(versionsList_, versionsMenu_, false);
}

void CMainFrame::keyPressEvent(QKeyEvent* event) {
  // F1 anywhere in the window that no pane took: the user guide.
  if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
    ShowUserGuide(prompts_, opener_, this);
    return;
  }
  QMainWindow::keyPressEvent(event);
}

void CMainFrame::OnApplicationLook(int id) {
  if (!IsLook(id)) return;
  WaitCursor wait;
  looks_.Apply(id, ribbon_);
  for (QAction* action : ribbon_->looks()->actions()) {
    action->setChecked(action->data().toInt() == id);
  }
  update();
  profile_.setValue(QString::fromLatin1(kApplicationLookKey), id);
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) {
    if (watched == binTree_) {
      ribbon_->HideContextCategories();
    } else if (watched == deletedList_) {
      ribbon_->ShowContextCategory(command::kRecoverableFilesCategory);
    } else if (watched == versionsList_) {
      ribbon_->ShowContextCategory(command::kPreviousVersionsCategory);
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

bool CMainFrame::event(QEvent* event) {
  // Activating the frame puts the focus into the bin tree.
  if (event->type() == QEvent::WindowActivate && focusWidget() == nullptr && binTree_ != nullptr) {
    binTree_->setFocus();
  }
  return QMainWindow::event(event);
}

void CMainFrame::SaveWorkspace() {
  if (workspaceSaved_) return;
  workspaceSaved_ = true;
  QSettings& settings = profile_.settings();
  settings.setValue(QString::fromLatin1(kGeometryKey), saveGeometry());
  settings.setValue(QString::fromLatin1(kWindowStateKey), saveState());
  deletedList_->SaveColumnLayout(settings, QString::fromLatin1(kDeletedListEntry));
  versionsList_->SaveColumnLayout(settings, QString::fromLatin1(kVersionsListEntry));
  // A profile that cannot be written has said so through its notice.
  (void)profile_.Save();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  // A running Open ends with the window, also while its server is silent.
  deletedList_->CancelJob();
  versionsList_->CancelJob();
  SaveWorkspace();
  QMainWindow::closeEvent(event);
}

void CMainFrame::ShowAbout() {
  CAboutDlg about(this);
  about.exec();
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About Salvora"));
  auto* icon = new QLabel(this);
  icon->setPixmap(ProgramIcon().pixmap(32, 32));
  auto* product = new QLabel(QStringLiteral("Salvora,  v3 - Client Edition"), this);
  product->setTextFormat(Qt::PlainText);
  auto* notice = new QLabel(QStringLiteral("Keeps deleted and overwritten files restorable."), this);
  notice->setTextFormat(Qt::PlainText);
  auto* texts = new QVBoxLayout;
  texts->addWidget(product);
  texts->addWidget(notice);
  auto* top = new QHBoxLayout;
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addLayout(texts, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(buttons);
  OpenShowingAllText(this);
}

}  // namespace zov::client

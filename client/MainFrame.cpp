#include "client/MainFrame.h"

#include <QAction>
#include <QCloseEvent>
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

#include "client/DeletedFileModel.h"
#include "client/SortableList.h"
#include "client/WaitCursor.h"

namespace zov::client {
namespace {

const char* const kVersionColumns[] = {"File Name",          "Date Deleted", "Size",
                                       "Deleted By User",    "Deleted By Process",
                                       "Type",               "Parent Folder"};
constexpr int kVersionWidths[] = {200, 200, 100, 100, 100, 200, 300};

constexpr char kDeletedListEntry[] = "DeletedFileListCtrl";
constexpr char kVersionsListEntry[] = "FileVersionListCtrl";

}  // namespace

CMainFrame::CMainFrame(ClientProfile& profile, Prompts& prompts, QWidget* parent)
    : QMainWindow(parent), profile_(profile), prompts_(prompts), actions_(this) {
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
  ConnectOwnCommands();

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
}

void CMainFrame::CreateDeletedFilesArea() {
  deletedFilesBar_ = new QToolBox(this);
  deletedFilesBar_->setObjectName(QStringLiteral("deletedFilesBar"));
  deletedFilesBar_->setWindowTitle(QStringLiteral("Deleted Files"));

  auto* view = new QWidget(deletedFilesBar_);
  view->setObjectName(QStringLiteral("deletedFileView"));
  auto* inset = new QVBoxLayout(view);
  inset->setContentsMargins(1, 1, 1, 1);
  deletedList_ = new CSListCtrl(view);
  deletedList_->setObjectName(QStringLiteral("deletedFileList"));
  deletedList_->SetTimerPeriod(100);
  deletedModel_ = new DeletedFileModel(images_, deletedList_);
  deletedList_->SetSourceModel(deletedModel_);
  DeletedFileModel* model = deletedModel_;
  deletedList_->SetCompare(
      [model](int first, int second, int column) { return model->CompareRows(first, second, column); });
  for (int column = 0; column < DeletedFileModel::kColumnCount; ++column) {
    deletedList_->header()->resizeSection(column, DeletedFileModel::DefaultWidth(column));
  }
  deletedList_->LoadColumnLayout(profile_.settings(), QString::fromLatin1(kDeletedListEntry));
  deletedList_->SetEmptyListText(
      QStringLiteral("No deleted or modified files were found in the selected folder."));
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
  binTree_ = new QTreeWidget(pages);
  binTree_->setObjectName(QStringLiteral("binTree"));
  binTree_->setHeaderHidden(true);
  binTree_->setRootIsDecorated(true);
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
  versionsList_ = new CSListCtrl(host);
  versionsList_->setObjectName(QStringLiteral("versionsList"));
  versionsModel_ = new QStandardItemModel(0, std::size(kVersionColumns), versionsList_);
  for (int column = 0; column < static_cast<int>(std::size(kVersionColumns)); ++column) {
    versionsModel_->setHeaderData(column, Qt::Horizontal, QString::fromLatin1(kVersionColumns[column]));
  }
  versionsList_->SetSourceModel(versionsModel_);
  for (int column = 0; column < static_cast<int>(std::size(kVersionWidths)); ++column) {
    versionsList_->header()->resizeSection(column, kVersionWidths[column]);
  }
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
  settings.sync();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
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
}

}  // namespace zov::client

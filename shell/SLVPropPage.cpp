/*
 * Builds the Properties dialog's versions page: an intro with a link that starts the client, a
 * sortable list of kept versions, and Open, Save to, Restore and Remove buttons. The list is
 * filled by a detached thread whose result comes back through a queued call on the GUI thread,
 * guarded by the shared LoadState so that only the latest load of a living page is applied. Each
 * service command takes a fresh CallCancel through BeginCommand and runs its calls under a
 * window-modal progress dialog. After dialogs, a QPointer confirms that the page still exists.
 * Remove and restore reload the list afterwards.
 */
#include "shell/SLVPropPage.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <thread>

#include "client/BatchFailureText.h"
#include "client/ClientDates.h"
#include "client/ClientProfile.h"
#include "client/DesktopLaunch.h"
#include "client/FileImageList.h"
#include "client/FolderChangeNotice.h"
#include "client/LocalPaths.h"
#include "client/MessageTexts.h"
#include "client/ProgressDialog.h"
#include "client/QtText.h"
#include "client/RemoteGetFile.h"
#include "client/SortableList.h"
#include "platform/Status.h"
#include "platform/VolumeIdentity.h"
#include "shell/VersionBatches.h"
#include "shell/VersionListModel.h"

namespace zov::shell {

using client::Answer;
using client::MessageButtons;
using client::MessageIcon;
using client::CountText;
using client::SizeText;
using client::ToQString;
using client::TotalSize;

const QString CSLVPropPage::kIntroText = QStringLiteral(
    "Previous versions of files saved or deleted are below, highlight one or more files and "
    "choose an option to restore or open the previous files, or for more options,");
const QString CSLVPropPage::kLinkText =
    QStringLiteral("<a href=\"client\">launch the full Salvora client.</a>");
const QString CSLVPropPage::kLoadingText =
    QStringLiteral("Loading previous versions, please wait...");
const QString CSLVPropPage::kNothingKeptText =
    QStringLiteral("No deleted or previous versions of files found.");

namespace {

// Settings key under which the list's column layout is read from the client profile.
constexpr char kLayoutEntry[] = "PreviousVersionListCtrl";
// No program is set up for a file's type.
constexpr uint32_t kNoProgramForType = 1155;

// "1 file", "2 files": the counted noun of the page's questions and reports.
QString FilesText(size_t count) {
  return client::CountedText(static_cast<int64_t>(count), "file", "files");
}

QString ErrorCodeText(uint32_t status) {
  // Used in the failure texts of the list load and of the save command.
  return QStringLiteral("Error code: %1").arg(client::HexCode(status));
}

// Sessions of a command's file transfer, ended by its cancel; the factory
// keeps the cancel alive.
client::BinFileSessionFactory TransferSessions(const std::shared_ptr<const VersionService>& service,
                                               const std::shared_ptr<CallCancel>& cancel) {
  // Every session the factory opens shares the one cancel, so one Cancel() from the progress
  // dialog or the page's destructor reaches all of them.
  return [service, cancel](const std::string& host) {
    return service->connectFileTransfer(host, cancel.get());
  };
}

// The busy cursor over the window a command blocks, for the life of a
// scope; the other windows keep theirs.
class WindowWaitCursor {
 public:
  explicit WindowWaitCursor(QWidget* window) : window_(window) {
    window_->setCursor(Qt::WaitCursor);
  }
  ~WindowWaitCursor() {
    if (window_ != nullptr) window_->unsetCursor();
  }
  WindowWaitCursor(const WindowWaitCursor&) = delete;
  WindowWaitCursor& operator=(const WindowWaitCursor&) = delete;

 private:
  // A QPointer, so a window deleted while the command ran is not touched in the destructor.
  QPointer<QWidget> window_;
};

}  // namespace

// Open tries the preferred program and falls back to letting the user choose only when the failure
// code says no program is set for the type; any other failure is returned as is. showFolder
// reduces the status to success or failure.
PageOpeners DesktopOpeners() {
  PageOpeners openers;
  openers.openFile = [](const std::string& file, QWidget* owner) {
    const Status opened = client::OpenWithPreferredProgram(file);
    if (opened.code() == kNoProgramForType) return client::ChooseProgramAndOpen(file, owner);
    return opened;
  };
  openers.openFileWith = [](const std::string& file, QWidget* owner) {
    return client::ChooseProgramAndOpen(file, owner);
  };
  openers.showFolder = [](const std::string& folder, QWidget*) {
    return client::OpenWithPreferredProgram(folder).ok();
  };
  return openers;
}

// What the page and its loader share: the loader's calls end when the page
// cancels them.
struct CSLVPropPage::LoadState {
  CallCancel cancel;
};

CSLVPropPage::CSLVPropPage(const QString& path, std::shared_ptr<const VersionService> service,
                           client::Prompts* prompts, QWidget* parent)
    : QWidget(parent), path_(path), service_(std::move(service)), openers_(DesktopOpeners()) {
  // Without injected prompts the page creates and owns real dialogs; prompts_ then points into
  // ownPrompts_, which must outlive every use of prompts_.
  if (prompts == nullptr) ownPrompts_ = std::make_unique<client::DialogPrompts>();
  prompts_ = prompts != nullptr ? prompts : ownPrompts_.get();

  auto* icon = new QLabel(this);
  icon->setPixmap(client::ProgramIcon().pixmap(20, 20));
  auto* intro = new QLabel(kIntroText, this);
  intro->setWordWrap(true);
  link_ = new QLabel(kLinkText, this);
  link_->setTextFormat(Qt::RichText);
  link_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  // Any activation of the link starts the client; the href itself is not inspected.
  connect(link_, &QLabel::linkActivated, this, [this] { OnLaunchClientLink(); });
  auto* texts = new QVBoxLayout;
  texts->addWidget(intro);
  texts->addWidget(link_);
  auto* top = new QHBoxLayout;
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addLayout(texts, 1);

  model_ = new VersionListModel(this);
  list_ = new client::CSListCtrl(this);
  list_->SetSourceModel(model_);
  // The list sorts by asking the model to compare two source rows for a column.
  list_->SetCompare(
      [this](int first, int second, int column) { return model_->CompareRows(first, second, column); });
  for (int column = 0; column < model_->columnCount(); ++column) {
    // Set before LoadColumnLayout, so whatever that call applies is not overwritten.
    list_->setColumnWidth(column, model_->DefaultWidth(column, *list_));
  }
  list_->SetLeastColumnWidths(
      [this](int column) { return model_->LeastWidth(column, *list_); });
  client::ClientProfile profile;
  list_->LoadColumnLayout(profile.settings(), QString::fromLatin1(kLayoutEntry));

  open_ = new QToolButton(this);
  open_->setText(QStringLiteral("Open"));
  // With MenuButtonPopup, clicking the button itself runs Open, and its arrow shows the menu with
  // Open and Open with.
  open_->setPopupMode(QToolButton::MenuButtonPopup);
  auto* openMenu = new QMenu(open_);
  connect(openMenu->addAction(QStringLiteral("&Open")), &QAction::triggered, this,
          [this] { OnOpen(); });
  connect(openMenu->addAction(QStringLiteral("Open &with...")), &QAction::triggered, this,
          [this] { OnOpenWith(); });
  open_->setMenu(openMenu);
  connect(open_, &QToolButton::clicked, this, [this] { OnOpen(); });
  saveTo_ = new QPushButton(QStringLiteral("Save to..."), this);
  connect(saveTo_, &QPushButton::clicked, this, [this] { OnSaveTo(); });
  restore_ = new QPushButton(QStringLiteral("Restore..."), this);
  connect(restore_, &QPushButton::clicked, this, [this] { OnRestore(); });
  remove_ = new QPushButton(QStringLiteral("Remove..."), this);
  connect(remove_, &QPushButton::clicked, this, [this] { OnRemove(); });
  auto* buttons = new QHBoxLayout;
  for (QWidget* button : {static_cast<QWidget*>(open_), static_cast<QWidget*>(saveTo_),
                          static_cast<QWidget*>(restore_), static_cast<QWidget*>(remove_)}) {
    buttons->addWidget(button);
  }
  buttons->addStretch(1);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(list_, 1);
  layout->addLayout(buttons);

  // Loading starts at once, so the list shows the loading text until the thread's result arrives.
  LoadVersionsAsync();
}

CSLVPropPage::~CSLVPropPage() {
  // The loader's and the command's calls end at once; the loader itself is
  // never waited for.
  if (load_) load_->cancel.Cancel();
  // Cancelling only ends the calls. The thread may still finish later, and its queued callback
  // then finds the page gone through its QPointer and does nothing.
  if (command_) command_->Cancel();
}

void CSLVPropPage::LoadVersionsAsync() {
  // A reload cancels the previous load. That load's callback then fails the load_ == state check
  // and is dropped, even if it completes.
  if (load_) load_->cancel.Cancel();
  auto state = std::make_shared<LoadState>();
  load_ = state;
  // Clearing the model first leaves no old rows to select while the new listing is read.
  model_->Load({});
  list_->SetEmptyListText(kLoadingText);
  // The loader owns copies of all it uses; it reaches the page only through
  // a queued call on the GUI thread that checks the page is still there
  // and still waits for this load.
  QPointer<CSLVPropPage> page(this);
  std::thread([state, page, path = client::FromQString(path_), service = service_]() mutable {
    VersionQuery query = MakeVersionQuery(path);
    VersionListing listing = LoadVersions(query, *service, state->cancel);
    // The thread drops its service reference before queueing the result, so the queued callback
    // does not keep the service alive.
    service.reset();
    // Posted to the application object rather than the page, so the call still runs if the page is
    // deleted meanwhile, and the checks inside then make it a no-op.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [state, page, query = std::move(query), listing = std::move(listing)] {
          if (page == nullptr || page->load_ != state) return;
          page->query_ = query;
          page->FillVersionList(listing);
        },
        Qt::QueuedConnection);
  }).detach();
}

void CSLVPropPage::FillVersionList(const VersionListing& listing) {
  // Marks the load finished, so the destructor and the next reload have nothing to cancel.
  load_.reset();
  if (listing.status == 0) {
    volume_ = listing.volume;
    pathOnVolume_ = listing.pathOnVolume;
    model_->Load(listing.items);
    // Re-applying the current sort column and direction sorts the newly loaded rows.
    list_->SetSortColumn(list_->sortColumn(), list_->sortAscending());
    list_->SetEmptyListText(kNothingKeptText);
  } else if (listing.status == win32::kNotFound) {
    // The place is not covered: nothing is kept there.
    list_->SetEmptyListText(kNothingKeptText);
  } else {
    // Any status other than 0 or not-found leaves the list empty and shows the code in place of
    // rows.
    list_->SetEmptyListText(
        QStringLiteral("The previous versions could not be read from the Salvora service (%1).")
            .arg(ErrorCodeText(listing.status)));
  }
  // The empty-list text may have changed without a model change, so the viewport is repainted
  // explicitly.
  list_->viewport()->update();
  // Emitted for every finished load, with 0 on success.
  emit versionsLoaded(listing.status);
}

std::vector<SharedItem> CSLVPropPage::GetSelectedItems() const {
  std::vector<SharedItem> items;
  // Selected view rows are mapped to source rows, so the right items are picked whatever the sort
  // order.
  for (int row : list_->SelectedSourceRows()) items.push_back(model_->item(row));
  return items;
}

Answer CSLVPropPage::Message(const QString& text, MessageButtons buttons, MessageIcon icon) {
  return prompts_->ShowMessage(this, text, buttons, icon);
}

QString CSLVPropPage::FolderOfPage() const { return FolderOfPath(path_); }

void CSLVPropPage::OnOpen() { OpenSelectedVersion(false); }
void CSLVPropPage::OnOpenWith() { OpenSelectedVersion(true); }

// Exactly one selected version is fetched into the client's temporary folder and then opened;
// openWith makes the user pick the program.
void CSLVPropPage::OpenSelectedVersion(bool openWith) {
  const std::vector<SharedItem> selected = GetSelectedItems();
  if (selected.empty()) {
    Message(QStringLiteral("Please select a previous version to open."), MessageButtons::kOk,
            MessageIcon::kInformation);
    return;
  }
  if (selected.size() > 1) {
    Message(QStringLiteral("Only one previous version can be opened at a time. However, you can "
                           "choose multiple files and choose 'Save to...' below to save multiple "
                           "previous versions to a local folder."),
            MessageButtons::kOk, MessageIcon::kInformation);
    return;
  }
  const SharedItem item = selected.front();
  // The preview's name is the server's file name, accepted only as one
  // plain name inside the private preview folder.
  Result<std::string> previews = client::GetClientTempFolder();
  // A failure to find the temporary folder or to accept the name carries its status forward and
  // skips the fetch below.
  Result<std::string> target = previews.ok()
                                   ? client::MakeDestinationPath("/", "/", item->FileName, *previews)
                                   : Result<std::string>(previews.status());
  uint32_t status = target.ok() ? 0 : target.status().code();
  std::string targetPath = target.ok() ? *target : std::string();
  QPointer<CSLVPropPage> self(this);
  const std::shared_ptr<CallCancel> cancel = BeginCommand();
  if (status == 0) {
    client::CMyRemoteGetFile fetch(TransferSessions(service_, cancel), *prompts_, window());
    PrepareProgress(fetch.progress(), cancel);
    // Copied into locals so the fetch does not read the page's members, which may be destroyed
    // while the progress runs.
    const std::string host = query_.host;
    const std::string volume = volume_;
    status = client::RunWithProgress(fetch.progress(), [&] {
      return fetch.GetFile(host, volume, item->ParentFolder, item->FileName, item->UniqueName,
                           item->DeleteTime, targetPath);
    });
    fetch.progress().Stop();
  }
  // A page closed during the fetch, or a cancelled fetch, ends silently with no message.
  if (self == nullptr || status == client::transfer::kCancelled || cancel->cancelled()) return;
  if (status != 0) {
    Message(QStringLiteral("Error opening file."), MessageButtons::kOk, MessageIcon::kError);
    return;
  }
  // The fetch made it readable by the user only (0600), and nothing may run it.
  previews_.push_back(targetPath);
  // The program gets the preview's own bytes; one that could not start is said.
  const Status opened =
      openWith ? openers_.openFileWith(targetPath, this) : openers_.openFile(targetPath, this);
  // Opening can show a program chooser, so the page is checked again before any report.
  if (self == nullptr || opened.ok()) return;
  Message(client::LaunchFailureText(QStringLiteral("Error opening file."), opened),
          MessageButtons::kOk, MessageIcon::kError);
}

// Saves the selected versions into a folder the user picks, after a confirmation and a free-space
// check, then shows that folder.
void CSLVPropPage::OnSaveTo() {
  const std::vector<SharedItem> selected = GetSelectedItems();
  QPointer<CSLVPropPage> self(this);
  if (selected.empty()) {
    Message(QStringLiteral(
                "Please select one more more previous versions to save to a folder of your choice."),
            MessageButtons::kOk, MessageIcon::kInformation);
    return;
  }
  const QString destination = prompts_->PickFolder(this, QStringLiteral("Save to..."));
  // An empty folder from the picker ends the command with no message.
  if (self == nullptr || destination.isEmpty()) return;
  // The dialog spells a name that is not UTF-8 its own way: the folder it
  // means is found again on the disk.
  const std::string target = client::FindLocalPath(destination);
  // An empty result means the dialog's text matches more than one folder on disk, as the message
  // below says.
  if (target.empty()) {
    Message(QStringLiteral("The folder '%1' could not be told apart from another folder of a "
                           "similar name.")
                .arg(destination),
            MessageButtons::kOk, MessageIcon::kError);
    return;
  }
  // The total in bytes, shown in the question and compared with the free space below.
  const int64_t total = TotalSize(selected);
  const QString question =
      QStringLiteral(
          "Are you sure you would like to save %1 totaling %2%3?\n\nIf multiple versions "
          "of the same file are saved, they will be renamed and not overwritten.\n\nSource "
          "folder: %4%5\nDestination folder: %6")
          .arg(FilesText(selected.size()), SizeText(total), QString(),
               FolderOfPage(), QString(), destination);
  // self is checked after the answer is read, because the dialog's event loop may have closed the
  // page.
  if (Message(question, MessageButtons::kYesNo, MessageIcon::kQuestion) != Answer::kYes ||
      self == nullptr) {
    return;
  }
  // The space check is skipped when the volume cannot be queried, and the copy then reports its
  // own failures. For example, 500 MB of files against 200 MB free stops here.
  if (Result<platform::VolumeSpace> space = platform::QueryVolumeSpace(target);
      space.ok() && space->freeBytesToCaller < static_cast<uint64_t>(total)) {
    Message(QStringLiteral("There is not enough disk space available on the target volume."),
            MessageButtons::kOk, MessageIcon::kError);
    return;
  }
  const std::shared_ptr<CallCancel> cancel = BeginCommand();
  client::SaveOutcome outcome;
  {
    WindowWaitCursor busy(window());
    client::CCopyBinFiles copy(TransferSessions(service_, cancel), window());
    PrepareProgress(copy.progress(), cancel);
    const std::string host = query_.host;
    const std::string volume = volume_;
    const std::string root = pathOnVolume_;
    client::RunWithProgress(copy.progress(), [&] {
      outcome = copy.SaveFiles(host, volume, root, target, selected);
      return outcome.firstError;
    });
    copy.progress().Stop();
  }
  // The announcement comes before the self check, so it happens even if the page closed or later
  // files failed.
  if (outcome.saved > 0) client::AnnounceFilesAdded(ToQString(target));
  if (self == nullptr || outcome.cancelled || cancel->cancelled()) return;
  if (outcome.failed > 0) {
    // A file that could not be saved is never reported as saved, and a
    // save that failed shows no folder.
    const QString reason = client::IsServiceUnreachable(outcome.firstError)
                               ? QStringLiteral(": the Salvora service could not be reached")
                               : QString();
    // Only the first error's code is shown, and the unreachable-service reason is added only when
    // that first error says so.
    Message(QStringLiteral("%1 of %2 could not be saved%3 (%4).")
                .arg(CountText(outcome.failed), FilesText(selected.size()), reason,
                     ErrorCodeText(outcome.firstError)),
            MessageButtons::kOk, MessageIcon::kError);
    return;
  }
  // A folder that cannot be shown gets its own note, and the completion message still follows
  // unless the page closed meanwhile.
  if (!openers_.showFolder(target, this)) {
    Message(QStringLiteral("The saving of the files has completed, but the target folder could "
                           "not be opened in the file manager.\n\nTarget folder: %1")
                .arg(destination),
            MessageButtons::kOk, MessageIcon::kInformation);
    if (self == nullptr) return;
  }
  Message(QStringLiteral("Save is complete."), MessageButtons::kOk, MessageIcon::kInformation);
}

// The restore prompt offers the page's own place on the volume and may return another one; the
// chosen path goes to the service with every batch.
void CSLVPropPage::OnRestore() {
  const std::vector<SharedItem> selected = GetSelectedItems();
  QPointer<CSLVPropPage> self(this);
  if (selected.empty()) {
    Message(QStringLiteral(
                "Please select one more more previous versions to restore from the Salvora."),
            MessageButtons::kOk, MessageIcon::kInformation);
    return;
  }
  client::RestoreLocationRequest request;
  request.message =
      QStringLiteral(
          "Are you sure you would like to restore %1 totaling %2%3?\n\nIf multiple "
          "versions of the same file are restored, they will be renamed and not overwritten. "
          "This operation cannot be undone.")
          .arg(FilesText(selected.size()), SizeText(TotalSize(selected)), QString());
  request.sourcePath = path_;
  // The prompt starts from the page's path on the volume in the service's terms, while sourcePath
  // is the local path.
  request.alternatePath = ToQString(pathOnVolume_);
  const client::RestoreLocationAnswer answer = prompts_->AskRestoreLocation(this, request);
  if (self == nullptr || answer.answer != Answer::kYes) return;
  // The chosen place is converted to bytes before it is sent to the service.
  const std::string destination = client::FromQString(answer.alternatePath);
  // Where the files appear, found before the page may go.
  const QString restoredInto = LocalFolderOf(destination);
  // The lambda captures copies of the service and of the page's fields, so the batches never read
  // the page.
  auto service = service_;
  SendSelection(selected, QStringLiteral("Restoring selected files, please wait..."),
                QStringLiteral("Restoring file %1 of %2..."),
                client::BatchKind::kRestore,
                [service, host = query_.host, volume = volume_, base = pathOnVolume_,
                 destination](const CBinItemList& batch, CallCancel* cancel) {
                  return service->restoreItems(host, volume, base, destination, batch, cancel);
                });
  // Even a refused or cancelled restore may have written some of them.
  client::AnnounceFilesAdded(restoredInto);
}

// Deletes the selected versions from the service in batches after one confirmation, then reloads
// the list through SendSelection.
void CSLVPropPage::OnRemove() {
  const std::vector<SharedItem> selected = GetSelectedItems();
  QPointer<CSLVPropPage> self(this);
  if (selected.empty()) {
    Message(QStringLiteral(
                "Please select one more more previous versions to remove from the Salvora."),
            MessageButtons::kOk, MessageIcon::kInformation);
    return;
  }
  const QString question =
      QStringLiteral("Are you sure you would like to permanently delete %1 totaling "
                     "%2%3 from the Salvora?\n\nThis operation cannot be undone.")
          .arg(FilesText(selected.size()), SizeText(TotalSize(selected)), QString());
  const Answer answer = Message(question, MessageButtons::kYesNo, MessageIcon::kQuestion);
  if (self == nullptr) return;
  if (answer != Answer::kYes) {
    setFocus();
    return;
  }
  auto service = service_;
  SendSelection(selected, QStringLiteral("Deleting selected files, please wait..."),
                QStringLiteral("Deleting file %1 of %2..."),
                client::BatchKind::kRemove,
                [service, host = query_.host, volume = volume_](const CBinItemList& batch,
                                                                CallCancel* cancel) {
                  return service->deleteItems(host, volume, batch, cancel);
                });
}

// Each command replaces command_, so the destructor cancels only the newest one; earlier commands
// keep their own cancel through the shared_ptr they hold.
std::shared_ptr<CallCancel> CSLVPropPage::BeginCommand() {
  command_ = std::make_shared<CallCancel>();
  return command_;
}

void CSLVPropPage::PrepareProgress(client::CProgressDlg& progress,
                                   const std::shared_ptr<CallCancel>& cancel) {
  // Window-modal blocks only the window the progress belongs to, and the cancel hook ends the
  // running service calls through the command's CallCancel.
  progress.window()->setWindowModality(Qt::WindowModal);
  progress.SetCancelHook([cancel] { cancel->Cancel(); });
}

// Sends items to the service in batches under a progress dialog, reports a failure unless the user
// cancelled, then reloads the list. It returns false only when the page was deleted during the
// command.
bool CSLVPropPage::SendSelection(
    const std::vector<SharedItem>& items, const QString& title, const QString& lineFormat,
    client::BatchKind kind,
    const std::function<uint32_t(const CBinItemList&, CallCancel*)>& send) {
  QPointer<CSLVPropPage> self(this);
  const std::shared_ptr<CallCancel> cancel = BeginCommand();
  BatchOutcome outcome;
  {
    WindowWaitCursor busy(window());
    client::CProgressDlg progress(window());
    PrepareProgress(progress, cancel);
    progress.SetFlags(client::progress_flags::kAutoTime | client::progress_flags::kNoMinimize);
    progress.SetTitle(title);
    progress.ResetTimer();
    client::RunWithProgress(progress, [&] {
      outcome = SendInBatches(
          items, [&](const CBinItemList& batch) { return send(batch, cancel.get()); },
          [&] { return progress.HasUserCancelled(); },
          [&](size_t index, size_t total) {
            // index counts from zero, so index 2 with total 5 shows as 3 of 5 with progress 3/5.
            progress.SetLine(1, lineFormat.arg(index + 1).arg(total));
            progress.SetProgress(index + 1, total);
          });
      return outcome.status;
    });
    progress.Stop();
  }
  if (self == nullptr) return false;
  // A cancelled command gets no failure message, yet the list is still reloaded because some
  // batches may already have gone.
  if (outcome.status != 0 && !cancel->cancelled()) {
    Message(client::BatchFailureText(kind, outcome.sent, items.size(), outcome.status),
            MessageButtons::kOk, MessageIcon::kError);
    if (self == nullptr) return false;
  }
  // Only the service knows which items went: the list is read again.
  LoadVersionsAsync();
  return true;
}

// Maps a folder on the volume to its local folder. For example, page folder "/mnt/v/docs/a" with
// pathOnVolume_ "/docs/a" gives the root "/mnt/v", so "/docs/b" maps to "/mnt/v/docs/b". An empty
// target, or the page's own place, gives the page's folder.
QString CSLVPropPage::LocalFolderOf(const std::string& folderOnVolume) const {
  const std::string pageFolder = client::FromQString(FolderOfPage());
  const auto trimmed = [](std::string folder) {
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    return folder;
  };
  const std::string wanted = trimmed(folderOnVolume);
  const std::string own = trimmed(pathOnVolume_);
  if (wanted.empty() || wanted == own) return FolderOfPage();
  // The page's folder ends in its path on the volume; what comes before is
  // the volume's root here.
  if (pageFolder.size() < own.size() ||
      pageFolder.compare(pageFolder.size() - own.size(), own.size(), own) != 0) {
    return FolderOfPage();
  }
  const std::string root = trimmed(pageFolder.substr(0, pageFolder.size() - own.size()));
  // A slash is added only when the wanted path lacks one, so "docs/b" and "/docs/b" give the same
  // result.
  return ToQString(root + (wanted.front() == '/' ? "" : "/") + wanted);
}

void CSLVPropPage::OnLaunchClientLink() {
  // An empty folder means none could be found for the path, and the client is then not started.
  const QString folder = FolderToOpen(path_);
  if (folder.isEmpty()) {
    Message(PathNotFoundMessage(path_), MessageButtons::kOk, MessageIcon::kError);
    return;
  }
  if (!LaunchClient(folder, startClient_)) {
    Message(QString::fromUtf8(kClientNotFoundMessage), MessageButtons::kOk,
            MessageIcon::kInformation);
  }
}

}  // namespace zov::shell

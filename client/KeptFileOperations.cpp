/*
 * Runs the bin's file actions for the lists: restore and permanent delete go to the service in
 * batches of kBatchSize under a modal progress window, save copies files to a chosen local folder,
 * and open fetches one file into the client's temp folder on a ClientJob and hands it to a desktop
 * program. Only one open runs at a time: job_, openProgress_ and busyCursor_ live from StartOpen
 * until FinishOpen, and the preview paths gathered in previews_ are deleted when the object goes.
 * Restores are then announced to the file managers through the local folder that the listed place
 * maps to.
 */
#include "client/KeptFileOperations.h"

#include <QCoreApplication>
#include <KApplicationTrader>
#include <KIO/ApplicationLauncherJob>
#include <algorithm>
#include <cstdio>
#include <set>
#include <unordered_set>

#include "Common/SizeText.h"
#include "client/ClientDates.h"
#include "client/DesktopLaunch.h"
#include "client/LocalPaths.h"
#include "client/FolderChangeNotice.h"
#include "client/MessageTexts.h"
#include "client/QtText.h"
#include "client/RemoteGetFile.h"
#include "client/WaitCursor.h"
#include "platform/VolumeIdentity.h"

namespace zov::client {
namespace {

// Items per service call; SendInBatches sends what it has gathered each time the index reaches a
// multiple of this.
constexpr size_t kBatchSize = 1000;
// The progress line is rewritten only on every 100th item, to keep window updates few on long
// lists.
constexpr size_t kLineEvery = 100;
// Statuses equal to kCancelled are taken as a user cancel by FinishOpen and shown as no failure.
constexpr uint32_t kCancelled = 1223;
// Save compares its first error with this to word the refusal message around the count saved
// rather than the count failed.
constexpr uint32_t kAccessDenied = 5;

// The fetch of an Open, on its job's worker: the question before a large
// file goes to the GUI thread through the job, progress goes to the window,
// and the job's cancel or the window's Cancel stops it.
class PreviewFetch : public CRemoteGetFile {
 public:
  // The references are held, not copied: the caller's control, progress window and prompts must
  // outlive the fetch, which StartOpen arranges through the order of its resets.
  PreviewFetch(BinFileSessionFactory connect, JobControl& control, CProgressDlg& progress,
               Prompts& prompts, QWidget* owner)
      : CRemoteGetFile(std::move(connect)),
        control_(control),
        progress_(progress),
        prompts_(prompts),
        owner_(owner) {}

 protected:
  bool ConfirmTransfer(uint64_t size) override {
    // Files under transfer::kAskAboveSize go ahead without a question.
    if (size < transfer::kAskAboveSize) return true;
    // The question stands alone: the progress window waits aside.
    return control_.Ask([&prompts = prompts_, &progress = progress_, owner = owner_, size] {
      return progress.AskAside([&] {
        const QString question =
            QStringLiteral("This file is %1 long, would you like to continue transfer?")
                .arg(ToQString(FormatByteSize(size)));
        return prompts.ShowMessage(owner, question, MessageButtons::kYesNo,
                                   MessageIcon::kQuestion) == Answer::kYes;
      });
    });
  }

  void OnTransferStart(const std::string& targetPath) override {
    progress_.SetLine(1, ToQString(targetPath));
    progress_.ResetTimer();
  }

  bool OnTransferProgress(uint64_t total, uint64_t done) override {
    // A total of 0 means the size is not known, so only the bytes done are shown; for example 3 MB
    // of 10 MB reads "Transferred 3 MB of 10 MB...".
    progress_.SetLine(2, total == 0 ? QStringLiteral("Transferred %1...")
                                          .arg(ToQString(FormatByteSize(done)))
                                    : QStringLiteral("Transferred %1 of %2...")
                                          .arg(ToQString(FormatByteSize(done)),
                                               ToQString(FormatByteSize(total))));
    progress_.SetProgress(done, total);
    // Returning false stops the transfer: the window's Cancel and the job's cancel each end it.
    return !progress_.HasUserCancelled() && !control_.cancelled();
  }

 private:
  JobControl& control_;
  CProgressDlg& progress_;
  Prompts& prompts_;
  QWidget* owner_;
};

// The local folder that the volume-relative `folder` of `place` is; empty
// for a place on another machine or whose volume root is not known.
QString LocalFolder(const ListPlace& place, const std::string& folder) {
  // A place on a server has no local folder, so nothing is announced for it.
  if (!place.server.empty()) return QString();
  const std::string shown = FromQString(place.displayPath);
  const std::string& below = place.folder;
  // The display path must end in the place's volume-relative folder; that suffix is cut off to get
  // the volume root. For example "/mnt/d/docs/" with folder "/docs/" leaves "/mnt/d", and folder
  // "/pics/" then gives "/mnt/d/pics/".
  if (shown.size() < below.size() ||
      shown.compare(shown.size() - below.size(), below.size(), below) != 0) {
    return QString();
  }
  return ToQString(shown.substr(0, shown.size() - below.size()) + folder);
}

// Restores are written through the volume's raw view, which the file
// managers' watches on the covered folders do not see: they are told.
void AnnounceRestored(const ListPlace& place, const std::vector<SharedItem>& items,
                      const std::string& destination) {
  std::set<std::string> folders;
  // With a chosen destination only that folder changed; otherwise each item went back to its own
  // parent, and the set keeps each folder once however many items share it.
  if (!destination.empty()) {
    folders.insert(destination);
  } else {
    for (const SharedItem& item : items) folders.insert(item->ParentFolder);
  }
  for (const std::string& folder : folders) {
    const QString local = LocalFolder(place, folder);
    // No session bus or no local folder: nothing to tell, nothing lost.
    if (!local.isEmpty()) (void)AnnounceFilesAdded(local);
  }
}

}  // namespace

bool DesktopOpener::OpenFile(const std::string& path) {
  return OpenWithPreferredProgram(path).ok();
}

bool DesktopOpener::OpenFolder(const std::string& path) {
  return OpenWithPreferredProgram(path).ok();
}

bool DesktopOpener::HasApplicationFor(const QString& mimeType) {
  // True when the desktop names a preferred program for that MIME type; FinishOpen uses this to
  // fall back to the choice dialog.
  return KApplicationTrader::preferredService(mimeType) != nullptr;
}

bool DesktopOpener::ShowPage(const QUrl& page, const QString& pageType,
                             std::function<void(const QString& reason)> launchFailed) {
  KService::Ptr program;
  // In the user's order of preference; the first whose desktop file names
  // the type (web address schemes are kept among its service types, not
  // its MIME types).
  for (const KService::Ptr& candidate : KApplicationTrader::queryByMimeType(pageType)) {
    if (candidate->mimeTypes().contains(pageType, Qt::CaseInsensitive) ||
        candidate->serviceTypes().contains(pageType, Qt::CaseInsensitive)) {
      program = candidate;
      break;
    }
  }
  // False only when no program takes the type; once a job is started the result is true and a
  // launch failure arrives later through launchFailed.
  if (!program) return false;
  // The job deletes itself when it ends; no delegate of its own, the caller
  // says what went wrong.
  auto* job = new KIO::ApplicationLauncherJob(program);
  job->setUrls({page});
  // The application object is the context, so the result handler lives as long as the application
  // and needs no owner of its own.
  QObject::connect(job, &KJob::result, QCoreApplication::instance(),
                   [launchFailed = std::move(launchFailed)](KJob* ended) {
                     if (ended->error() != 0 && launchFailed) launchFailed(ended->errorString());
                   });
  job->start();
  return true;
}

bool DesktopOpener::OpenWith(const std::string& path, QWidget* parent) {
  return ChooseProgramAndOpen(path, parent).ok();
}

BatchOutcome SendInBatches(const std::vector<SharedItem>& items, CProgressDlg& progress,
                           const QString& lineFormat,
                           const std::function<uint32_t(const std::vector<SharedItem>&)>& send) {
  // sent counts only items of batches the service accepted, and status keeps the first non-zero
  // answer.
  BatchOutcome outcome;
  std::vector<SharedItem> batch;
  auto sendBatch = [&]() -> bool {
    // The first pass, at index 0, reaches here with nothing gathered, so no empty call is made.
    if (batch.empty()) return true;
    const uint32_t status = send(batch);
    if (status != 0) {
      outcome.status = status;
      return false;
    }
    outcome.sent += batch.size();
    batch.clear();
    return true;
  };
  const size_t total = items.size();
  for (size_t i = 0; i < total; ++i) {
    if (i % kLineEvery == 0) progress.SetLine(1, lineFormat.arg(i + 1).arg(total));
    // Batches are sent at each multiple of kBatchSize and the rest at the end: 2500 items go as
    // 1000, 1000 and 500, and sent ends at 2500.
    if (i % kBatchSize == 0) {
      if (!sendBatch()) return outcome;
      progress.SetProgress(i + 1, total);
      // Cancel is checked only at batch boundaries, after the batch before it was sent, so a
      // cancel leaves sent at a multiple of kBatchSize and outcome.status at 0.
      if (progress.HasUserCancelled()) {
        outcome.cancelled = true;
        return outcome;
      }
    }
    batch.push_back(items[i]);
  }
  // The last, partial batch; its result is already recorded in outcome.
  sendBatch();
  return outcome;
}

KeptFileOperations::KeptFileOperations(ClientService& service, Prompts& prompts,
                                       DesktopOpener& opener, QWidget* owner)
    : service_(service), prompts_(prompts), opener_(opener), owner_(owner) {}

KeptFileOperations::~KeptFileOperations() {
  // A running fetch ends before the previews go (its file among them).
  job_.reset();
  // Each preview file is removed; a failure to remove is ignored.
  for (const std::string& path : previews_) std::remove(path.c_str());
}

bool KeptFileOperations::Restore(ListPlace place, std::vector<SharedItem> items,
                                 const QString& question) {
  // An empty selection asks nothing and reports false.
  if (items.empty()) return false;
  // The question takes three arguments in order: the counted files, their total size and the
  // search suffix.
  const QString message = question.arg(CountedText(items.size(), "file", "files"),
                                       SizeText(TotalSize(items)),
                                       SearchSuffix(place.search));
  const RestoreLocationAnswer answer = prompts_.AskRestoreLocation(
      owner_, RestoreLocationRequest{message, place.displayPath, ToQString(place.folder)});
  // The request carries the place's own folder; an empty alternate path gives an empty
  // destination, which RestoreItems and AnnounceRestored both receive.
  if (answer.answer != Answer::kYes) return false;
  const std::string destination = FromQString(answer.alternatePath);

  SendWithProgress(place, items, QStringLiteral("Restoring selected files, please wait..."),
                   QStringLiteral("Restoring file %1 of %2..."),
                   BatchKind::kRestore,
                   [&](const std::vector<SharedItem>& batch) {
                     return service_.RestoreItems(place.server, place.volume, place.folder,
                                                  destination, batch);
                   });
  // Runs after the batches whatever their outcome; true means only that the user confirmed.
  AnnounceRestored(place, items, destination);
  return true;
}

bool KeptFileOperations::Remove(ListPlace place, std::vector<SharedItem> items) {
  if (items.empty()) return false;
  const QString question =
      QStringLiteral("Are you sure you would like to permanently delete %1 totaling "
                     "%2%3 from the Salvora?\n\nThis operation cannot be undone.")
          .arg(CountedText(items.size(), "file", "files"), SizeText(TotalSize(items)),
               SearchSuffix(place.search));
  if (prompts_.ShowMessage(owner_, question, MessageButtons::kYesNo, MessageIcon::kQuestion) !=
      Answer::kYes) {
    return false;
  }
  RemoveConfirmed(place, items);
  return true;
}

void KeptFileOperations::RemoveConfirmed(const ListPlace& place,
                                         const std::vector<SharedItem>& items) {
  // Callers that confirmed themselves come here directly; an empty list sends nothing.
  if (items.empty()) return;
  SendWithProgress(place, items, QStringLiteral("Deleting selected files, please wait..."),
                   QStringLiteral("Deleting file %1 of %2..."),
                   BatchKind::kRemove,
                   [&](const std::vector<SharedItem>& batch) {
                     return service_.DeleteItems(place.server, place.volume, batch);
                   });
}

void KeptFileOperations::SendWithProgress(
    const ListPlace& place, const std::vector<SharedItem>& items, const QString& title,
    const QString& lineFormat, BatchKind kind,
    const std::function<uint32_t(const std::vector<SharedItem>&)>& send) {
  // The window is local: it lives only for the synchronous run below.
  CProgressDlg progress(owner_);
  progress.SetFlags(progress_flags::kAutoTime | progress_flags::kNoMinimize);
  progress.SetTitle(title);
  progress.ResetTimer();
  BatchOutcome outcome;
  size_t handled = 0;
  RunWithProgress(progress, [&]() -> uint32_t {
    outcome = SendInBatches(items, progress, lineFormat, send);
    // The service answers the first refusal but still does the rest of the
    // batch: what the bin no longer lists is what was done.
    if (outcome.status != 0) handled = CountHandled(place, items, outcome.sent);
    return outcome.status;
  });
  progress.Stop();
  // A cancel leaves status at 0, so only a refusal shows a message, with the handled count out of
  // all items.
  if (outcome.status != 0) {
    prompts_.ShowMessage(owner_, BatchFailureText(kind, handled, items.size(), outcome.status),
                         MessageButtons::kOk, MessageIcon::kError);
  }
}

size_t KeptFileOperations::CountHandled(const ListPlace& place,
                                        const std::vector<SharedItem>& items, size_t fallback) {
  std::vector<SharedItem> listed;
  // The bin is listed again with the same folder and search; if that fails the count of accepted
  // items stands in.
  if (service_.GetBinItems(place.server, place.volume, place.folder, place.search, listed) != 0) {
    return fallback;
  }
  std::unordered_set<std::string> kept;
  for (const SharedItem& item : listed) kept.insert(item->UniqueName);
  std::unordered_set<std::string> handled;
  for (const SharedItem& item : items) {
    // Items no longer listed were handled; the set counts a repeated UniqueName once.
    if (kept.count(item->UniqueName) == 0) handled.insert(item->UniqueName);
  }
  return handled.size();
}

void KeptFileOperations::Save(ListPlace place, std::vector<SharedItem> items) {
  if (items.empty()) return;
  const QString target = prompts_.PickFolder(owner_, QStringLiteral("Save to"));
  if (target.isEmpty()) return;
  // The dialog spells a name that is not UTF-8 its own way: the folder it
  // means is found again on the disk.
  const std::string targetPath = FindLocalPath(target);
  if (targetPath.empty()) {
    prompts_.ShowMessage(owner_,
                         QStringLiteral("The folder '%1' could not be told apart from another "
                                        "folder of a similar name.")
                             .arg(target),
                         MessageButtons::kOk, MessageIcon::kError);
    return;
  }
  // The total is what the free-space check compares with; if the space query fails the save goes
  // ahead unchecked.
  const int64_t total = TotalSize(items);
  const bool searched = !place.search.empty();
  const QString question =
      QStringLiteral("Are you sure you would like to save %1 totaling %2%3?\n\nIf "
                     "multiple versions of the same file are saved, they will be renamed and not "
                     "overwritten.\n\nSource folder: %4%5\nDestination folder: %6")
          .arg(CountedText(items.size(), "file", "files"), SizeText(total),
               SearchSuffix(place.search),
               place.displayPath,
               searched ? QStringLiteral(" (root folder of the search)") : QString(), target);
  if (prompts_.ShowMessage(owner_, question, MessageButtons::kYesNo, MessageIcon::kQuestion) !=
      Answer::kYes) {
    return;
  }
  if (Result<platform::VolumeSpace> space = platform::QueryVolumeSpace(targetPath);
      space.ok() && space->freeBytesToCaller < static_cast<uint64_t>(total)) {
    prompts_.ShowMessage(owner_,
                         QStringLiteral("There is not enough disk space available on the target "
                                        "volume."),
                         MessageButtons::kOk, MessageIcon::kError);
    return;
  }
  CCopyBinFiles copier(service_.FileTransfer(), owner_);
  SaveOutcome outcome;
  // The copier reports through its outcome, so the run always returns 0.
  RunWithProgress(copier.progress(), [&]() -> uint32_t {
    outcome = copier.SaveFiles(place.server, place.volume, place.folder, targetPath,
                               items);
    return 0;
  });
  // Failures are reported before a cancel; an access refusal states how many were saved, any other
  // error how many failed, with the first error code.
  if (outcome.failed > 0) {
    // A refusal says how much was saved all the same.
    const QString text =
        outcome.firstError == kAccessDenied
            ? QStringLiteral("%1 of %2 files were saved; the service refused the rest.\n\n"
                             "Error code: %3")
                  .arg(CountText(outcome.saved), CountText(items.size()),
                       HexCode(outcome.firstError))
            : QStringLiteral("%1 of %2 files could not be saved.\n\nError code: %3")
                  .arg(CountText(outcome.failed), CountText(items.size()),
                       HexCode(outcome.firstError));
    prompts_.ShowMessage(owner_, text, MessageButtons::kOk, MessageIcon::kError);
    return;
  }
  if (outcome.cancelled) {
    prompts_.ShowMessage(owner_,
                         QStringLiteral("The save was cancelled after %1 of %2 files.")
                             .arg(CountText(outcome.saved), CountText(items.size())),
                         MessageButtons::kOk, MessageIcon::kInformation);
    return;
  }
  // A folder the file manager cannot open is told as information; the completion message follows
  // in either case.
  if (!opener_.OpenFolder(targetPath)) {
    prompts_.ShowMessage(owner_,
                         QStringLiteral("The saving of the files has completed, but the target "
                                        "folder could not be opened by the file manager.\n\n"
                                        "Target folder: %1")
                             .arg(target),
                         MessageButtons::kOk, MessageIcon::kInformation);
  }
  prompts_.ShowMessage(owner_, QStringLiteral("Save is complete."), MessageButtons::kOk,
                       MessageIcon::kInformation);
}

void KeptFileOperations::Open(ListPlace place, SharedItem item) {
  StartOpen(std::move(place), std::move(item), OpenKind::kDefaultProgram);
}

void KeptFileOperations::OpenWith(ListPlace place, SharedItem item) {
  StartOpen(std::move(place), std::move(item), OpenKind::kChosenProgram);
}

void KeptFileOperations::StartOpen(ListPlace place, SharedItem item, OpenKind kind) {
  // A null item or an open already running does nothing.
  if (!item || job_ != nullptr) return;
  const QString failed = QStringLiteral("Error opening file!");
  Result<std::string> folder = GetClientTempFolder();
  // Only the file's own name is used: a name from the service never
  // places the preview outside the preview folder.
  Result<std::string> target =
      folder.ok() ? MakeDestinationPath("/", "/", item->FileName, *folder) : folder.status();
  if (!target.ok()) {
    prompts_.ShowMessage(owner_, failed, MessageButtons::kOk, MessageIcon::kError);
    return;
  }

  // The window shows from the start, before the service has answered.
  openProgress_ = std::make_unique<CProgressDlg>(owner_);
  CProgressDlg& progress = *openProgress_;
  progress.SetFlags(progress_flags::kAutoTime | progress_flags::kNoMinimize);
  progress.SetTitle(QStringLiteral("Retrieving deleted file for preview..."));
  progress.SetLine(1, ToQString(item->FileName));
  progress.ResetTimer();

  // The worker holds its own place, item and path; the lists may reload.
  auto path = std::make_shared<std::string>(std::move(target).value());
  ClientService& service = service_;
  Prompts& prompts = prompts_;
  QWidget* owner = owner_;
  job_ = std::make_unique<ClientJob>(
      [&service, &prompts, &progress, owner, place = std::move(place), item,
       path](JobControl& control) -> uint32_t {
        PreviewFetch fetch(service.CancellableFileTransfer(&control.callCancel()), control,
                           progress, prompts, owner);
        return fetch.GetFile(place.server, place.volume, item->ParentFolder, item->FileName,
                             item->UniqueName, item->DeleteTime, *path);
      });
  ClientJob* job = job_.get();
  // The window's Cancel cancels the job, which PreviewFetch sees through its control.
  progress.SetCancelHook([job] { job->Cancel(); });
  // Shown once the job's signal has returned: the outcome's messages may
  // run a while, and the job goes in FinishOpen.
  QObject* context = owner_ != nullptr ? static_cast<QObject*>(owner_) : QCoreApplication::instance();
  QObject::connect(
      job, &ClientJob::finished, context,
      [this, fileName = item->FileName, path, kind](uint32_t status) {
        FinishOpen(status, fileName, *path, kind);
      },
      Qt::QueuedConnection);
  // The busy cursor, like the window, is held until FinishOpen releases it.
  busyCursor_ = std::make_unique<WaitCursor>(Qt::BusyCursor);
  progress.Start();
  job->Start();
  // Observers see job_ set, for example to enable a cancel action.
  NotifyJobChanged();
}

void KeptFileOperations::CancelJob() {
  if (job_ != nullptr) job_->Cancel();
}

void KeptFileOperations::NotifyJobChanged() {
  if (jobObserver_) jobObserver_();
}

void KeptFileOperations::FinishOpen(uint32_t status, const std::string& fileName,
                                    const std::string& path, OpenKind kind) {
  // The job goes before the window it writes to, the same order as the destructor.
  job_.reset();
  openProgress_.reset();
  busyCursor_.reset();
  NotifyJobChanged();
  // A cancel, by the window's button or by the window closing, is no failure.
  if (status == kCancelled || status == platform::rpc::kStatusCallCancelled) return;
  if (status != 0) {
    prompts_.ShowMessage(owner_, QStringLiteral("Error opening file!"), MessageButtons::kOk,
                         MessageIcon::kError);
    return;
  }
  // The path is kept before any check, so a preview that is refused below is still deleted with
  // the others.
  previews_.push_back(path);
  if (IsRunnableFile(path)) {
    prompts_.ShowMessage(owner_,
                         QStringLiteral("'%1' is a program, a script or a desktop entry, and kept "
                                        "files are never run.\n\nSave it and look at it with a "
                                        "program of your choice.")
                             .arg(ToQString(fileName)),
                         MessageButtons::kOk, MessageIcon::kWarning);
    return;
  }
  // A type that no program takes: the user is offered the choice instead.
  if (kind == OpenKind::kDefaultProgram && !opener_.HasApplicationFor(FileTypeOf(path))) {
    kind = OpenKind::kChosenProgram;
  }
  // The preview goes to the program by its bytes, as it was written.
  const bool opened = kind == OpenKind::kChosenProgram ? opener_.OpenWith(path, owner_)
                                                       : opener_.OpenFile(path);
  if (!opened) {
    prompts_.ShowMessage(owner_, QStringLiteral("Error opening file!"), MessageButtons::kOk,
                         MessageIcon::kError);
  }
}

}  // namespace zov::client

#include "client/KeptFileOperations.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>
#include <algorithm>
#include <cstdio>

#include "client/ClientDates.h"
#include "client/MessageTexts.h"
#include "client/QtText.h"
#include "client/RemoteGetFile.h"
#include "client/WaitCursor.h"
#include "platform/VolumeIdentity.h"

namespace zov::client {
namespace {

constexpr size_t kBatchSize = 1000;
constexpr size_t kLineEvery = 100;
constexpr uint32_t kCancelled = 1223;

}  // namespace

bool DesktopOpener::OpenFile(const QString& path) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool DesktopOpener::OpenFolder(const QString& path) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

BatchOutcome SendInBatches(const std::vector<SharedItem>& items, CProgressDlg& progress,
                           const QString& lineFormat,
                           const std::function<uint32_t(const std::vector<SharedItem>&)>& send) {
  BatchOutcome outcome;
  std::vector<SharedItem> batch;
  auto sendBatch = [&]() -> bool {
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
    if (i % kBatchSize == 0) {
      if (!sendBatch()) return outcome;
      progress.SetProgress(i + 1, total);
      if (progress.HasUserCancelled()) {
        outcome.cancelled = true;
        return outcome;
      }
    }
    batch.push_back(items[i]);
  }
  sendBatch();
  return outcome;
}

KeptFileOperations::KeptFileOperations(ClientService& service, Prompts& prompts,
                                       DesktopOpener& opener, QWidget* owner)
    : service_(service), prompts_(prompts), opener_(opener), owner_(owner) {}

KeptFileOperations::~KeptFileOperations() {
  for (const std::string& path : previews_) std::remove(path.c_str());
}

bool KeptFileOperations::Restore(const ListPlace& place, const std::vector<SharedItem>& items,
                                 const QString& question) {
  if (items.empty()) return false;
  const QString message = question.arg(CountedText(items.size(), "file", "files"),
                                       SizeText(TotalSize(items)),
                                       SearchSuffix(place.search));
  const RestoreLocationAnswer answer = prompts_.AskRestoreLocation(
      owner_, RestoreLocationRequest{message, place.displayPath, ToQString(place.folder)});
  if (answer.answer != Answer::kYes) return false;
  const std::string destination = FromQString(answer.alternatePath);

  SendWithProgress(items, QStringLiteral("Restoring selected files, please wait..."),
                   QStringLiteral("Restoring file %1 of %2..."),
                   QStringLiteral("%1 of %2 files were restored; the service refused the "
                                  "rest.\n\nError code: %3"),
                   [&](const std::vector<SharedItem>& batch) {
                     return service_.RestoreItems(place.server, place.volume, place.folder,
                                                  destination, batch);
                   });
  return true;
}

bool KeptFileOperations::Remove(const ListPlace& place, const std::vector<SharedItem>& items) {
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
  SendWithProgress(items, QStringLiteral("Deleting selected files, please wait..."),
                   QStringLiteral("Deleting file %1 of %2..."),
                   QStringLiteral("%1 of %2 files were removed; the service refused the "
                                  "rest.\n\nError code: %3"),
                   [&](const std::vector<SharedItem>& batch) {
                     return service_.DeleteItems(place.server, place.volume, batch);
                   });
  return true;
}

void KeptFileOperations::SendWithProgress(
    const std::vector<SharedItem>& items, const QString& title, const QString& lineFormat,
    const QString& failure, const std::function<uint32_t(const std::vector<SharedItem>&)>& send) {
  CProgressDlg progress(owner_);
  progress.SetFlags(progress_flags::kAutoTime | progress_flags::kNoMinimize);
  progress.SetTitle(title);
  progress.ResetTimer();
  BatchOutcome outcome;
  RunWithProgress(progress, [&]() -> uint32_t {
    outcome = SendInBatches(items, progress, lineFormat, send);
    return outcome.status;
  });
  progress.Stop();
  if (outcome.status != 0) {
    prompts_.ShowMessage(owner_,
                         failure.arg(CountText(outcome.sent), CountText(items.size()),
                                     HexCode(outcome.status)),
                         MessageButtons::kOk, MessageIcon::kError);
  }
}

void KeptFileOperations::Save(const ListPlace& place, const std::vector<SharedItem>& items) {
  if (items.empty()) return;
  const QString target = prompts_.PickFolder(owner_, QStringLiteral("Save to"));
  if (target.isEmpty()) return;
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
  if (Result<platform::VolumeSpace> space = platform::QueryVolumeSpace(FromQString(target));
      space.ok() && space->freeBytesToCaller < static_cast<uint64_t>(total)) {
    prompts_.ShowMessage(owner_,
                         QStringLiteral("There is not enough disk space available on the target "
                                        "volume."),
                         MessageButtons::kOk, MessageIcon::kError);
    return;
  }
  CCopyBinFiles copier(service_.FileTransfer(), owner_);
  SaveOutcome outcome;
  RunWithProgress(copier.progress(), [&]() -> uint32_t {
    outcome = copier.SaveFiles(place.server, place.volume, place.folder, FromQString(target),
                               items);
    return 0;
  });
  if (outcome.failed > 0) {
    prompts_.ShowMessage(owner_,
                         QStringLiteral("%1 of %2 files could not be saved.\n\nError code: %3")
                             .arg(CountText(outcome.failed), CountText(items.size()),
                                  HexCode(outcome.firstError)),
                         MessageButtons::kOk, MessageIcon::kError);
    return;
  }
  if (outcome.cancelled) {
    prompts_.ShowMessage(owner_,
                         QStringLiteral("The save was cancelled after %1 of %2 files.")
                             .arg(CountText(outcome.saved), CountText(items.size())),
                         MessageButtons::kOk, MessageIcon::kInformation);
    return;
  }
  if (!opener_.OpenFolder(target)) {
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

void KeptFileOperations::Open(const ListPlace& place, const SharedItem& item) {
  if (!item) return;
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
  std::string path = std::move(target).value();
  CMyRemoteGetFile getter(service_.FileTransfer(), prompts_, owner_);
  const uint32_t status = RunInBackground([&] {
    return getter.GetFile(place.server, place.volume, item->ParentFolder, item->FileName,
                          item->UniqueName, item->DeleteTime, path);
  });
  if (status == kCancelled) return;
  if (status != 0) {
    prompts_.ShowMessage(owner_, failed, MessageButtons::kOk, MessageIcon::kError);
    return;
  }
  previews_.push_back(path);
  if (IsRunnableFile(path)) {
    prompts_.ShowMessage(owner_,
                         QStringLiteral("'%1' is a program, a script or a desktop entry, and kept "
                                        "files are never run.\n\nSave it and look at it with a "
                                        "program of your choice.")
                             .arg(ToQString(item->FileName)),
                         MessageButtons::kOk, MessageIcon::kWarning);
    return;
  }
  if (!opener_.OpenFile(ToQString(path))) {
    prompts_.ShowMessage(owner_, failed, MessageButtons::kOk, MessageIcon::kError);
  }
}

}  // namespace zov::client

// What both lists of kept files (the deleted-file list and the versions
// list) do with the versions the user chose: restore them, remove them from
// the bin, save them below a folder, open one. The file-manager plugin's
// page does the same through this class, and the bin tree removes the
// versions of a folder it empties.
//
// Restore and remove send the versions in batches of 1000, the progress
// line every 100 versions, and look for a cancel after each batch sent (a
// cancel at the first look sends nothing). The first batch the service
// refuses ends the walk and its code is shown; nothing is reported as done
// that was not.
//
// Opening never runs a kept file: it is fetched without execute bits into
// the user's preview folder, and a program, a script or a desktop entry is
// refused instead of handed to the desktop's opener. "Open with" fetches
// the same way and lets the user choose the program; a plain Open of a
// type that no program takes offers that choice too.
//
// A refused call still did what it could: the message counts the files the
// bin no longer lists after the call, not the batches the service took.
//
// Opening is a job (ClientJob): Open returns at once with the fetch running
// on its own copies of the place and the item, under its progress window;
// the window asks jobRunning() to disable what would disturb it, and the
// observer hears when a job starts and ends. Destroying the operations
// cancels the job and waits for it.
//
// GUI thread; the calls run on a worker thread under a progress dialog.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/BatchFailureText.h"
#include "client/ClientJob.h"
#include "client/ClientService.h"
#include "client/ProgressDialog.h"
#include "client/Prompts.h"
#include "client/RunnableFile.h"
#include "client/WaitCursor.h"

namespace zov::client {

// What a list shows: the place it was loaded from, repeated by every request.
struct ListPlace {
  QString displayPath;  // the tree node's path, shown in messages
  std::string server;   // empty: this machine
  std::string volume;
  std::string folder;
  std::string search;   // a criteria text; empty for a folder listing
};

// Opens local files and folders with the desktop's programs, each path
// byte for byte (DesktopLaunch.h); tests record instead.
class DesktopOpener {
 public:
  virtual ~DesktopOpener() = default;
  // True when the program for the path's type was started on it.
  virtual bool OpenFile(const std::string& path);
  virtual bool OpenFolder(const std::string& path);
  // True when the desktop has a program for `mimeType` (such as text/html):
  // the opener answers success even when nothing will show the file.
  virtual bool HasApplicationFor(const QString& mimeType);
  // Lets the user choose a program (over `parent`) and starts it on the
  // file. False when the chosen program could not be started; a choice
  // the user cancelled is no failure.
  virtual bool OpenWith(const std::string& path, QWidget* parent);
  // Starts the desktop's preferred program that lists `pageType` itself
  // (text/html for a page on disk, x-scheme-handler/https for a web
  // address) on `page`. A program that takes the type only as a kind of
  // another one (a text editor for text/html, by way of text/plain) would
  // show the page's source, so it does not count. False, and nothing
  // started, when there is no such program. The program starts after the
  // call returns: if it cannot be started, `launchFailed` runs later on the
  // GUI thread with the reason.
  virtual bool ShowPage(const QUrl& page, const QString& pageType,
                        std::function<void(const QString& reason)> launchFailed);
};

// How a batched walk ended.
struct BatchOutcome {
  uint32_t status = 0;   // the first refused batch's code, else 0
  size_t sent = 0;       // versions in the batches the service accepted
  bool cancelled = false;
};

// Sends `items` through `send` in batches of 1000, updating `progress`
// (line 1 from `lineFormat` with %1 and %2, every 100 versions) and looking
// for its cancel after each batch sent. Any thread.
BatchOutcome SendInBatches(const std::vector<SharedItem>& items, CProgressDlg& progress,
                           const QString& lineFormat,
                           const std::function<uint32_t(const std::vector<SharedItem>&)>& send);

class KeptFileOperations {
 public:
  KeptFileOperations(ClientService& service, Prompts& prompts, DesktopOpener& opener,
                     QWidget* owner);
  ~KeptFileOperations();

  // Each returns true when the bin may have changed (the list reloads).
  // `question` holds %1 (count), %2 (size) and %3 (the search suffix).
  // The place and the items are the operation's own copies.
  bool Restore(ListPlace place, std::vector<SharedItem> items, const QString& question);
  bool Remove(ListPlace place, std::vector<SharedItem> items);
  // Remove without its question, for a caller that asked already: the items
  // go in batches and a refusal is said with the count of those that went
  // (`place` lists them all, so that what it still lists is what stayed).
  void RemoveConfirmed(const ListPlace& place, const std::vector<SharedItem>& items);
  void Save(ListPlace place, std::vector<SharedItem> items);
  // Starts fetching `item` for preview and returns; nothing when a job runs.
  void Open(ListPlace place, SharedItem item);
  // As Open, then the user chooses the program that shows the file.
  void OpenWith(ListPlace place, SharedItem item);

  // From the start of an Open until its outcome has been shown.
  bool jobRunning() const { return job_ != nullptr; }
  // Asks a running Open to stop (the window is closing).
  void CancelJob();
  // Called when a job starts and when it has ended.
  void SetJobObserver(std::function<void()> observer) { jobObserver_ = std::move(observer); }

 private:
  // Sends `items` in batches through `send` under a progress dialog titled
  // `title` (its line from `lineFormat`, as SendInBatches), then shows
  // `failure` (%1 handled, %2 all, %3 the code) when the service refused.
  void SendWithProgress(const ListPlace& place, const std::vector<SharedItem>& items,
                        const QString& title, const QString& lineFormat, BatchKind kind,
                        const std::function<uint32_t(const std::vector<SharedItem>&)>& send);
  // How many of `items` `place` no longer lists; `fallback` when the list
  // cannot be had. Any thread.
  size_t CountHandled(const ListPlace& place, const std::vector<SharedItem>& items,
                      size_t fallback);
  // How a fetched preview is handed to the desktop.
  enum class OpenKind { kDefaultProgram, kChosenProgram };
  // Starts the job of Open and OpenWith.
  void StartOpen(ListPlace place, SharedItem item, OpenKind kind);
  // Shows the outcome of an Open and lets its job go.
  void FinishOpen(uint32_t status, const std::string& fileName, const std::string& path,
                  OpenKind kind);
  void NotifyJobChanged();

  ClientService& service_;
  Prompts& prompts_;
  DesktopOpener& opener_;
  QWidget* owner_;
  // Files fetched for preview; removed when the list goes.
  std::vector<std::string> previews_;
  std::function<void()> jobObserver_;
  // The running Open: its progress window outlives its job, which goes first.
  std::unique_ptr<CProgressDlg> openProgress_;
  std::unique_ptr<WaitCursor> busyCursor_;
  std::unique_ptr<ClientJob> job_;
};

}  // namespace zov::client

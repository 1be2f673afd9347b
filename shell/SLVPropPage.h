// CSLVPropPage: the "Salvora" page of the Properties dialog. It lists the
// kept versions of one file, or the kept items of one folder, and lets the
// user open, save, restore or remove them, or start the full client.
//
// Loading never makes the file manager wait: the loader runs on a thread of
// its own with state it shares with the page (its cancel). Closing the page
// cancels the loader's calls, which end at once, and never waits for it; a
// result that arrives after the page has gone is dropped on the GUI thread.
// The list then shows the rows, "No deleted or previous versions of files
// found." when the service has nothing kept there (or the place is not
// covered), or the failure with its code.
//
// Restore and Remove report the real result of every call (how many items
// went before a call failed, and why) and then load the list again,
// so a row disappears only when its item really went. Opening a version
// fetches it into the private preview folder (0600, no execute permission)
// and opens it with the user's viewer for its type, never running it; names
// from the server are checked before they name a local file.
//
// Open, Save to, Restore and Remove run their calls under a progress dialog
// that is modal to the Properties window only: the file manager's other
// windows stay in use. Its Cancel ends the calls in flight at once (and so
// does the page going away), and a cancelled command says nothing more.
// Files written into a folder (a restore, a save) are announced to the file
// managers, whose view of a covered folder does not see a restore. Every
// nested dialog may outlive the page: the page checks it still exists after
// each one. The column layout is read, never written.
//
// GUI thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/BatchFailureText.h"
#include "client/Prompts.h"
#include "platform/Status.h"
#include "shell/ClientLauncher.h"
#include "shell/VersionLookup.h"
#include "shell/VersionService.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace zov::client {
class CProgressDlg;
class CSListCtrl;
}

namespace zov::shell {

class VersionListModel;

// How the page shows files and folders to the user, each named by its
// bytes; tests record instead.
struct PageOpeners {
  // Opens a fetched file with the viewer for its type, never executing it;
  // the failure when no program could be started.
  std::function<Status(const std::string& file, QWidget* owner)> openFile;
  // Lets the user choose the program that opens it; a cancelled choice is
  // no failure.
  std::function<Status(const std::string& file, QWidget* owner)> openFileWith;
  // Shows a folder in the file manager; false when that failed.
  std::function<bool(const std::string& folder, QWidget* owner)> showFolder;
};

// The desktop's programs, started on the name's bytes (client/DesktopLaunch):
// a file is only ever a program's argument, never run itself. A file of a
// type that no program takes offers the desktop's chooser.
PageOpeners DesktopOpeners();

class CSLVPropPage : public QWidget {
  Q_OBJECT
 public:
  static const QString kIntroText;
  static const QString kLinkText;
  static const QString kLoadingText;
  static const QString kNothingKeptText;

  // `prompts` null: the page shows real dialogs.
  CSLVPropPage(const QString& path, std::shared_ptr<const VersionService> service,
               client::Prompts* prompts = nullptr, QWidget* parent = nullptr);
  ~CSLVPropPage() override;

  void SetOpeners(PageOpeners openers) { openers_ = std::move(openers); }
  void SetProgramStarter(ProgramStarter starter) { startClient_ = std::move(starter); }

  // Loads the list (again); the rows arrive later.
  void LoadVersionsAsync();
  bool loading() const { return load_ != nullptr; }

  // The commands.
  void OnOpen();
  void OnOpenWith();
  void OnSaveTo();
  void OnRestore();
  void OnRemove();
  void OnLaunchClientLink();

  // Controls, for tests and screenshots.
  client::CSListCtrl* list() const { return list_; }
  VersionListModel* model() const { return model_; }
  const QString& path() const { return path_; }

 signals:
  // The loader's result has been shown (rows or the text in the list).
  void versionsLoaded(uint32_t status);

 private:
  struct LoadState;

  void FillVersionList(const VersionListing& listing);
  std::vector<SharedItem> GetSelectedItems() const;
  void OpenSelectedVersion(bool openWith);
  // Starts a command: the cancel that ends its calls, kept so that the page
  // going away ends them too.
  std::shared_ptr<CallCancel> BeginCommand();
  // Makes a command's progress dialog modal to the Properties window only,
  // its Cancel ending the command's calls.
  void PrepareProgress(client::CProgressDlg& progress, const std::shared_ptr<CallCancel>& cancel);
  // Sends the selection in batches under a progress dialog; shows a
  // failure as a stopped batch of `kind` says it (items done, items chosen,
  // why, code). False when the page has gone meanwhile.
  bool SendSelection(const std::vector<SharedItem>& items, const QString& title,
                     const QString& lineFormat, client::BatchKind kind,
                     const std::function<uint32_t(const CBinItemList&, CallCancel*)>& send);
  QString FolderOfPage() const;
  // The local folder of `folderOnVolume` ("" for the page's own folder),
  // found from where the page's folder lies on its volume.
  QString LocalFolderOf(const std::string& folderOnVolume) const;
  client::Answer Message(const QString& text, client::MessageButtons buttons,
                         client::MessageIcon icon);

  QString path_;
  std::shared_ptr<const VersionService> service_;
  std::unique_ptr<client::Prompts> ownPrompts_;
  client::Prompts* prompts_;
  PageOpeners openers_;
  ProgramStarter startClient_ = StartDetachedProgram;
  VersionQuery query_;
  // What the last load resolved (the server's names for the page's place).
  std::string volume_;
  std::string pathOnVolume_;
  std::shared_ptr<LoadState> load_;  // the load in flight, or null
  std::shared_ptr<CallCancel> command_;  // the calls of the command in flight, or null
  std::vector<std::string> previews_;

  QLabel* link_ = nullptr;
  client::CSListCtrl* list_ = nullptr;
  VersionListModel* model_ = nullptr;
  QToolButton* open_ = nullptr;
  QPushButton* saveTo_ = nullptr;
  QPushButton* restore_ = nullptr;
  QPushButton* remove_ = nullptr;
};

}  // namespace zov::shell

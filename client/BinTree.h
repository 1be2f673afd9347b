// CBinTreeCtrl: the tree in the main window's "Shortcuts" bar. Its top-level
// nodes are the places the user works with: the volumes of this machine's
// bins, the volumes of remembered servers, remembered paths and network
// mounts, and search results. Below each lie the folders in which kept files
// were deleted or changed, fetched one level at a time when a node is first
// expanded. Selecting a node shows its folder (or search) in the
// deleted-file list; selecting nothing empties that list.
//
// At start a worker thread connects the places; it only calls the service
// and hands each finished node to the GUI thread, which inserts it and
// applies the remembered-list rules. A node delivered after the tree is gone
// is dropped. Closing the tree cancels the call in flight and waits for the
// worker, so a server that does not answer never holds the program open.
//
// Node path: the top-level node's place with "/" at its end, then each
// folder and "/". Node query: the top-level node's server, volume and
// criteria, and its root folder followed by each folder and "/"; below a
// search result node the criteria ask for that folder only.
//
// GUI thread, except the worker.
#pragma once

#include <QTreeWidget>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/ClientProfile.h"
#include "client/ClientService.h"
#include "client/KeptFileOperations.h"
#include "client/Prompts.h"

namespace zov::client {

// What a top-level node stands for.
struct CBinTreeItem {
  enum Kind { kLocalVolume = 0, kServerVolume = 1, kPath = 2, kSearchResult = 3 };
  int kind = kLocalVolume;
  std::string server;        // empty: this machine
  std::string rootLocation;  // the place: its path is the start of every node path below
  std::string volume;        // Volume{...} as the service names it
  std::string rootFolder;    // "/" for a volume; the path on the volume for a path node
  std::string criteria;      // of a search result node
  QString label;
};

// The criteria `criteria` with its recursion set to `recurse`: any Recurse
// pair removed, the text closed by "|", then "Recurse:TRUE|" or
// "Recurse:FALSE|".
std::string WithRecursion(const std::string& criteria, bool recurse);

// A network mount as a path node connects it: the share path of a cifs or
// smb3 mount (its source and the part below the mount point), and its label
// "share (//server) (mount point)". False for any other mount.
struct NetworkPlace {
  std::string server;
  std::string sharePath;  // "//server/share/..." ending in "/"
  QString label;
};
// Whether two top-level nodes show one folder: on the same server (host
// names without regard to ASCII case), on this machine the same real folder
// (ComparableFolderPath), on a server the same volume and folder as the
// server answered them.
bool ShowSamePlace(const CBinTreeItem& first, const CBinTreeItem& second);

bool NetworkPlaceOf(const std::string& fileSystemType, const std::string& source,
                    const std::string& mountPoint, NetworkPlace& place);

class CBinTreeCtrl : public QTreeWidget {
  Q_OBJECT
 public:
  // Roles of the data kept on nodes.
  static constexpr int kFetchedRole = Qt::UserRole + 1;

  CBinTreeCtrl(ClientService& service, ClientProfile& profile, Prompts& prompts,
               QWidget* parent = nullptr);
  // Cancels the worker's call in flight and waits for the worker.
  ~CBinTreeCtrl() override;

  // Starts the worker: this machine, the remembered servers and paths, the
  // network mounts (`mountInfo` is the mount table's text; empty reads the
  // system's; ConnectPath uses the same table).
  void StartPopulating(const std::string& mountInfo = std::string());
  // Cancels and waits for the worker (also done by the destructor).
  void StopPopulating();
  bool populating() const { return populating_.load(); }

  // Connect a server's volumes / one path now (the commands); 0 or the code.
  // A path on a network share's mount is connected as the share's folder on
  // its server (never remembered: the mount is found again at every start);
  // a share path's node is labelled with its share.
  uint32_t ConnectServer(const std::string& server, bool showErrors);
  uint32_t ConnectPath(const std::string& path, bool showErrors);
  QTreeWidgetItem* AddSearchNode(const std::string& server, const std::string& volume,
                                 const std::string& folder, const std::string& criteria,
                                 const std::string& nodePath);

  // The item record of a top-level node (null for a folder node).
  const CBinTreeItem* ItemOf(const QTreeWidgetItem* node) const;
  QTreeWidgetItem* FindTopLevelNode(QTreeWidgetItem* node) const;
  // 0..3, or 4 with no selection.
  int GetSelectionKind() const;
  std::string GetNodePath(QTreeWidgetItem* node) const;
  ListPlace GetNodeQuery(QTreeWidgetItem* node) const;

  // Reloads the list and the folders of the selection.
  void Refresh();

  // The operations on the selected node (BinTreeOperations.cpp): each does
  // nothing without a selection, asks before it changes anything, and
  // reports a failed call with its code instead of going on.
  void DisconnectSelected();
  void EmptyBin();
  void DeleteFolder();
  void RestoreFolder();
  void SaveFolder();
  void ShowProperties();
  void ConfigureSettings();
  void Search();
  // Where saved folders are shown afterwards (null: the desktop).
  void SetOpener(DesktopOpener* opener) { opener_ = opener != nullptr ? opener : &desktop_; }
  // The record of a top-level node, to change (null for a folder node).
  CBinTreeItem* MutableItemOf(QTreeWidgetItem* node);
  // "Search Results (<node path>) - <local date and time now>".
  static QString SearchNodeLabel(const std::string& nodePath);

 signals:
  // The selection changed to a node (its place) or to none.
  void placeSelected(const ListPlace& place);
  void noPlaceSelected();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  struct Node;  // one place found by the worker
  void Populate(std::vector<std::string> servers, std::vector<std::string> paths,
                std::string mountInfo);
  // Fetch (any thread) and insert (GUI thread) halves of the connects.
  uint32_t FetchServer(const std::string& server, std::vector<CBinTreeItem>& nodes,
                       CallCancel* cancel);
  uint32_t FetchPath(const std::string& path, const std::string& server,
                     const std::string& shownPath, CBinTreeItem& node, CallCancel* cancel);
  // Inserts the nodes of one place and remembers it. A path whose folder a
  // top-level node shows already (ShowSamePlace) is not added again; that
  // node is selected when `selectShown`.
  void Deliver(std::vector<CBinTreeItem> nodes, const std::string& remember,
               RememberedList list, bool selectShown = false);
  QTreeWidgetItem* FindNodeShowing(const CBinTreeItem& place) const;
  QTreeWidgetItem* InsertTopLevel(CBinTreeItem item);
  void OnExpanded(QTreeWidgetItem* node);
  void OnCurrentChanged(QTreeWidgetItem* current);

  ClientService& service_;
  ClientProfile& profile_;
  Prompts& prompts_;
  CallCancel cancel_;
  std::thread worker_;
  std::atomic<bool> populating_{false};
  std::string mountInfo_;  // the mount table's text given to StartPopulating (GUI thread)
  // The selected folder with its place and summary: the first step of
  // emptying or restoring it. Nothing when no node is selected (the tree
  // takes the focus) or the summary failed (the user saw `failure`).
  struct SelectedFolder {
    QTreeWidgetItem* node = nullptr;
    ListPlace place;
    BinFolderSummary summary;
  };
  std::optional<SelectedFolder> SummarizeSelectedFolder(const QString& failure);
  // Shows `failure` ("%1" the folder, "%2" the code) for a folder
  // operation on `place` that ended with `status`.
  void ShowFolderFailure(const QString& failure, const ListPlace& place, uint32_t status);
  // After a folder's files were emptied or restored: the folder node goes
  // (its parent collapsed and fetched anew when it was the only child) and
  // the tree and list show the place again.
  void RemoveHandledFolder(QTreeWidgetItem* node);
  // After versions below a folder were removed: its parent's folders are
  // fetched anew, so the folder stays (and is selected again) while the
  // service still holds versions below it; the list shows the place again.
  void ShowFolderAgain(QTreeWidgetItem* node);
  DesktopOpener desktop_;
  DesktopOpener* opener_ = &desktop_;
  // The labels of this machine's volumes, by volume name (for path labels).
  std::vector<BinVolume> localVolumes_;
};

}  // namespace zov::client

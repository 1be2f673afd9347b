/*
 * Shows the places the user works with as top-level nodes, each a TopLevelNode carrying its
 * CBinTreeItem record, with plain child nodes for the folders below them. StartPopulating copies
 * the remembered lists on the GUI thread and runs Populate on a worker thread. The worker fetches
 * this machine, then the remembered servers, paths and network mounts, and queues each result to
 * Deliver on the GUI thread. Deliver drops duplicate paths, updates the profile and calls
 * InsertTopLevel, while ConnectServer and ConnectPath run the same fetches directly and then call
 * Deliver. Expanding a node fetches its subfolders once, selecting one emits its query, and
 * Refresh clears the fetched flag so the folders are loaded again.
 */
#include "client/BinTree.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QLocale>
#include <QMetaObject>

#include "Common/PathParts.h"
#include "client/ClientDates.h"
#include "client/ClientProfile.h"
#include "client/FileImageList.h"
#include "client/MessageTexts.h"
#include "client/ProgressDialog.h"
#include "client/QtText.h"
#include "client/WaitCursor.h"
#include "platform/FileTime.h"
#include "platform/MountInfo.h"
#include "platform/Text.h"

namespace zov::client {
namespace {

// A top-level node: the tree owns its record with it.
constexpr int kTopLevelType = QTreeWidgetItem::UserType + 1;

// Its own item type lets ItemOf tell top-level nodes apart from folder nodes, which have the
// default type, before it casts.
class TopLevelNode : public QTreeWidgetItem {
 public:
  explicit TopLevelNode(CBinTreeItem record) : QTreeWidgetItem(kTopLevelType), item(std::move(record)) {}
  CBinTreeItem item;
};

// Local and server volumes get drive and server icons, and path nodes get a remote-folder or drive
// icon depending on whether they have a server. Any other kind, which here is a search result,
// gets the search icon.
QIcon IconOf(int kind, bool network) {
  switch (kind) {
    case CBinTreeItem::kLocalVolume: return ThemeIcon(QStringLiteral("drive-harddisk"), QIcon());
    case CBinTreeItem::kServerVolume: return ThemeIcon(QStringLiteral("network-server"), QIcon());
    case CBinTreeItem::kPath:
      return network ? ThemeIcon(QStringLiteral("folder-remote"), QIcon())
                     : ThemeIcon(QStringLiteral("drive-harddisk"), QIcon());
    default: return ThemeIcon(QStringLiteral("system-search"), QIcon());
  }
}

// Adds one '/' only when it is missing: "" becomes "/", "/a" becomes "/a/", and "/a/" stays as it
// is.
std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path.push_back('/');
  return path;
}

}  // namespace

// Splits the text on '|' and keeps every non-empty piece that does not begin with "Recurse:". For
// example "Name:*.txt|Recurse:TRUE|" with recurse false gives "Name:*.txt|Recurse:FALSE|", and
// empty criteria give just "Recurse:FALSE|".
std::string WithRecursion(const std::string& criteria, bool recurse) {
  std::string text;
  size_t start = 0;
  while (start < criteria.size()) {
    size_t end = criteria.find('|', start);
    if (end == std::string::npos) end = criteria.size();
    const std::string pair = criteria.substr(start, end - start);
    // rfind with position 0 can only match at the start, so it works as a prefix test. Empty
    // pieces from "||" or a trailing '|' are dropped.
    if (!pair.empty() && pair.rfind("Recurse:", 0) != 0) text += pair + "|";
    start = end + 1;
  }
  return text + (recurse ? "Recurse:TRUE|" : "Recurse:FALSE|");
}

// Builds a one-entry mount table from the given mount and lets CPathParts resolve the mount point
// against it. The place is kept only when that resolution succeeds and yields a server. A mount of
// share "docs" on server "nas" at "/mnt/docs" would be labelled "docs (//nas) (/mnt/docs)".
bool NetworkPlaceOf(const std::string& fileSystemType, const std::string& source,
                    const std::string& mountPoint, NetworkPlace& place) {
  platform::MountEntry mount;
  mount.mountId = 1;
  mount.root = "/";
  mount.mountPoint = mountPoint;
  mount.fileSystemType = fileSystemType;
  mount.source = source;
  CPathParts parts(mountPoint);
  if (!parts.ResolveMappedDrive({mount}) || parts.Server.empty()) return false;
  place.server = parts.Server;
  place.sharePath = WithSlash(parts.GetFullPath());
  place.label = QStringLiteral("%1 (//%2) (%3)")
                    .arg(ToQString(parts.Share), ToQString(parts.Server), ToQString(mountPoint));
  return true;
}

// Sorting stays off, so top-level nodes appear in the order Deliver inserts them. A change of
// current item is turned into the placeSelected or noPlaceSelected signals.
CBinTreeCtrl::CBinTreeCtrl(ClientService& service, ClientProfile& profile, Prompts& prompts,
                           QWidget* parent)
    : QTreeWidget(parent), service_(service), profile_(profile), prompts_(prompts) {
  setHeaderHidden(true);
  setRootIsDecorated(true);
  setSortingEnabled(false);  // top-level nodes keep their order; folders are placed sorted
  connect(this, &QTreeWidget::itemExpanded, this, &CBinTreeCtrl::OnExpanded);
  connect(this, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current, QTreeWidgetItem*) { OnCurrentChanged(current); });
}

// The worker's lambda holds this pointer and uses service_ and cancel_, so it must be joined
// before any member is destroyed.
CBinTreeCtrl::~CBinTreeCtrl() {
  StopPopulating();
  // Deleting the nodes below changes the current item: nobody hears it.
  QObject::disconnect(this, nullptr, nullptr, nullptr);
}

// A thread that was started stays joinable until StopPopulating joins it, so later calls do
// nothing until then.
void CBinTreeCtrl::StartPopulating(const std::string& mountInfo) {
  if (worker_.joinable()) return;
  // The remembered lists are read here, on the GUI thread that owns the
  // profile; the worker gets copies.
  std::vector<std::string> servers, paths;
  // Paths stored twice for one folder (older versions compared them as
  // written) are merged before the tree shows them.
  (void)profile_.MergeRememberedPaths();
  for (const QString& entry : profile_.entries(RememberedList::kServers)) {
    if (!entry.isEmpty()) servers.push_back(FromQString(entry));
  }
  for (const QString& entry : profile_.entries(RememberedList::kPaths)) {
    if (!entry.isEmpty()) paths.push_back(FromQString(entry));
  }
  // Kept so that ConnectPath resolves mounts against the same table as the worker.
  mountInfo_ = mountInfo;
  std::string mounts = mountInfo;
  // Set before the thread starts so populating() is true at once. The worker clears it after
  // Populate returns, including the early returns on cancellation.
  populating_ = true;
  worker_ = std::thread([this, servers = std::move(servers), paths = std::move(paths),
                         mounts = std::move(mounts)]() mutable {
    Populate(std::move(servers), std::move(paths), std::move(mounts));
    populating_ = false;
  });
}

void CBinTreeCtrl::StopPopulating() {
  cancel_.Cancel();
  if (worker_.joinable()) worker_.join();
}

// A fetch that fails is skipped without a message. Cancellation is checked before each remembered
// server, path and mount, so StopPopulating waits for at most the one call in flight.
void CBinTreeCtrl::Populate(std::vector<std::string> servers, std::vector<std::string> paths,
                            std::string mountInfo) {
  // Each finished place goes to the GUI thread in one queued call; the tree
  // is its context object, so a delivery after the tree is gone is dropped.
  auto deliver = [this](std::vector<CBinTreeItem> nodes, std::string remember,
                        RememberedList list) {
    QMetaObject::invokeMethod(
        this,
        [this, nodes = std::move(nodes), remember = std::move(remember), list]() mutable {
          Deliver(std::move(nodes), remember, list);
        },
        Qt::QueuedConnection);
  };
  std::vector<CBinTreeItem> nodes;
  // The empty server is this machine. Its remember text is empty, so Deliver adds nothing to the
  // remembered list for it.
  if (FetchServer("", nodes, &cancel_) == 0) deliver(std::move(nodes), "", RememberedList::kServers);
  for (const std::string& server : servers) {
    if (cancel_.cancelled()) return;
    // The vector was moved into the previous delivery. Clearing it makes sure this server's
    // volumes start from an empty list.
    nodes.clear();
    if (FetchServer(server, nodes, &cancel_) == 0) {
      deliver(std::move(nodes), server, RememberedList::kServers);
    }
  }
  for (const std::string& path : paths) {
    if (cancel_.cancelled()) return;
    CBinTreeItem node;
    // The server part parsed from the path picks which service resolves it.
    const CPathParts parts(path);
    if (FetchPath(path, parts.Server, path, node, &cancel_) == 0) {
      deliver({std::move(node)}, path, RememberedList::kPaths);
    }
  }
  // Network mounts are found again at every start and never remembered.
  std::vector<platform::MountEntry> mounts;
  // An empty text means the system's table is read. If that read fails, no mounts are connected.
  if (mountInfo.empty()) {
    if (Result<std::vector<platform::MountEntry>> read = platform::ReadMountInfo(); read.ok()) {
      mounts = std::move(read).value();
    }
  } else {
    mounts = platform::ParseMountInfo(mountInfo);
  }
  for (const platform::MountEntry& mount : mounts) {
    if (cancel_.cancelled()) return;
    NetworkPlace place;
    if (!NetworkPlaceOf(mount.fileSystemType, mount.source, mount.mountPoint, place)) continue;
    CBinTreeItem node;
    if (FetchPath(place.sharePath, place.server, place.sharePath, node, &cancel_) == 0) {
      // The mount's label replaces FetchPath's "(path)" label. Because this label does not start
      // with '(', Deliver never adds a volume label to it.
      node.label = place.label;
      deliver({std::move(node)}, "", RememberedList::kPaths);
    }
  }
}

// Makes one volume node per bin volume the server reports. With server "nas", a root path "/data"
// gives rootLocation "//nas/data/". With no root path and volume name g it gives "//nas/g/". With
// the local server "", "/data" gives "/data/".
uint32_t CBinTreeCtrl::FetchServer(const std::string& server, std::vector<CBinTreeItem>& nodes,
                                   CallCancel* cancel) {
  std::vector<BinVolume> volumes;
  const uint32_t status = service_.GetBins(server, volumes, cancel);
  // On failure `nodes` is left untouched and the service's code is returned.
  if (status != 0) return status;
  for (const BinVolume& volume : volumes) {
    CBinTreeItem node;
    node.kind = server.empty() ? CBinTreeItem::kLocalVolume : CBinTreeItem::kServerVolume;
    node.server = server;
    // The covered root's path, or the volume's name when the root is unknown;
    // on a server both follow "//server".
    const std::string root =
        volume.rootPath.empty() ? "/" + volume.guidName + "/" : WithSlash(volume.rootPath);
    node.rootLocation = server.empty() ? root : "//" + server + root;
    node.volume = volume.guidName;
    node.rootFolder = "/";
    node.label = ToQString(volume.displayName);
    nodes.push_back(std::move(node));
  }
  // The list is written through a queued call because this can run on the worker. It is posted
  // before the local delivery and before any path delivery, so it is already set when Deliver
  // labels local paths.
  if (server.empty()) {
    // Kept for the labels of local path nodes (read on the GUI thread).
    std::vector<BinVolume> copy = volumes;
    QMetaObject::invokeMethod(
        this, [this, copy = std::move(copy)]() mutable { localVolumes_ = std::move(copy); },
        Qt::QueuedConnection);
  }
  return 0;
}

// The service resolves the path into a volume and a folder on that volume. For example, path
// "/srv/a" gives rootLocation "/srv/a/", the resolved folder with a slash at its end, and label
// "(/srv/a)".
uint32_t CBinTreeCtrl::FetchPath(const std::string& path, const std::string& server,
                                 const std::string& shownPath, CBinTreeItem& node,
                                 CallCancel* cancel) {
  std::string volume, folder;
  const uint32_t status = service_.ResolvePath(server, path, volume, folder, cancel);
  if (status != 0) return status;
  node.kind = CBinTreeItem::kPath;
  node.server = server;
  node.rootLocation = WithSlash(path);
  node.volume = volume;
  node.rootFolder = WithSlash(folder);
  node.label = QStringLiteral("(%1)").arg(ToQString(shownPath));
  return 0;
}

// Server names are compared without regard to ASCII case. Local nodes compare their real folders,
// while server nodes compare the volume and folder that the server returned.
bool ShowSamePlace(const CBinTreeItem& first, const CBinTreeItem& second) {
  if (!platform::EqualIgnoringAsciiCase(first.server, second.server)) return false;
  if (first.server.empty()) {
    return ComparableFolderPath(first.rootLocation) == ComparableFolderPath(second.rootLocation);
  }
  // A server's folders cannot be resolved here: its own answer names them.
  return first.volume == second.volume && WithSlash(first.rootFolder) == WithSlash(second.rootFolder);
}

// Returns the first matching node in tree order. Search result nodes never match, so a path is
// still added next to a search of the same folder.
QTreeWidgetItem* CBinTreeCtrl::FindNodeShowing(const CBinTreeItem& place) const {
  for (int i = 0; i < topLevelItemCount(); ++i) {
    const CBinTreeItem* shown = ItemOf(topLevelItem(i));
    if (shown != nullptr && shown->kind != CBinTreeItem::kSearchResult &&
        ShowSamePlace(*shown, place)) {
      return topLevelItem(i);
    }
  }
  return nullptr;
}

// Only a single-node path delivery is checked for an existing node; server deliveries are inserted
// whole.
void CBinTreeCtrl::Deliver(std::vector<CBinTreeItem> nodes, const std::string& remember,
                           RememberedList list, bool selectShown) {
  if (list == RememberedList::kPaths && nodes.size() == 1) {
    if (QTreeWidgetItem* shown = FindNodeShowing(nodes.front())) {
      // A folder the tree shows already is not added again. A remembered
      // path that is a volume's root goes from the list: the volume's node
      // shows it at every start.
      if (!remember.empty() && ItemOf(shown)->kind != CBinTreeItem::kPath) {
        (void)profile_.remove(list, ToQString(remember));
      }
      if (selectShown) setCurrentItem(shown);
      return;
    }
  }
  if (!remember.empty()) profile_.add(list, ToQString(remember));
  for (CBinTreeItem& node : nodes) {
    // A local path is labelled with its volume's label.
    if (node.kind == CBinTreeItem::kPath && node.server.empty() && node.label.startsWith('(')) {
      for (const BinVolume& volume : localVolumes_) {
        if (volume.guidName == node.volume && !volume.label.empty()) {
          node.label = ToQString(volume.label) + QLatin1Char(' ') + node.label;
        }
      }
    }
    InsertTopLevel(std::move(node));
  }
}

// The kind and network flag are read before the record is moved into the node. ShowIndicator shows
// an expand arrow before any folders are fetched, so the first expansion can trigger OnExpanded.
// The node is appended last.
QTreeWidgetItem* CBinTreeCtrl::InsertTopLevel(CBinTreeItem item) {
  const bool network = !item.server.empty();
  const int kind = item.kind;
  auto* node = new TopLevelNode(std::move(item));
  node->setText(0, node->item.label);
  node->setIcon(0, IconOf(kind, network));
  QFont bold = font();
  bold.setBold(true);
  node->setFont(0, bold);
  node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  addTopLevelItem(node);
  return node;
}

// Runs the fetch through RunInBackground without a cancel object. Only on success does Deliver
// insert the volumes and remember the server.
uint32_t CBinTreeCtrl::ConnectServer(const std::string& server, bool showErrors) {
  std::vector<CBinTreeItem> nodes;
  const uint32_t status = RunInBackground([&] { return FetchServer(server, nodes, nullptr); });
  if (status != 0) {
    if (showErrors) {
      prompts_.ShowMessage(this,
                           QStringLiteral("An error occurred when attempting to connect to the "
                                          "Salvora on Server '%1'.\n\nError code: %2")
                               .arg(ToQString(server), HexCode(status)),
                           MessageButtons::kOk, MessageIcon::kError);
    }
    return status;
  }
  Deliver(std::move(nodes), server, RememberedList::kServers);
  return 0;
}

// An absolute path with no server is looked up in the mount table, first the one given at start
// and otherwise the system's. If it lies on a network share's mount, the share's server is asked
// for the share's form of the path.
uint32_t CBinTreeCtrl::ConnectPath(const std::string& path, bool showErrors) {
  CBinTreeItem node;
  CPathParts parts(path);
  bool onMount = false;
  if (parts.Server.empty() && !path.empty() && path.front() == '/') {
    std::vector<platform::MountEntry> mounts;
    if (!mountInfo_.empty()) {
      mounts = platform::ParseMountInfo(mountInfo_);
    } else if (Result<std::vector<platform::MountEntry>> read = platform::ReadMountInfo(); read.ok()) {
      mounts = std::move(read).value();
    }
    onMount = parts.ResolveMappedDrive(mounts) && !parts.Server.empty();
  }
  // The server's own form of a path on its share's mount.
  const std::string asked = onMount ? WithSlash(parts.GetFullPath()) : path;
  const uint32_t status =
      RunInBackground([&] { return FetchPath(asked, parts.Server, asked, node, nullptr); });
  if (status != 0) {
    if (showErrors) {
      prompts_.ShowMessage(this,
                           QStringLiteral("An error occurred when attempting to connect to "
                                          "'%1'.\n\nError code: %2")
                               .arg(ToQString(path), HexCode(status)),
                           MessageButtons::kOk, MessageIcon::kError);
    }
    return status;
  }
  if (!parts.Share.empty()) {
    node.label = QStringLiteral("%1 (%2)").arg(ToQString(parts.Share), ToQString(asked));
  }
  std::vector<CBinTreeItem> nodes;
  nodes.push_back(std::move(node));
  // Paths on a mount pass an empty remember text, so they never enter the list. When the folder is
  // already shown, selectShown makes a reconnect select the existing node.
  Deliver(std::move(nodes), onMount ? std::string() : path, RememberedList::kPaths,
          /*selectShown=*/true);
  return 0;
}

// The node path becomes rootLocation, so the paths of folders below the search start with the
// searched place. The label carries the current local time.
QTreeWidgetItem* CBinTreeCtrl::AddSearchNode(const std::string& server, const std::string& volume,
                                             const std::string& folder,
                                             const std::string& criteria,
                                             const std::string& nodePath) {
  CBinTreeItem item;
  item.kind = CBinTreeItem::kSearchResult;
  item.server = server;
  item.rootLocation = nodePath;
  item.volume = volume;
  item.rootFolder = folder;
  item.criteria = criteria;
  item.label = SearchNodeLabel(nodePath);
  return InsertTopLevel(std::move(item));
}

QString CBinTreeCtrl::SearchNodeLabel(const std::string& nodePath) {
  return QStringLiteral("Search Results (%1) - %2")
      .arg(ToQString(nodePath), FormatLocalDateTime(platform::CurrentFileTime()));
}

// The type check is what makes the static_cast valid. Folder nodes and null give null.
const CBinTreeItem* CBinTreeCtrl::ItemOf(const QTreeWidgetItem* node) const {
  if (node == nullptr || node->type() != kTopLevelType) return nullptr;
  return &static_cast<const TopLevelNode*>(node)->item;
}

CBinTreeItem* CBinTreeCtrl::MutableItemOf(QTreeWidgetItem* node) {
  if (node == nullptr || node->type() != kTopLevelType) return nullptr;
  return &static_cast<TopLevelNode*>(node)->item;
}

// Walks up the parents to the first top-level node. It gives null for null or for a node with no
// top-level ancestor.
QTreeWidgetItem* CBinTreeCtrl::FindTopLevelNode(QTreeWidgetItem* node) const {
  while (node != nullptr && ItemOf(node) == nullptr) node = node->parent();
  return node;
}

// 4 stands for no selection, and also for a current node with no top-level ancestor.
int CBinTreeCtrl::GetSelectionKind() const {
  const CBinTreeItem* item = ItemOf(FindTopLevelNode(currentItem()));
  return item == nullptr ? 4 : item->kind;
}

// Folder texts are collected up to the top-level node and joined with '/'. For example, folder b
// under folder a of a node at "//nas/data" gives "//nas/data/a/b/". A node with no top-level
// ancestor gives "".
std::string CBinTreeCtrl::GetNodePath(QTreeWidgetItem* node) const {
  std::string below;
  for (; node != nullptr; node = node->parent()) {
    if (const CBinTreeItem* item = ItemOf(node)) return WithSlash(item->rootLocation) + below;
    below = FromQString(node->text(0)) + "/" + below;
  }
  return std::string();
}

// The folders between the node and its top-level node are added after the root folder. For
// example, rootFolder "/u" with folder "x" gives "/u/x/". With no top-level node an empty place is
// returned. The search node itself keeps its criteria.
ListPlace CBinTreeCtrl::GetNodeQuery(QTreeWidgetItem* node) const {
  ListPlace place;
  std::string below;
  QTreeWidgetItem* top = node;
  for (; top != nullptr && ItemOf(top) == nullptr; top = top->parent()) {
    below = FromQString(top->text(0)) + "/" + below;
  }
  const CBinTreeItem* item = ItemOf(top);
  if (item == nullptr) return place;
  place.displayPath = ToQString(GetNodePath(node));
  place.server = item->server;
  place.volume = item->volume;
  place.folder = WithSlash(item->rootFolder) + below;
  place.search = item->criteria;
  // A folder inside a search lists that folder only.
  if (item->kind == CBinTreeItem::kSearchResult && top != node) {
    place.search = WithRecursion(item->criteria, false);
  }
  return place;
}

// The query is built before the fetch because the node may be gone afterwards. Old children are
// removed first, so a failed fetch leaves the node empty.
void CBinTreeCtrl::OnExpanded(QTreeWidgetItem* node) {
  if (node == nullptr || node->data(0, kFetchedRole).toBool()) return;
  const ListPlace query = GetNodeQuery(node);
  qDeleteAll(node->takeChildren());
  WaitCursor wait;
  CProgressDlg progress(this);
  progress.SetFlags(progress_flags::kNoTime | progress_flags::kNoMinimize |
                    progress_flags::kMarqueeProgress);
  progress.ResetTimer();
  progress.SetLine(1, QStringLiteral("The operation is in progress, please wait..."));
  progress.SetLine(2, QStringLiteral("Gathering subfolders..."));
  std::vector<std::string> names;
  const uint32_t status = RunWithProgress(progress, [&] {
    return service_.GetSubDirs(query.server, query.volume, query.folder, query.search, names);
  });
  progress.Stop();
  // The node may have gone while the fetch ran (a refresh or a disconnect).
  bool present = false;
  // The pointer is only compared, never dereferenced, until it is found in the tree.
  for (QTreeWidgetItemIterator it(this); *it != nullptr && !present; ++it) present = *it == node;
  if (!present) return;
  const bool inSearch = !query.search.empty();
  const QIcon icon = inSearch ? ThemeIcon(QStringLiteral("folder-saved-search"), QIcon())
                              : ThemeIcon(QStringLiteral("folder"), QIcon());
  if (status == 0) {
    for (const std::string& name : names) {
      // Empty names would give unnamed nodes with broken paths, so they are skipped.
      if (name.empty()) continue;
      auto* folder = new QTreeWidgetItem(QStringList{ToQString(name)});
      folder->setIcon(0, icon);
      folder->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
      // Folders are placed in case-blind order among their siblings.
      int at = 0;
      // This is a linear scan that places a name after every sibling equal or less in case-blind
      // order. For example, inserting "b" among "a" and "C" puts it at index 1.
      while (at < node->childCount() &&
             node->child(at)->text(0).compare(folder->text(0), Qt::CaseInsensitive) <= 0) {
        ++at;
      }
      node->insertChild(at, folder);
    }
  }
  // A node without folders is asked again at its next expansion.
  node->setData(0, kFetchedRole, node->childCount() > 0);
  if (node->childCount() == 0) node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

void CBinTreeCtrl::OnCurrentChanged(QTreeWidgetItem* current) {
  // No current item, or one outside any top-level node, empties the deleted-file list.
  if (current == nullptr || FindTopLevelNode(current) == nullptr) {
    emit noPlaceSelected();
    return;
  }
  emit placeSelected(GetNodeQuery(current));
}

void CBinTreeCtrl::Refresh() {
  QTreeWidgetItem* node = currentItem();
  if (node == nullptr) return;
  // The list is reloaded before the folders.
  emit placeSelected(GetNodeQuery(node));
  const bool expanded = node->isExpanded();
  // Updates stay off while the node is collapsed, emptied and expanded again to avoid a flicker.
  // The re-expansion fires itemExpanded, and with the fetched flag cleared OnExpanded loads the
  // folders anew.
  setUpdatesEnabled(false);
  node->setExpanded(false);
  qDeleteAll(node->takeChildren());
  node->setData(0, kFetchedRole, false);
  node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  if (expanded) node->setExpanded(true);
  setUpdatesEnabled(true);
}

void CBinTreeCtrl::keyPressEvent(QKeyEvent* event) {
  // Only the plain keys are handled: F5 refreshes and Delete runs DeleteFolder. Every other key,
  // including these keys with modifiers, goes to QTreeWidget.
  if (event->key() == Qt::Key_F5 && event->modifiers() == Qt::NoModifier) {
    Refresh();
    return;
  }
  if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
    DeleteFolder();
    return;
  }
  QTreeWidget::keyPressEvent(event);
}

}  // namespace zov::client

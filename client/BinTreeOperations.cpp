// The operations the user runs on the bin tree's selected node: disconnect a
// place, empty a volume's bin or a folder, restore or save a folder, show a
// folder's properties, edit a volume's settings, search.
//
// A folder's summary is asked for before anything is emptied or restored;
// when it cannot be had, the operation stops with the failure's code: a
// confirmation that said "0 files" and then acted on everything would be a
// lie. What is emptied or restored below a search is what the search finds
// (the criteria travel with the request), and a saved folder's confirmation
// counts exactly the list that is then saved.
#include <QMessageBox>
#include <QTreeWidgetItemIterator>

#include "client/BinTree.h"
#include "client/ConfigSheet.h"
#include "client/FolderProperties.h"
#include "client/MessageTexts.h"
#include "client/QtText.h"
#include "client/SearchSheet.h"
#include "client/WaitCursor.h"

namespace zov::client {
void CBinTreeCtrl::DisconnectSelected() {
  QTreeWidgetItem* node = currentItem();
  if (node == nullptr) {
    setFocus();
    return;
  }
  if (prompts_.ShowMessage(this,
                           QStringLiteral("Are you sure you want to disconnect from the selected "
                                          "Salvora?"),
                           MessageButtons::kYesNo, MessageIcon::kQuestion) != Answer::kYes) {
    setFocus();
    return;
  }
  QTreeWidgetItem* top = FindTopLevelNode(node);
  const CBinTreeItem* item = ItemOf(top);
  if (item == nullptr) return;
  switch (item->kind) {
    case CBinTreeItem::kLocalVolume:
      prompts_.ShowMessage(this, QStringLiteral("You cannot disconnect from the local Salvora."),
                           MessageButtons::kOk, MessageIcon::kError);
      return;
    case CBinTreeItem::kServerVolume:
      profile_.remove(RememberedList::kServers, ToQString(item->server));
      break;
    case CBinTreeItem::kPath: {
      // Remembered as given: with or without its closing "/".
      QString path = ToQString(item->rootLocation);
      if (!profile_.remove(RememberedList::kPaths, path) && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
        profile_.remove(RememberedList::kPaths, path);
      }
      break;
    }
    default:
      break;  // nothing is remembered for a search result
  }
  delete top;
  setFocus();
}

void CBinTreeCtrl::EmptyBin() {
  QTreeWidgetItem* node = currentItem();
  if (node == nullptr) return;
  const ListPlace place = GetNodeQuery(node);
  QTreeWidgetItem* top = FindTopLevelNode(node);
  BinFolderSummary summary;
  uint32_t status = 0;
  {
    WaitCursor wait;
    status = service_.GetBinListProperties(place.server, place.volume, "/", place.search, summary);
  }
  const QString failure =
      QStringLiteral("An error occurred when attempting to empty the selected Salvora.\n\nError "
                     "code: %1");
  if (status != 0) {
    prompts_.ShowMessage(this, failure.arg(HexCode(status)), MessageButtons::kOk,
                         MessageIcon::kError);
    return;
  }
  const QString question =
      QStringLiteral("Are you sure you want to permanently empty the Salvora on the selected "
                     "volume?\n\nThis volume contains %1 in %2 totaling %3%4.\n"
                     "This action cannot be undone.\n\nVolume of path: %5")
          .arg(CountedText(summary.FileCount, "file", "files"),
               CountedText(summary.FolderCount, "folder", "folders"),
               SizeText(summary.TotalFileSize), SearchSuffix(place.search),
               ToQString(GetNodePath(top)));
  if (prompts_.ShowMessage(this, question, MessageButtons::kYesNo, MessageIcon::kQuestion) !=
      Answer::kYes) {
    setFocus();
    return;
  }
  {
    WaitCursor wait;
    status = service_.EmptyBinFolder(place.server, place.volume, "/", place.search);
  }
  if (status != 0) {
    prompts_.ShowMessage(this, failure.arg(HexCode(status)), MessageButtons::kOk,
                         MessageIcon::kError);
    return;
  }
  top->setExpanded(false);
  qDeleteAll(top->takeChildren());
  top->setData(0, kFetchedRole, false);
  top->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  setCurrentItem(top);
  Refresh();
}

void CBinTreeCtrl::RemoveHandledFolder(QTreeWidgetItem* node) {
  if (QTreeWidgetItem* parent = node->parent()) {
    if (parent->childCount() == 1) {
      // Its only folder went: the parent is fetched anew when expanded.
      parent->setExpanded(false);
      parent->setData(0, kFetchedRole, false);
    }
    setCurrentItem(parent);
    delete node;
    if (parent->childCount() == 0) parent->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  }
  Refresh();
}

std::optional<CBinTreeCtrl::SelectedFolder> CBinTreeCtrl::SummarizeSelectedFolder(
    const QString& failure) {
  QTreeWidgetItem* node = currentItem();
  if (node == nullptr) {
    setFocus();
    return std::nullopt;
  }
  SelectedFolder folder{node, GetNodeQuery(node), {}};
  uint32_t status = 0;
  {
    WaitCursor wait;
    status = service_.GetBinListProperties(folder.place.server, folder.place.volume,
                                           folder.place.folder, folder.place.search,
                                           folder.summary);
  }
  if (status != 0) {
    // A summary that failed is that failure, not a folder without files.
    ShowFolderFailure(failure, folder.place, status);
    return std::nullopt;
  }
  return folder;
}

void CBinTreeCtrl::ShowFolderFailure(const QString& failure, const ListPlace& place,
                                     uint32_t status) {
  prompts_.ShowMessage(this, failure.arg(ToQString(place.folder), HexCode(status)),
                       MessageButtons::kOk, MessageIcon::kError);
}

void CBinTreeCtrl::DeleteFolder() {
  const QString failure =
      QStringLiteral("An error occurred when attempting to delete folder '%1' from the "
                     "Salvora.\n\nError code: %2");
  const std::optional<SelectedFolder> selected = SummarizeSelectedFolder(failure);
  if (!selected) return;
  const ListPlace& place = selected->place;
  const BinFolderSummary& summary = selected->summary;
  const QString question =
      QStringLiteral("Are you sure you want to permanently remove all deleted and modified files "
                     "in this folder (%1 in %2 totaling %3%4) from the "
                     "Salvora?\n\nThis action cannot be undone.\n\nOriginal folder: %5")
          .arg(CountedText(summary.FileCount, "file", "files"),
               CountedText(summary.FolderCount, "folder", "folders"),
               SizeText(summary.TotalFileSize), SearchSuffix(place.search), place.displayPath);
  if (prompts_.ShowMessage(this, question, MessageButtons::kYesNo, MessageIcon::kQuestion) !=
      Answer::kYes) {
    setFocus();
    return;
  }
  // The folder's versions are listed and removed as the lists remove
  // chosen ones, not queued as a task for the service: a task answers
  // before it runs, so versions it leaves (another user's, which this user
  // may read but not remove) would go unmentioned. The list holds what the
  // summary counted: the folder's whole tree, or below a search what the
  // search finds.
  ListPlace listed = place;
  listed.search = place.search.empty() ? WithRecursion(place.search, true) : place.search;
  std::vector<SharedItem> items;
  uint32_t status = 0;
  {
    WaitCursor wait;
    status = RunInBackground([&] {
      return service_.GetBinItems(listed.server, listed.volume, listed.folder, listed.search,
                                  items);
    });
  }
  if (status != 0) {
    ShowFolderFailure(failure, place, status);
    return;
  }
  KeptFileOperations operations(service_, prompts_, *opener_, this);
  operations.RemoveConfirmed(listed, items);
  ShowFolderAgain(selected->node);
}

void CBinTreeCtrl::ShowFolderAgain(QTreeWidgetItem* node) {
  // The node may have gone while its versions were removed (a refresh).
  bool present = false;
  for (QTreeWidgetItemIterator it(this); *it != nullptr && !present; ++it) present = *it == node;
  if (!present) {
    Refresh();
    return;
  }
  QTreeWidgetItem* parent = node->parent();
  if (parent == nullptr) {
    setCurrentItem(node);
    Refresh();
    return;
  }
  // The parent's folders are fetched anew: the folder stays while the
  // service still holds versions below it. The parent is selected first,
  // so that its list shows when the folder went.
  const QString name = node->text(0);
  setCurrentItem(parent);
  parent->setExpanded(false);
  qDeleteAll(parent->takeChildren());
  parent->setData(0, kFetchedRole, false);
  parent->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  parent->setExpanded(true);
  for (int i = 0; i < parent->childCount(); ++i) {
    if (parent->child(i)->text(0) == name) {
      setCurrentItem(parent->child(i));
      return;
    }
  }
}

void CBinTreeCtrl::RestoreFolder() {
  const QString failure =
      QStringLiteral("An error occurred when attempting to restore folder '%1' from the "
                     "Salvora.\n\nError code: %2");
  const std::optional<SelectedFolder> selected = SummarizeSelectedFolder(failure);
  if (!selected) {
    setFocus();
    return;
  }
  const ListPlace& place = selected->place;
  const BinFolderSummary& summary = selected->summary;
  if (summary.FileCount == 0) {
    prompts_.ShowMessage(this, QStringLiteral("There are no files to restore..."),
                         MessageButtons::kOk, MessageIcon::kError);
    setFocus();
    return;
  }
  RestoreLocationRequest request;
  request.message =
      QStringLiteral("Are you sure you would like to restore %1 in %2 totaling "
                     "%3%4?\n\nIf multiple versions of the same file are restored, they will be "
                     "renamed and not overwritten. This operation cannot be undone.")
          .arg(CountedText(summary.FileCount, "file", "files"),
               CountedText(summary.FolderCount, "folder", "folders"),
               SizeText(summary.TotalFileSize), SearchSuffix(place.search));
  request.sourcePath = place.displayPath;
  request.alternatePath = ToQString(place.folder);
  const RestoreLocationAnswer answer = prompts_.AskRestoreLocation(this, request);
  if (answer.answer != Answer::kYes) {
    setFocus();
    return;
  }
  uint32_t status = 0;
  {
    WaitCursor wait;
    status = service_.RestoreFolder(place.server, place.volume, place.folder, place.search,
                                    FromQString(answer.alternatePath));
  }
  if (status != 0) {
    ShowFolderFailure(failure, place, status);
    setFocus();
    return;
  }
  RemoveHandledFolder(selected->node);
  setFocus();
}

void CBinTreeCtrl::SaveFolder() {
  QTreeWidgetItem* node = currentItem();
  if (node == nullptr) return;
  ListPlace place = GetNodeQuery(node);
  // The whole folder tree below the node, or what its search finds there.
  const std::string criteria = WithRecursion(place.search, true);
  const QString server = place.server.empty() ? QStringLiteral("localhost") : ToQString(place.server);
  std::vector<SharedItem> items;
  uint32_t status = 0;
  {
    WaitCursor wait;
    status = RunInBackground([&] {
      return service_.GetBinItems(place.server, place.volume, place.folder, criteria, items);
    });
  }
  if (status != 0) {
    prompts_.ShowMessage(this,
                         QStringLiteral("An error occurred gathering a list of files from the "
                                        "Salvora on server: %1\nError code = %2")
                             .arg(server)
                             .arg(status),
                         MessageButtons::kOk, MessageIcon::kError);
    return;
  }
  if (items.empty()) {
    prompts_.ShowMessage(this, QStringLiteral("There are no files to save..."),
                         MessageButtons::kOk, MessageIcon::kInformation);
    return;
  }
  // The confirmation, the free-space check and the report count exactly
  // the files of this list.
  KeptFileOperations operations(service_, prompts_, *opener_, this);
  operations.Save(place, items);
}

void CBinTreeCtrl::ShowProperties() {
  QTreeWidgetItem* node = currentItem();
  if (node == nullptr) return;
  const ListPlace place = GetNodeQuery(node);
  const CBinTreeItem* item = ItemOf(FindTopLevelNode(node));
  if (item == nullptr) return;
  FolderTarget target;
  target.server = place.server;
  target.volume = place.volume;
  target.folder = place.folder;
  target.criteria = item->criteria;
  target.location = place.displayPath;
  ClientService& service = service_;
  CSLVPropertySheet sheet(
      prompts_,
      [&service](const FolderTarget& at, BinFolderSummary& summary) {
        return service.GetBinListProperties(at.server, at.volume, at.folder, at.criteria, summary);
      },
      this);
  sheet.SetTarget(target);
  sheet.exec();
}

void CBinTreeCtrl::ConfigureSettings() {
  const CBinTreeItem* item = ItemOf(FindTopLevelNode(currentItem()));
  const std::string server = item != nullptr ? item->server : std::string();
  const std::string volume = item != nullptr ? item->volume : std::string();
  const QString label = item != nullptr ? item->label : QString();
  ClientService& service = service_;
  SettingsCalls calls{
      [&service](const std::string& host, const std::string& at, CSettingsXML& settings) {
        return service.GetSettings(host, at, settings);
      },
      [&service](const std::string& host, const std::string& at, const CSettingsXML& settings) {
        return service.SetSettings(host, at, settings);
      }};
  CSLVConfigSheet sheet(prompts_, calls, this);
  sheet.AddPages();
  sheet.SetVolume(server, volume, label);
  sheet.exec();
  setFocus();
}

void CBinTreeCtrl::Search() {
  QTreeWidgetItem* node = currentItem();
  if (node == nullptr) return;
  const ListPlace place = GetNodeQuery(node);
  const std::string nodePath = GetNodePath(node);
  CSearchSLVSheet sheet(ToQString(place.search), ToQString(nodePath), prompts_, DeleteTimes::kUtc,
                        this);
  if (sheet.exec() != QDialog::Accepted) return;
  const std::string query = sheet.GetQueryString(true);
  if (!place.search.empty()) {
    // Searching again inside a search result changes that result.
    QTreeWidgetItem* top = FindTopLevelNode(node);
    if (CBinTreeItem* item = MutableItemOf(top)) {
      item->criteria = query;
      item->label = SearchNodeLabel(item->rootLocation);
      top->setText(0, item->label);
      setCurrentItem(top);
      Refresh();
    }
    return;
  }
  setCurrentItem(AddSearchNode(place.server, place.volume, place.folder, query, nodePath));
}

}  // namespace zov::client

// The folder properties sheet: a summary of one folder of a bin, or of a
// search result, as the service counts it for the calling user: how many
// kept files and folders it holds, their total size, and the oldest and
// newest delete times. One read-only page, "General", filled by one summary
// call when the sheet opens.
//
//  - FolderPropertyFields / FormatFolderProperties: the six texts of a
//    summary (no widgets);
//  - CBinListProperyPage: the page; CSLVPropertySheet: the dialog with the
//    header band around it.
//
// GUI thread only; the summary call blocks while the page opens.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>

#include "Common/BinFolderSummary.h"
#include "client/Prompts.h"

class QLineEdit;
class QTabWidget;

namespace zov::client {

class CDialogHeaderCtrl;

// What the sheet is opened on: the service's place and what the user sees.
struct FolderTarget {
  std::string server;    // "" for this machine
  std::string volume;    // the volume's GUID name
  std::string folder;    // the folder on the volume, "/" for its root, ending in "/"
  std::string criteria;  // the search's criteria text; "" for a plain folder
  QString location;      // the folder's own place as the tree shows it (its node path)
};

// The call that counts a folder (RemoteGetBinListProperties, or a test's).
using SummaryCall = std::function<uint32_t(const FolderTarget&, BinFolderSummary&)>;
SummaryCall RemoteSummaryCall();

struct FolderPropertyFields {
  QString name;       // the folder's last name, "" for the root
  QString location;   // where the folder is
  QString contains;   // "%s Deleted File(s) in %s Folder(s)" (+ " - filtered by search")
  QString size;       // "%s (%s bytes)"
  QString firstDeleted;  // oldest delete time, local, or "n/a"
  QString lastDeleted;   // newest delete time, local, or "n/a"

  bool operator==(const FolderPropertyFields&) const = default;
};

FolderPropertyFields FormatFolderProperties(const FolderTarget& target,
                                            const BinFolderSummary& summary);

class CBinListProperyPage : public QWidget {
  Q_OBJECT
 public:
  CBinListProperyPage(FolderTarget target, Prompts& prompts, SummaryCall summary,
                      QWidget* parent = nullptr);

  // Asks for the summary and fills the fields; a failure is shown with its
  // code and leaves them empty.
  void Load();
  FolderPropertyFields fields() const;

 private:
  FolderTarget target_;
  Prompts& prompts_;
  SummaryCall summary_;
  QLineEdit* name_ = nullptr;
  QLineEdit* location_ = nullptr;
  QLineEdit* contains_ = nullptr;
  QLineEdit* size_ = nullptr;
  QLineEdit* firstDeleted_ = nullptr;
  QLineEdit* lastDeleted_ = nullptr;
};

class CSLVPropertySheet : public QDialog {
  Q_OBJECT
 public:
  CSLVPropertySheet(Prompts& prompts, SummaryCall summary = RemoteSummaryCall(),
                    QWidget* parent = nullptr);
  // Builds the page for `target` and fills it.
  void SetTarget(const FolderTarget& target);

  CBinListProperyPage* page() const { return page_; }
  CDialogHeaderCtrl* header() const { return header_; }

 private:
  Prompts& prompts_;
  SummaryCall summary_;
  CDialogHeaderCtrl* header_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  CBinListProperyPage* page_ = nullptr;
};

}  // namespace zov::client

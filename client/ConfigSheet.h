// The settings sheet: edits the settings of one volume's bin on this machine
// or on a server: whether the bin is on, on which volume its files are kept,
// its size limit, the most versions and the greatest age kept, the included
// and excluded folders, the excluded file types (machine-wide and for the
// volume) and the versioned file types.
//
// The settings are fetched once when the volume is set. A load that failed
// or came back cut short (a scalar setting missing) leaves the pages empty
// and disabled and OK and Apply disabled: the sheet never sends values it
// did not load, since blanks would switch the bin off and purge it. OK and
// Apply collect the pages into new settings and send them (Apply keeps the
// sheet open); a page that refuses (a location question answered No, no
// drive chosen, a number field that holds no number of its range) keeps the
// sheet open with the user's edits, and so does a failed send.
//
//  - CSLVConfigSheet: the dialog with the header band and four pages;
//  - CSLVConfigPageGeneral, CSLVConfigPageFolders, CSLVConfigPageFileTypes,
//    CSLVConfigPageVersionFileTypes: the pages;
//  - CVSListBox: an editable list with New, Remove, Up and Down.
//
// GUI thread only; the settings are fetched and sent with blocking calls
// under the wait cursor.
#pragma once

#include <QDialog>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Common/SettingsXML.h"
#include "client/Prompts.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSlider;
class QTabWidget;
class QToolButton;

namespace zov::client {

class CDialogHeaderCtrl;
class CNumberEdit;
class CSLVConfigSheet;

// How the sheet reaches a volume's settings (the client calls, or a test's).
struct SettingsCalls {
  std::function<uint32_t(const std::string& server, const std::string& volume, CSettingsXML&)> get;
  std::function<uint32_t(const std::string& server, const std::string& volume,
                         const CSettingsXML&)>
      set;
  // RemoteGetSettings and RemoteSetSettings.
  static SettingsCalls Remote();
};

class CVSListBox : public QWidget {
  Q_OBJECT
 public:
  explicit CVSListBox(QWidget* parent = nullptr);
  void SetCaption(const QString& caption);
  QStringList entries() const;
  void AddEntries(const QStringList& entries);
  // Adds an empty entry and starts editing it.
  void OnNew();
  void OnRemove();
  void OnMove(int step);
  QListWidget* list() const { return list_; }

 private:
  QLabel* caption_ = nullptr;
  QListWidget* list_ = nullptr;
};

class CSLVConfigPageGeneral : public QWidget {
  Q_OBJECT
 public:
  CSLVConfigPageGeneral(CSLVConfigSheet& sheet, Prompts& prompts, QWidget* parent = nullptr);
  // Shows loaded settings of `volume` (the volume being configured).
  void Show(const CSettingsXML& loaded, const std::string& volume);
  void EnableControls(bool on);
  // Writes the page into `target`; false when it refuses (nothing to send).
  bool SaveToSettings(CSettingsXML& target);
  void OnConfigureDrive();

  QCheckBox* enableBox() const { return enable_; }
  QRadioButton* localLocation() const { return local_; }
  QRadioButton* otherLocation() const { return other_; }
  QComboBox* drives() const { return drives_; }
  QToolButton* configureDrive() const { return configure_; }
  QRadioButton* percentTotal() const { return total_; }
  QRadioButton* percentFree() const { return free_; }
  QSlider* totalSlider() const { return totalSlider_; }
  QSlider* freeSlider() const { return freeSlider_; }
  CNumberEdit* maxVersions() const { return maxVersions_; }
  CNumberEdit* maxDaysOld() const { return maxDaysOld_; }

 private:
  void OnSizeTypeClicked();

  CSLVConfigSheet& sheet_;
  Prompts& prompts_;
  const CSettingsXML* loaded_ = nullptr;
  std::string volume_;
  QCheckBox* enable_ = nullptr;
  QRadioButton* local_ = nullptr;
  QRadioButton* other_ = nullptr;
  QComboBox* drives_ = nullptr;
  QToolButton* configure_ = nullptr;
  QRadioButton* total_ = nullptr;
  QRadioButton* free_ = nullptr;
  QSlider* totalSlider_ = nullptr;
  QSlider* freeSlider_ = nullptr;
  QWidget* totalScale_ = nullptr;  // the marks under each slider
  QWidget* freeScale_ = nullptr;
  CNumberEdit* maxVersions_ = nullptr;
  CNumberEdit* maxDaysOld_ = nullptr;
};

// A page of one or two editable lists.
class CSLVConfigListPage : public QWidget {
  Q_OBJECT
 public:
  using Member = std::vector<std::string> CSettingsXML::*;
  struct ListSpec {
    const char* caption;
    Member setting;
  };
  CSLVConfigListPage(const QString& title, std::vector<ListSpec> lists, const QString& note,
                     QWidget* parent = nullptr);
  void Show(const CSettingsXML& loaded);
  void EnableLists(bool on);
  // Appends each list's entries to its setting; always true.
  bool SaveToSettings(CSettingsXML& target) const;
  CVSListBox* listBox(int index) const { return boxes_[static_cast<size_t>(index)]; }

 private:
  std::vector<ListSpec> specs_;
  std::vector<CVSListBox*> boxes_;
};

// "Include/Exclude Folders": included and excluded folders.
class CSLVConfigPageFolders : public CSLVConfigListPage {
  Q_OBJECT
 public:
  explicit CSLVConfigPageFolders(QWidget* parent = nullptr);
};

// "Excluded File Types": machine-wide (left) and for this volume (right).
class CSLVConfigPageFileTypes : public CSLVConfigListPage {
  Q_OBJECT
 public:
  explicit CSLVConfigPageFileTypes(QWidget* parent = nullptr);
};

// "File Versioning": the versioned file types.
class CSLVConfigPageVersionFileTypes : public CSLVConfigListPage {
  Q_OBJECT
 public:
  explicit CSLVConfigPageVersionFileTypes(QWidget* parent = nullptr);
};

class CSLVConfigSheet : public QDialog {
  Q_OBJECT
 public:
  explicit CSLVConfigSheet(Prompts& prompts, SettingsCalls calls = SettingsCalls::Remote(),
                           QWidget* parent = nullptr);

  // Creates the four pages (General, Folders, FileTypes, VersionFileTypes).
  void AddPages();
  // Whether this user may change the settings of `server`'s volumes (the
  // service alone decides; the sheet only says so up front). By default
  // this machine's settings only an administrator (root) changes, and a
  // server's the server decides. Set before SetVolume.
  void SetMayChange(std::function<bool(const std::string& server)> mayChange) {
    mayChange_ = std::move(mayChange);
  }
  // Stores the volume and loads its settings.
  void SetVolume(const std::string& server, const std::string& volume, const QString& displayText);
  // True when the settings were loaded whole.
  bool LoadSettings();
  // Sends the pages' settings; false keeps the sheet open.
  bool SaveSettings();
  void EnablePages(bool on);

  bool settingsLoaded() const { return loaded_; }
  const std::string& server() const { return server_; }
  const SettingsCalls& calls() const { return calls_; }
  Prompts& prompts() const { return prompts_; }
  CSLVConfigPageGeneral* general() const { return general_; }
  CSLVConfigPageFolders* folders() const { return folders_; }
  CSLVConfigPageFileTypes* fileTypes() const { return fileTypes_; }
  CSLVConfigPageVersionFileTypes* versionFileTypes() const { return versionFileTypes_; }
  QTabWidget* tabs() const { return tabs_; }
  CDialogHeaderCtrl* header() const { return header_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* applyButton() const { return apply_; }
  // The line that tells a user who may not change the settings so.
  QLabel* administratorsOnly() const { return administratorsOnly_; }

  // OK: sends and closes when the send went through.
  void accept() override;

 private:
  Prompts& prompts_;
  SettingsCalls calls_;
  std::string server_;
  std::string volume_;
  QString displayText_;
  std::unique_ptr<CSettingsXML> settings_;  // the loaded settings; the pages point into them
  bool loaded_ = false;
  CDialogHeaderCtrl* header_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* apply_ = nullptr;
  QLabel* administratorsOnly_ = nullptr;
  std::function<bool(const std::string& server)> mayChange_;
  CSLVConfigPageGeneral* general_ = nullptr;
  CSLVConfigPageFolders* folders_ = nullptr;
  CSLVConfigPageFileTypes* fileTypes_ = nullptr;
  CSLVConfigPageVersionFileTypes* versionFileTypes_ = nullptr;
};

}  // namespace zov::client

// The client's per-user profile: an INI file, $XDG_CONFIG_HOME/Zovrine/Salvora.ini,
// with the groups "Prefs" (remembered servers and paths, list column layouts)
// and "Workspace" (look, outlook animation, window and docking state).
//
// The file is always opened by its name, never through Qt's organisation
// defaults: the file-manager plugin reads the same file from inside another
// program. Reading creates no file; every change is written at once.
//
// The remembered lists, `SLVServers` and `SLVPaths`, are one text each whose
// entries each end in "|". An entry that holds "|" or "\" is stored escaped
// (the system's separator escaping), so any Linux path survives; the rules
// compare unescaped entries. Servers are host names and compare without
// regard to ASCII case; paths compare as the folders they name
// (ComparableFolderPath), so one folder is remembered once however it was
// written.
//
// A change that cannot be written (a file or folder the user may not write,
// a damaged file) is said once, through the save-failure notice; the
// changes stay in memory for this run.
// GUI thread only.
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>

namespace zov::client {

inline constexpr char kPrefsGroup[] = "Prefs";
inline constexpr char kServersKey[] = "Prefs/SLVServers";
inline constexpr char kPathsKey[] = "Prefs/SLVPaths";
inline constexpr char kApplicationLookKey[] = "Workspace/ApplicationLook";
inline constexpr char kOutlookAnimationKey[] = "Workspace/OutlookAnimation";
inline constexpr char kGeometryKey[] = "Workspace/Geometry";
inline constexpr char kWindowStateKey[] = "Workspace/State";

// Look of a fresh profile: blue.
inline constexpr int kDefaultApplicationLook = 215;

enum class RememberedList { kServers, kPaths };

// The form in which two remembered folders are compared, as bytes: on this
// machine the folder's real path (symbolic links, "." and ".." resolved)
// with one "/" at its end; a server's path ("//server/...") or a folder
// that cannot be resolved here as written, with one "/" at its end.
std::string ComparableFolderPath(const std::string& path);

class ClientProfile {
 public:
  // The profile file of the user running the program.
  static QString FilePath();

  // Opens the profile (nothing is created until something is written).
  ClientProfile();

  QSettings& settings() { return *settings_; }

  // Who is told that the profile could not be saved: called once, with the
  // message, at the first failed Save. Without one the failure is only
  // returned.
  void SetSaveFailureNotice(std::function<void(const QString& message)> notice) {
    saveFailureNotice_ = std::move(notice);
  }
  // Writes what changed to the file; false when it could not be written.
  bool Save();

  QString value(const QString& key, const QString& defaultValue = QString()) const;
  int intValue(const QString& key, int defaultValue) const;
  // Writes and saves (Save).
  void setValue(const QString& key, const QVariant& value);

  // The entries of a remembered list, unescaped, in stored order.
  QStringList entries(RememberedList list) const;
  // Add rule: appends `name` unless an entry matches it; true when added.
  bool add(RememberedList list, const QString& name);
  // Remove rule: removes the first entry that matches `name`; true when one
  // was removed. Nothing is written when none matches.
  bool remove(RememberedList list, const QString& name);
  // Remembered paths that name one folder are merged into the first of
  // them, and the list is stored without the others; true when any went.
  bool MergeRememberedPaths();

 private:
  std::unique_ptr<QSettings> settings_;
  std::function<void(const QString&)> saveFailureNotice_;
  bool saveFailureSaid_ = false;

  // Stores `names` as the list's text.
  void StoreEntries(RememberedList list, const QStringList& names);
};

}  // namespace zov::client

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
// regard to ASCII case; paths compare exactly.
//
// GUI thread only.
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <memory>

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

class ClientProfile {
 public:
  // The profile file of the user running the program.
  static QString FilePath();

  // Opens the profile (nothing is created until something is written).
  ClientProfile();

  QSettings& settings() { return *settings_; }

  QString value(const QString& key, const QString& defaultValue = QString()) const;
  int intValue(const QString& key, int defaultValue) const;
  // Writes and flushes.
  void setValue(const QString& key, const QVariant& value);

  // The entries of a remembered list, unescaped, in stored order.
  QStringList entries(RememberedList list) const;
  // Add rule: appends `name` unless an entry matches it; true when added.
  bool add(RememberedList list, const QString& name);
  // Remove rule: removes the first entry that matches `name`; true when one
  // was removed. Nothing is written when none matches.
  bool remove(RememberedList list, const QString& name);

 private:
  std::unique_ptr<QSettings> settings_;
};

}  // namespace zov::client

/*
 * Keeps the client's settings in an INI file in the user's configuration folder, and two
 * remembered lists, servers and folder paths. Each list is stored as one value of escaped entries,
 * each ending in "|". Every setValue writes through at once via Save, and only the first failing
 * save in a profile's life is reported through the notice. add, remove and MergeRememberedPaths
 * compare entries loosely: servers ignoring ASCII case, and paths through ComparableFolderPath.
 */
#include "client/ClientProfile.h"

#include <set>

#include "Common/PathParts.h"
#include "client/QtText.h"
#include "platform/FileInfo.h"
#include "platform/Places.h"
#include "platform/Text.h"

namespace zov::client {
namespace {

// Any list other than kServers uses the paths key.
const char* KeyOf(RememberedList list) {
  return list == RememberedList::kServers ? kServersKey : kPathsKey;
}

bool Matches(RememberedList list, const QString& entry, const QString& name) {
  return list == RememberedList::kServers
             ? platform::EqualIgnoringAsciiCase(FromQString(entry), FromQString(name))
             : ComparableFolderPath(FromQString(entry)) == ComparableFolderPath(FromQString(name));
}

// All trailing slashes go and exactly one is added, so "a//" becomes "a/" and "a" becomes "a/".
std::string WithOneSlash(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path + "/";
}

QString SaveFailureMessage(const QString& path, QSettings::Status status) {
  // A format error means the file's contents cannot be read; every other status is reported as a
  // write problem.
  const QString problem = status == QSettings::FormatError
                              ? QStringLiteral("it cannot be read")
                              : QStringLiteral("it or its folder cannot be written");
  return QStringLiteral("Your settings could not be saved in '%1': %2.\n\nThe folders, column "
                        "widths and window layout you change now will not be remembered.")
      .arg(path, problem);
}

}  // namespace

std::string ComparableFolderPath(const std::string& path) {
  if (path.empty()) return path;
  // Only a path with an empty Server part is resolved on this machine. A path that cannot be
  // resolved, such as a missing folder, is compared as written.
  if (CPathParts(path).Server.empty()) {
    if (Result<std::string> real = platform::RealPathOf(path); real.ok()) {
      return WithOneSlash(*real);
    }
  }
  return WithOneSlash(path);
}

QString ClientProfile::FilePath() {
  return ToQString(platform::UserConfigFolder() + "/Salvora.ini");
}

ClientProfile::ClientProfile()
    : settings_(std::make_unique<QSettings>(FilePath(), QSettings::IniFormat)) {}

QString ClientProfile::value(const QString& key, const QString& defaultValue) const {
  return settings_->value(key, defaultValue).toString();
}

// Stored text that is not a number gives defaultValue, not 0.
int ClientProfile::intValue(const QString& key, int defaultValue) const {
  bool ok = false;
  const int number = settings_->value(key, defaultValue).toInt(&ok);
  return ok ? number : defaultValue;
}

void ClientProfile::setValue(const QString& key, const QVariant& value) {
  settings_->setValue(key, value);
  // A failure was said by Save; the value stays in memory for this run.
  (void)Save();
}

bool ClientProfile::Save() {
  settings_->sync();
  const QSettings::Status status = settings_->status();
  if (status == QSettings::NoError) return true;
  // The flag is set before the notice runs, so repeated failures show the message only once.
  if (!saveFailureSaid_ && saveFailureNotice_) {
    saveFailureSaid_ = true;
    saveFailureNotice_(SaveFailureMessage(settings_->fileName(), status));
  }
  return false;
}

QStringList ClientProfile::entries(RememberedList list) const {
  const std::string text = FromQString(value(QString::fromLatin1(KeyOf(list))));
  QStringList names;
  std::vector<std::string> pieces = platform::SplitAtSeparators(text, "|");
  // Every entry ends in "|", so the piece after the last bar is empty.
  if (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
  for (const std::string& piece : pieces) {
    if (!piece.empty()) names << ToQString(platform::UnescapeSeparators(piece));
  }
  return names;
}

bool ClientProfile::add(RememberedList list, const QString& name) {
  if (name.isEmpty()) return false;
  // An entry that matches an existing one is refused, so "Server" and "server" are one server and
  // "/x" and "/x/" are one path.
  for (const QString& entry : entries(list)) {
    if (Matches(list, entry, name)) return false;
  }
  const QString key = QString::fromLatin1(KeyOf(list));
  const std::string escaped = platform::EscapeSeparators(FromQString(name), "|");
  // The new entry is appended to the stored text as it is, so the existing entries keep their
  // escaping.
  setValue(key, value(key) + ToQString(escaped) + QLatin1Char('|'));
  return true;
}

bool ClientProfile::remove(RememberedList list, const QString& name) {
  QStringList names = entries(list);
  // Only the first matching entry is removed; then the whole list is stored again.
  for (int i = 0; i < names.size(); ++i) {
    if (!Matches(list, names[i], name)) continue;
    names.removeAt(i);
    StoreEntries(list, names);
    return true;
  }
  return false;
}

bool ClientProfile::MergeRememberedPaths() {
  QStringList kept;
  std::set<std::string> folders;
  const QStringList names = entries(RememberedList::kPaths);
  for (const QString& entry : names) {
    // The first entry of each comparable path is kept, and the list keeps its order.
    if (folders.insert(ComparableFolderPath(FromQString(entry))).second) kept << entry;
  }
  // Nothing is written when no duplicates were found.
  if (kept.size() == names.size()) return false;
  StoreEntries(RememberedList::kPaths, kept);
  return true;
}

void ClientProfile::StoreEntries(RememberedList list, const QStringList& names) {
  std::string text;
  for (const QString& entry : names) {
    text += platform::EscapeSeparators(FromQString(entry), "|") + "|";
  }
  setValue(QString::fromLatin1(KeyOf(list)), ToQString(text));
}

}  // namespace zov::client

#include "client/ClientProfile.h"

#include "client/QtText.h"
#include "platform/Places.h"
#include "platform/Text.h"

namespace zov::client {
namespace {

const char* KeyOf(RememberedList list) {
  return list == RememberedList::kServers ? kServersKey : kPathsKey;
}

bool Matches(RememberedList list, const QString& entry, const QString& name) {
  return list == RememberedList::kServers
             ? platform::EqualIgnoringAsciiCase(FromQString(entry), FromQString(name))
             : entry == name;
}

}  // namespace

QString ClientProfile::FilePath() {
  return ToQString(platform::UserConfigFolder() + "/Salvora.ini");
}

ClientProfile::ClientProfile()
    : settings_(std::make_unique<QSettings>(FilePath(), QSettings::IniFormat)) {}

QString ClientProfile::value(const QString& key, const QString& defaultValue) const {
  return settings_->value(key, defaultValue).toString();
}

int ClientProfile::intValue(const QString& key, int defaultValue) const {
  bool ok = false;
  const int number = settings_->value(key, defaultValue).toInt(&ok);
  return ok ? number : defaultValue;
}

void ClientProfile::setValue(const QString& key, const QVariant& value) {
  settings_->setValue(key, value);
  settings_->sync();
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
  for (const QString& entry : entries(list)) {
    if (Matches(list, entry, name)) return false;
  }
  const QString key = QString::fromLatin1(KeyOf(list));
  const std::string escaped = platform::EscapeSeparators(FromQString(name), "|");
  setValue(key, value(key) + ToQString(escaped) + QLatin1Char('|'));
  return true;
}

bool ClientProfile::remove(RememberedList list, const QString& name) {
  QStringList names = entries(list);
  for (int i = 0; i < names.size(); ++i) {
    if (!Matches(list, names[i], name)) continue;
    names.removeAt(i);
    std::string text;
    for (const QString& entry : names) {
      text += platform::EscapeSeparators(FromQString(entry), "|") + "|";
    }
    setValue(QString::fromLatin1(KeyOf(list)), ToQString(text));
    return true;
  }
  return false;
}

}  // namespace zov::client

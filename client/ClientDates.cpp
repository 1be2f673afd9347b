#include "client/ClientDates.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

#include "Common/DateText.h"
#include "platform/Places.h"
#include "platform/PrivateFiles.h"

namespace zov::client {

int CompareFileTimeText(std::string_view first, std::string_view second) {
  if (first == second) return 0;
  const uint64_t a = ParseFileTimeText(first);
  const uint64_t b = ParseFileTimeText(second);
  if (a < b) return -1;
  if (a > b) return 1;
  return 0;
}

QString FormatLocalDateTime(uint64_t fileTime, const QLocale& locale) {
  const UnixTime moment = UnixTimeFromFileTime(fileTime);
  const qint64 sinceEpoch = moment.seconds * 1000 + moment.nanoseconds / 1000000;
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(sinceEpoch, Qt::UTC).toLocalTime();
  // The long time format has seconds and names the zone; the display shows
  // the seconds but not the zone.
  const QString timeFormat = TimeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat));
  return QStringLiteral("%1 %2").arg(locale.toString(local.date(), QLocale::LongFormat),
                                     locale.toString(local.time(), timeFormat));
}

QString TimeFormatWithoutZone(const QString& format) {
  // Each zone field becomes one mark outside quoted text; then the mark goes
  // with the brackets around it and the blanks before it.
  const QChar mark(0xE000);  // private use: never in a format
  QString marked;
  bool quoted = false;
  for (const QChar c : format) {
    if (c == QLatin1Char('\'')) quoted = !quoted;  // "''" toggles twice: a quote
    if (quoted || c != QLatin1Char('t')) {
      marked += c;
    } else if (marked.isEmpty() || marked.back() != mark) {
      marked += mark;
    }
  }
  const QString pattern =
      QStringLiteral("\\s*\\(\\s*%1\\s*\\)|\\s*%1").arg(QRegularExpression::escape(mark));
  return marked.remove(QRegularExpression(pattern)).trimmed();
}

Result<std::string> GetClientTempFolder() {
  const std::string zovrine = platform::UserCacheFolder();
  if (Status made = platform::CreatePrivateFolder(zovrine, 0700); !made) return made;
  const std::string folder = zovrine + "/SLV";
  if (Status made = platform::CreatePrivateFolder(folder, 0700); !made) return made;
  return folder + "/";
}

}  // namespace zov::client

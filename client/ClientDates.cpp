#include "client/ClientDates.h"

#include <QDateTime>
#include <QLocale>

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

QString FormatLocalDateTime(uint64_t fileTime) {
  const UnixTime moment = UnixTimeFromFileTime(fileTime);
  const qint64 sinceEpoch = moment.seconds * 1000 + moment.nanoseconds / 1000000;
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(sinceEpoch, Qt::UTC).toLocalTime();
  const QLocale locale = QLocale::system();
  // The long time format names the zone ("t"); the display shows seconds
  // but no zone.
  QString timeFormat = locale.timeFormat(QLocale::LongFormat);
  timeFormat.remove(QLatin1Char('t'));
  timeFormat = timeFormat.trimmed();
  return QStringLiteral("%1 %2").arg(locale.toString(local.date(), QLocale::LongFormat),
                                     locale.toString(local.time(), timeFormat));
}

Result<std::string> GetClientTempFolder() {
  const std::string zovrine = platform::UserCacheFolder();
  if (Status made = platform::CreatePrivateFolder(zovrine, 0700); !made) return made;
  const std::string folder = zovrine + "/SLV";
  if (Status made = platform::CreatePrivateFolder(folder, 0700); !made) return made;
  return folder + "/";
}

}  // namespace zov::client

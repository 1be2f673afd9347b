// Delete times on the user's side: the comparison that sorts the lists' date
// columns, the display text in the user's language and time zone, and the
// per-user preview folder into which the client and the file-manager plugin
// download kept files before opening them.
#pragma once

#include <QLocale>
#include <QString>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Status.h"

namespace zov::client {

// -1, 0 or 1 as the first date text is earlier than, the same moment as, or
// later than the second. Identical texts are 0 without parsing. A text that
// is not a date sorts before every date (and equal to any other non-date),
// so the order stays a strict weak order.
int CompareFileTimeText(std::string_view first, std::string_view second);

// The long date and the time with seconds (no zone) of a FILETIME (UTC), in
// the locale (the system's unless given) and the time zone in force on that
// date: "%s %s".
QString FormatLocalDateTime(uint64_t fileTime, const QLocale& locale = QLocale::system());

// A time format without its time-zone field: every "t" outside quoted text,
// with the brackets around it and the blanks before it, so "H:mm:ss (t)"
// becomes "H:mm:ss"; quoted text keeps its letters.
QString TimeFormatWithoutZone(const QString& format);

// The preview folder, $XDG_CACHE_HOME/Zovrine/SLV/ (ending in "/"), created
// with mode 0700 when missing. An existing folder that is a symbolic link,
// belongs to another user or can be written by others is refused (5): kept
// files may be confidential, and the folder is never replaced by a shared one.
Result<std::string> GetClientTempFolder();

}  // namespace zov::client

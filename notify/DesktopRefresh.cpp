#include "notify/DesktopRefresh.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

namespace zov::notify {
namespace {

// A round trip to the bus daemon (never to the desktop) after the signals:
// its answer comes after the bus has taken every earlier message, so the
// signals are not lost when the program ends at once. The daemon answers at
// once; the time limit only bounds a bus that hangs.
constexpr int kBusAnswerLimitMs = 5000;

}  // namespace

bool AskDesktopToRefresh() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;

  for (const char* url : {"trash:/", "desktop:/"}) {
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/"), QStringLiteral("org.kde.KDirNotify"), QStringLiteral("FilesAdded"));
    signal << QString::fromLatin1(url);
    bus.send(signal);
  }

  const QDBusMessage ping = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
  bus.call(ping, QDBus::Block, kBusAnswerLimitMs);
  return true;
}

}  // namespace zov::notify

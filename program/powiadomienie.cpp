#include "powiadomienie.h"

#include <QtCore/QStringList>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

namespace {

const QString kUsluga = QStringLiteral("org.freedesktop.Notifications");
const QString kSciezka = QStringLiteral("/org/freedesktop/Notifications");
const QString kProgram = QStringLiteral("Fenwire Monitor");
const QString kIkona = QStringLiteral("dialog-warning");
// The service's own default for how long it shows the notification.
constexpr qint32 kCzasUslugi = -1;
// A new notification, not the replacement of an earlier one.
constexpr quint32 kNowe = 0;

} // namespace

bool PowiadomPulpit(const QString &A_Tytul, const QString &A_Tresc)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage m = QDBusMessage::createMethodCall(kUsluga, kSciezka, kUsluga, QStringLiteral("Notify"));
    // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
    m << kProgram << kNowe << kIkona << A_Tytul << A_Tresc << QStringList() << QVariantMap() << kCzasUslugi;
    // Not waited for: a desktop whose service is slow or missing must not
    // hold up the window; the reply, or the error, is dropped.
    m.setAutoStartService(true);
    return bus.send(m);
}

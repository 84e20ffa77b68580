// A desktop notification through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus), the one every common
// Linux desktop runs. No widgets: it only sends a message.
#pragma once

#include <QtCore/QString>

// Sends the notification without waiting for the service: a desktop
// without one (no session bus, no notification daemon, offscreen) costs
// nothing and shows nothing. False when there is no session bus to send on.
bool PowiadomPulpit(const QString &A_Tytul, const QString &A_Tresc);

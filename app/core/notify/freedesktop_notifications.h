// Notifications on Linux desktops: the freedesktop notification service
// (org.freedesktop.Notifications) on the session bus, which GNOME Shell, Plasma, dunst and the
// other desktops' servers provide.
#pragma once

#include <QDBusConnection>
#include <QString>

#include "core/notify/desktop_notifications.h"

namespace vantor {

class FreedesktopNotificationBackend final : public NotificationBackend {
 public:
  // `callTimeoutMs` bounds each call, so that a server that hangs cannot hold an alert for long.
  explicit FreedesktopNotificationBackend(QDBusConnection bus, int callTimeoutMs = 10000);

  // Declines when the bus has no notification server and cannot start one; otherwise reads the
  // server's capabilities.
  QCoro::Task<bool> initialize(DesktopNotificationIdentity identity) override;
  QCoro::Task<> show(int id, QString title, QString body) override;

 private:
  QDBusConnection bus_;
  int callTimeoutMs_;
  QString appName_;
  QString desktopEntry_;
  // Whether the server reads the body as markup (then it is escaped to stay plain text).
  bool bodyIsMarkup_ = false;
};

}  // namespace vantor

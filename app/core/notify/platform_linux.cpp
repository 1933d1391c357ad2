// The Linux forms of the desktop's notifications and alert sound.
#include <QDBusConnection>

#include "core/notify/canberra_alert_sound.h"
#include "core/notify/freedesktop_notifications.h"

namespace vantor {

std::unique_ptr<NotificationBackend> makePlatformNotificationBackend() {
  return std::make_unique<FreedesktopNotificationBackend>(QDBusConnection::sessionBus());
}

std::unique_ptr<AlertSound> makePlatformAlertSound() {
  return std::make_unique<CanberraAlertSound>(
      QString::fromUtf8(settings::desktopNotificationIdentity.displayName),
      QString::fromUtf8(settings::desktopNotificationIdentity.appUserModelId));
}

}  // namespace vantor

// The desktop alerts of the running program: the platform's alert sound and the process's
// desktop notifications, as the screens reach them through their services.
#pragma once

#include <memory>

#include "core/notify/alert_sound.h"
#include "core/notify/desktop_notifications.h"
#include "ui/desktop_alerts.h"

namespace vantor {

class SystemDesktopAlerts final : public DesktopAlerts {
 public:
  SystemDesktopAlerts(DesktopNotifications& notifications = desktopNotifications(),
                      std::unique_ptr<AlertSound> sound = makePlatformAlertSound());

  void playAlertSound() override;
  // The notification of a new request or consultation, under the next identifier.
  QCoro::Task<> showNotification(QString title, QString body) override;

 private:
  DesktopNotifications& notifications_;
  std::unique_ptr<AlertSound> sound_;
};

}  // namespace vantor

#include "core/notify/system_desktop_alerts.h"

namespace vantor {

SystemDesktopAlerts::SystemDesktopAlerts(DesktopNotifications& notifications,
                                         std::unique_ptr<AlertSound> sound)
    : notifications_(notifications), sound_(std::move(sound)) {}

void SystemDesktopAlerts::playAlertSound() { sound_->play(); }

QCoro::Task<> SystemDesktopAlerts::showNotification(QString title, QString body) {
  return notifications_.showDesktopNewRequestNotification(std::move(title), std::move(body));
}

}  // namespace vantor

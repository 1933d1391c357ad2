#include "core/notify/desktop_notifications.h"

#include "core/functions/failures.h"

#include <QDebug>
#include <exception>

namespace vantor {

DesktopNotifications::DesktopNotifications(std::unique_ptr<NotificationBackend> backend,
                                           DesktopNotificationIdentity identity)
    : backend_(std::move(backend)), identity_(identity) {}

QCoro::Task<> DesktopNotifications::initializeDesktopNotifications() {
  if (initialized_) co_return;
  std::exception_ptr failure;
  bool accepted = false;
  try {
    accepted = co_await backend_->initialize(identity_);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    qWarning().noquote() << QStringLiteral("تعذر تهيئة إشعارات ويندوز: ") + failureText(failure);
    co_return;
  }
  // A declined set-up is no set-up: the desktop would not show what follows.
  if (!accepted) {
    qWarning().noquote() << QStringLiteral("تعذر تهيئة إشعارات ويندوز: ") +
                                QStringLiteral("the desktop declined the notification identity");
    co_return;
  }
  initialized_ = true;
}

QCoro::Task<> DesktopNotifications::showDesktopNewRequestNotification(QString title, QString body) {
  co_await initializeDesktopNotifications();
  if (!initialized_) co_return;
  // Taken and counted in one step, before the first wait: notifications in quick succession
  // get distinct identifiers, and a failed one keeps its identifier used.
  const int id = nextId_++;
  std::exception_ptr failure;
  try {
    co_await backend_->show(id, std::move(title), std::move(body));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    qWarning().noquote() << QStringLiteral("تعذر عرض إشعار ويندوز: ") + failureText(failure);
  }
}

DesktopNotifications& desktopNotifications() {
  // Never destroyed: notifications may be shown until the process ends.
  static auto* notifications = new DesktopNotifications(makePlatformNotificationBackend());
  return *notifications;
}

QCoro::Task<> initializeDesktopNotifications() {
  return desktopNotifications().initializeDesktopNotifications();
}

QCoro::Task<> showDesktopNewRequestNotification(QString title, QString body) {
  return desktopNotifications().showDesktopNewRequestNotification(std::move(title), std::move(body));
}

}  // namespace vantor

// Desktop notifications for new requests and consultations: the program's identity is set up
// with the desktop once (tried again before each notification until it works), and every
// notification of the process gets its own identifier, counting from 1.
//
// Callers never see a failure: set-up and display failures are printed to the debug console.
#pragma once

#include <QString>
#include <memory>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "vantor/build_settings.h"

namespace vantor {

using settings::DesktopNotificationIdentity;

// A failure of the desktop's notification service; the text says what failed.
class DesktopNotificationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How notifications reach this desktop: freedesktop notifications over D-Bus on Linux, toasts
// on Windows.
class NotificationBackend {
 public:
  virtual ~NotificationBackend() = default;

  // Makes the program known to the desktop's notification service. False when the desktop
  // declines (no service to show notifications, an identity it cannot use); throws
  // DesktopNotificationError when asking fails.
  virtual QCoro::Task<bool> initialize(DesktopNotificationIdentity identity) = 0;

  // Shows one notification: the title on the first line, the body on the second, with the
  // desktop's default notification sound and no buttons. Texts are plain text, never markup.
  // Throws DesktopNotificationError when it is not shown.
  virtual QCoro::Task<> show(int id, QString title, QString body) = 0;
};

class DesktopNotifications {
 public:
  explicit DesktopNotifications(std::unique_ptr<NotificationBackend> backend,
                                DesktopNotificationIdentity identity = settings::desktopNotificationIdentity);

  // Sets the identity up unless that was done already. A failure or a declined set-up is
  // printed and leaves it to be tried again by the next call.
  QCoro::Task<> initializeDesktopNotifications();

  // Sets up when needed, then shows one notification under the next identifier. Nothing is
  // shown, and no identifier is used, while the set-up fails; a failed display still uses its
  // identifier.
  QCoro::Task<> showDesktopNewRequestNotification(QString title, QString body);

  bool initialized() const { return initialized_; }
  // The identifier the next notification gets.
  int nextNotificationId() const { return nextId_; }

 private:
  std::unique_ptr<NotificationBackend> backend_;
  DesktopNotificationIdentity identity_;
  bool initialized_ = false;
  int nextId_ = 1;
};

// The notifications of this process, on the platform's own backend: created on first use and
// alive until the process ends.
DesktopNotifications& desktopNotifications();

// The same operations on the process's notifications.
QCoro::Task<> initializeDesktopNotifications();
QCoro::Task<> showDesktopNewRequestNotification(QString title, QString body);

// The platform's backend (D-Bus on the session bus on Linux, toasts on Windows).
std::unique_ptr<NotificationBackend> makePlatformNotificationBackend();

}  // namespace vantor

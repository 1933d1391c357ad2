// The desktop's ways of getting the pharmacist's attention while the window may be in the
// background: the system's alert sound and a notification with its own default sound.
#pragma once

#include <qcoro/qcorotask.h>
#include <QString>

namespace vantor {

class DesktopAlerts {
 public:
  virtual ~DesktopAlerts() = default;

  // Plays the system's alert sound once; never fails (a failure is only logged).
  virtual void playAlertSound() = 0;

  // Shows a notification with the title on its first line and the body on its second; never
  // fails (a failure is only logged).
  virtual QCoro::Task<> showNotification(QString title, QString body) = 0;
};

}  // namespace vantor

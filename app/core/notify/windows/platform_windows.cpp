// The Windows forms of the desktop's notifications and alert sound: toasts under the program's
// registered identity, and the system's default beep.
#include <QDebug>

#include "core/notify/alert_sound.h"
#include "core/notify/desktop_notifications.h"
#include "toast_content.h"
#include "windows_toasts.h"

namespace vantor {
namespace {

class WindowsToastBackend final : public NotificationBackend {
 public:
  QCoro::Task<bool> initialize(DesktopNotificationIdentity identity) override {
    appUserModelId_ = identity.appUserModelId;
    try {
      co_return toasts::registerToastIdentity(
          {identity.displayName, identity.appUserModelId, identity.activatorGuid});
    } catch (const toasts::ToastError& error) {
      throw DesktopNotificationError(error.what());
    }
  }

  QCoro::Task<> show(int id, QString title, QString body) override {
    try {
      toasts::showToast(appUserModelId_, id, toasts::toastXml(title.toStdString(), body.toStdString()));
    } catch (const toasts::ToastError& error) {
      throw DesktopNotificationError(error.what());
    }
    co_return;
  }

 private:
  std::string appUserModelId_;
};

class WindowsAlertSound final : public AlertSound {
 public:
  void play() override {
    if (!toasts::playAlertBeep())
      qWarning().noquote() << QStringLiteral("تعذر تشغيل صوت التنبيه: MessageBeep");
  }
};

}  // namespace

std::unique_ptr<NotificationBackend> makePlatformNotificationBackend() {
  return std::make_unique<WindowsToastBackend>();
}

std::unique_ptr<AlertSound> makePlatformAlertSound() { return std::make_unique<WindowsAlertSound>(); }

}  // namespace vantor

#include "core/startup/app_startup_splash_state.h"

#include <QCoro/QCoroTimer>
#include <QDebug>

#include "core/app_translations.h"
#include "core/routes.h"
#include "core/session/device_session.h"
#include "core/session/session_restore.h"

namespace vantor {

void AppStartupSplashState::setNextScreen(const QString& screen) {
  if (screen == nextScreen_) return;
  nextScreen_ = screen;
  emit nextScreenChanged();
}

void AppStartupSplashState::start() { launch(continueAfterAuthentication()); }

QCoro::Task<> AppStartupSplashState::continueAfterAuthentication() {
  // The splash shows while the program still gathers the backend's clients.
  co_await guarded(kit().servicesReady());
  try {
    co_await guarded(bootstrapClientAuthentication(services()));
  } catch (const std::exception& error) {
    qDebug().noquote() << QStringLiteral("تعذر استعادة جلسة Firebase: ") + QString::fromUtf8(error.what());
  }
  // The restore signs any cached user out first, so somebody is signed in now exactly when the
  // restore succeeded.
  if (!isUserSignedIn(services())) {
    setNextScreen(QStringLiteral("welcome"));
  } else if (!isSessionKept(services())) {
    // The backend has renewed the session; the disk did not take the renewal.
    showMessage(MessageBars::Kind::Notice, appText(sessionNotKeptMessage()), kSessionNotKeptDuration);
  }

  co_await guarded(QCoro::sleepFor(kHoldAfterRestore));
  kit().navigation()->replaceAll(
      nextScreen_ == QLatin1String("home") ? routes::pharmacistHome() : routes::welcome(), {},
      /*fadeIn=*/true);
}

}  // namespace vantor

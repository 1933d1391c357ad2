#include "core/app_startup_splash_state.h"

#include <QDebug>
#include <QPointer>
#include <QCoro/QCoroTimer>

#include "core/session.h"

namespace vantor {

void AppStartupSplashState::setNextScreen(const QString& screen) {
  if (screen == nextScreen_) return;
  nextScreen_ = screen;
  emit nextScreenChanged();
}

void AppStartupSplashState::componentComplete() { continueAfterAuthentication(); }

QCoro::Task<> AppStartupSplashState::continueAfterAuthentication() {
  QPointer<AppStartupSplashState> self(this);
  try {
    co_await bootstrapClientAuthentication();
  } catch (const std::exception& error) {
    qDebug().noquote() << QStringLiteral("تعذر استعادة جلسة Firebase: ") + QString::fromUtf8(error.what());
  }
  if (!self) co_return;
  // The restore signs any cached user out first, so somebody is signed in now exactly when the
  // restore succeeded.
  if (!isUserSignedIn()) setNextScreen(QStringLiteral("welcome"));

  co_await QCoro::sleepFor(kHoldAfterRestore);
  if (!self) co_return;
  emit replaceWith(nextScreen_);
}

}  // namespace vantor

// The splash: shows the logo while this device's session is restored, then hands over to the
// first screen (or to the welcome screen when nobody is signed in afterwards).
#pragma once

#include <QString>
#include <chrono>

#include "ui/screen_state.h"

namespace vantor {

class AppStartupSplashState : public ScreenState {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString nextScreen READ nextScreen WRITE setNextScreen NOTIFY nextScreenChanged)

 public:
  using ScreenState::ScreenState;

  // "home" or "welcome".
  QString nextScreen() const { return nextScreen_; }
  void setNextScreen(const QString& screen);

  // How long the splash stays once the restore has finished.
  static constexpr std::chrono::milliseconds kHoldAfterRestore{1600};
  // The bar that says a renewed session was not kept: it outlasts the splash, on the dashboard.
  static constexpr std::chrono::milliseconds kSessionNotKeptDuration{8000};

 signals:
  void nextScreenChanged();

 protected:
  void start() override;

 private:
  QCoro::Task<> continueAfterAuthentication();

  QString nextScreen_;
};

}  // namespace vantor

// The splash: shows the logo while this device's session is restored, then hands over to the
// first screen (or to the welcome screen when nobody is signed in afterwards).
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <QtQml/QQmlParserStatus>
#include <chrono>

namespace vantor {

class AppStartupSplashState : public QObject, public QQmlParserStatus {
  Q_OBJECT
  QML_ELEMENT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(QString nextScreen READ nextScreen WRITE setNextScreen NOTIFY nextScreenChanged)

 public:
  using QObject::QObject;

  QString nextScreen() const { return nextScreen_; }
  void setNextScreen(const QString& screen);

  void classBegin() override {}
  void componentComplete() override;

  // How long the splash stays once the restore has finished.
  static constexpr std::chrono::milliseconds kHoldAfterRestore{1600};

 signals:
  void nextScreenChanged();
  // The splash is done: replace it with this screen ("home" or "welcome").
  void replaceWith(const QString& screen);

 private:
  QCoro::Task<> continueAfterAuthentication();

  QString nextScreen_;
};

}  // namespace vantor

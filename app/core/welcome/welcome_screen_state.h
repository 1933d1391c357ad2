// The welcome screen of a signed-out device: language choice, the way into registration and
// login, and the service's contact card.
#pragma once

#include <QString>

#include "ui/screen_state.h"

namespace vantor {

class WelcomeScreenState : public ScreenState {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString languageCode READ languageCode NOTIFY languageCodeChanged)
  // The screen's own four texts, in the screen's own language (not through the translations).
  Q_PROPERTY(QString title READ title NOTIFY languageCodeChanged)
  Q_PROPERTY(QString subtitle READ subtitle NOTIFY languageCodeChanged)
  Q_PROPERTY(QString cardHeading READ cardHeading NOTIFY languageCodeChanged)
  Q_PROPERTY(QString pharmacistButton READ pharmacistButton NOTIFY languageCodeChanged)

 public:
  using ScreenState::ScreenState;

  QString languageCode() const { return languageCode_; }
  QString title() const;
  QString subtitle() const;
  QString cardHeading() const;
  QString pharmacistButton() const;

  // The user chose a language segment.
  Q_INVOKABLE void setLanguage(const QString& code);
  // The pharmacist button: registration and login open on top of this screen.
  Q_INVOKABLE void openPharmacistAuth();
  // The contact button: the service's contact card.
  Q_INVOKABLE void showContactCard();
  // The view calls this after its first frame: shows the notice a failed restore left, once.
  Q_INVOKABLE void showPendingAuthenticationNotice();

  static QString languageNotKeptMessage();

  // How long the notice of an ended session shows (and the notice of a language not kept).
  static constexpr std::chrono::milliseconds kNoticeDuration{7000};

 signals:
  void languageCodeChanged();

 protected:
  void start() override;

 private:
  bool kurdish() const { return languageCode_ == QLatin1String("ku"); }
  QCoro::Task<> changeLanguage(QString code);
  QCoro::Task<> openContactCard();

  QString languageCode_ = QStringLiteral("ar");
};

}  // namespace vantor

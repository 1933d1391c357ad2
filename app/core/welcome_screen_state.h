// The welcome screen of a signed-out device: language choice, the way into registration and
// login, and the service's contact card.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <QtQml/QQmlParserStatus>

namespace vantor {

class WelcomeScreenState : public QObject, public QQmlParserStatus {
  Q_OBJECT
  QML_ELEMENT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(QString languageCode READ languageCode NOTIFY languageCodeChanged)
  Q_PROPERTY(QString title READ title NOTIFY languageCodeChanged)
  Q_PROPERTY(QString subtitle READ subtitle NOTIFY languageCodeChanged)
  Q_PROPERTY(QString cardHeading READ cardHeading NOTIFY languageCodeChanged)
  Q_PROPERTY(QString pharmacistButton READ pharmacistButton NOTIFY languageCodeChanged)
  Q_PROPERTY(QString arabicLabel READ arabicLabel NOTIFY textsChanged)
  Q_PROPERTY(QString kurdishLabel READ kurdishLabel NOTIFY textsChanged)
  Q_PROPERTY(QString contactLabel READ contactLabel NOTIFY textsChanged)
  Q_PROPERTY(QString comingLaterText READ comingLaterText NOTIFY textsChanged)
  Q_PROPERTY(QString closeLabel READ closeLabel NOTIFY textsChanged)

 public:
  explicit WelcomeScreenState(QObject* parent = nullptr);

  QString languageCode() const { return languageCode_; }
  QString title() const;
  QString subtitle() const;
  QString cardHeading() const;
  QString pharmacistButton() const;
  QString arabicLabel() const;
  QString kurdishLabel() const;
  QString contactLabel() const;
  QString comingLaterText() const;
  QString closeLabel() const;

  void classBegin() override {}
  void componentComplete() override;

  // The user chose a language segment.
  Q_INVOKABLE void setLanguage(const QString& code);
  // The view calls this after its first frame: shows the notice a failed restore left, once.
  Q_INVOKABLE void showPendingAuthenticationNotice();

 signals:
  void languageCodeChanged();
  void textsChanged();
  // An orange message bar for `seconds`.
  void noticeRequested(const QString& text, int seconds);

 private:
  bool kurdish() const { return languageCode_ == QLatin1String("ku"); }
  void loadLanguage();
  QCoro::Task<> changeLanguage(QString code);

  QString languageCode_ = QStringLiteral("ar");
};

}  // namespace vantor

// The root application's process-wide settings: the theme mode and the language code. Every
// screen reads them; only start-up, the theme switch and the welcome screen's language choice
// assign them.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

class QQmlEngine;
class QJSEngine;

namespace vantor {

enum class ThemeMode { light, dark };

class VantorApp : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(bool darkMode READ isDarkMode NOTIFY themeModeChanged)
  Q_PROPERTY(QString title READ title NOTIFY languageCodeChanged)
  // The screen after the splash, chosen at start-up: "home" or "welcome".
  Q_PROPERTY(QString firstScreen READ firstScreen CONSTANT)
  Q_PROPERTY(QString languageCode READ currentLanguageCode NOTIFY languageCodeChanged)
  Q_PROPERTY(QString localeName READ localeName NOTIFY languageCodeChanged)

 public:
  static VantorApp& instance();
  static VantorApp* create(QQmlEngine*, QJSEngine*);

  static ThemeMode themeMode() { return instance().themeMode_; }
  static QString languageCode() { return instance().languageCode_; }

  // Assign a setting without storing it; listeners are told when the value changes.
  void assignThemeMode(ThemeMode mode);
  void assignLanguageCode(const QString& code);

  // Assign the setting first (the interface changes at once), then store it. True when the
  // store's file took it; when the disk refused it, the setting holds for this run only.
  static QCoro::Task<bool> setThemeMode(ThemeMode mode);
  static QCoro::Task<bool> setLanguageCode(QString code);

  bool isDarkMode() const { return themeMode_ == ThemeMode::dark; }
  QString currentLanguageCode() const { return languageCode_; }
  QString firstScreen() const { return firstScreen_; }
  void setFirstScreen(const QString& screen) { firstScreen_ = screen; }
  // The toolkit's locale: Arabic when Kurdish texts are chosen, else the code itself, so the
  // layout always runs right to left with the two stored codes.
  QString localeName() const;
  // The application's title: the product's name in the language in force.
  QString title() const;

  Q_INVOKABLE void setDarkMode(bool dark);

 signals:
  // Just before the theme changes (the view takes a picture of the old one to fade it out).
  void themeModeAboutToChange();
  void themeModeChanged();
  void languageCodeChanged();

 private:
  VantorApp() = default;
  ThemeMode themeMode_ = ThemeMode::light;
  QString languageCode_ = QStringLiteral("ar");
  QString firstScreen_ = QStringLiteral("welcome");
};

inline constexpr const char* kThemeModeKey = "app_theme_mode";
inline constexpr const char* kLanguageKey = "app_language";

}  // namespace vantor

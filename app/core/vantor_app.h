// The root application's process-wide settings: the theme mode and the language code. Every
// screen reads them; only start-up, the theme switch and the welcome screen's language choice
// assign them.
#pragma once

#include <QObject>
#include <QString>
#include <QCoro/QCoroTask>

namespace vantor {

enum class ThemeMode { light, dark };

class VantorApp : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool darkMode READ isDarkMode NOTIFY themeModeChanged)
  Q_PROPERTY(QString languageCode READ currentLanguageCode NOTIFY languageCodeChanged)
  Q_PROPERTY(QString localeName READ localeName NOTIFY languageCodeChanged)

 public:
  static VantorApp& instance();

  static ThemeMode themeMode() { return instance().themeMode_; }
  static QString languageCode() { return instance().languageCode_; }

  // Assign a setting without storing it; listeners are told when the value changes.
  void assignThemeMode(ThemeMode mode);
  void assignLanguageCode(const QString& code);

  // Assign the setting first (the interface changes at once), then store it. A failed write
  // throws after the assignment.
  static QCoro::Task<> setThemeMode(ThemeMode mode);
  static QCoro::Task<> setLanguageCode(QString code);

  bool isDarkMode() const { return themeMode_ == ThemeMode::dark; }
  QString currentLanguageCode() const { return languageCode_; }
  // The toolkit's locale: Arabic when Kurdish texts are chosen, else the code itself, so the
  // layout always runs right to left with the two stored codes.
  QString localeName() const;

  Q_INVOKABLE void setDarkMode(bool dark);

 signals:
  void themeModeChanged();
  void languageCodeChanged();

 private:
  VantorApp() = default;
  ThemeMode themeMode_ = ThemeMode::light;
  QString languageCode_ = QStringLiteral("ar");
};

inline constexpr const char* kThemeModeKey = "app_theme_mode";
inline constexpr const char* kLanguageKey = "app_language";

}  // namespace vantor

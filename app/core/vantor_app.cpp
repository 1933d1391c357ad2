#include "core/vantor_app.h"

#include <QDebug>
#include <QJSEngine>

#include "core/app_translations.h"
#include "ui/app_colors.h"
#include "ui/local_store.h"

namespace vantor {

VantorApp& VantorApp::instance() {
  static VantorApp* app = new VantorApp();  // lives for the whole process
  return *app;
}

VantorApp* VantorApp::create(QQmlEngine*, QJSEngine*) {
  QJSEngine::setObjectOwnership(&instance(), QJSEngine::CppOwnership);
  return &instance();
}

void VantorApp::assignThemeMode(ThemeMode mode) {
  if (mode == themeMode_) return;
  emit themeModeAboutToChange();
  themeMode_ = mode;
  AppColors::instance().setDark(mode == ThemeMode::dark);
  emit themeModeChanged();
}

QString VantorApp::title() const { return appText(QStringLiteral("Vantor")); }

void VantorApp::assignLanguageCode(const QString& code) {
  if (code == languageCode_) return;
  languageCode_ = code;
  emit languageCodeChanged();
}

QString VantorApp::localeName() const {
  return languageCode_ == QLatin1String("ku") ? QStringLiteral("ar") : languageCode_;
}

QCoro::Task<> VantorApp::setThemeMode(ThemeMode mode) {
  instance().assignThemeMode(mode);
  LocalStore::instance().setString(kThemeModeKey, mode == ThemeMode::dark ? "dark" : "light");
  co_return;
}

QCoro::Task<> VantorApp::setLanguageCode(QString code) {
  instance().assignLanguageCode(code);
  LocalStore::instance().setString(kLanguageKey, code);
  co_return;
}

void VantorApp::setDarkMode(bool dark) {
  // The switch does not wait for the write; a failed write is only reported.
  [](bool dark) -> QCoro::Task<> {
    try {
      co_await setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    } catch (const std::exception& e) {
      qWarning().noquote() << "theme mode not stored:" << e.what();
    }
  }(dark);
}

}  // namespace vantor

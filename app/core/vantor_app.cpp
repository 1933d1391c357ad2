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

QCoro::Task<bool> VantorApp::setThemeMode(ThemeMode mode) {
  instance().assignThemeMode(mode);
  LocalStore& store = LocalStore::instance();
  store.setString(kThemeModeKey, mode == ThemeMode::dark ? "dark" : "light");
  co_return store.isKept(kThemeModeKey);
}

QCoro::Task<bool> VantorApp::setLanguageCode(QString code) {
  instance().assignLanguageCode(code);
  LocalStore& store = LocalStore::instance();
  store.setString(kLanguageKey, code);
  co_return store.isKept(kLanguageKey);
}

void VantorApp::setDarkMode(bool dark) {
  // Does not wait for the write; one the disk refused is only reported on the console (the
  // theme switch's own state tells the pharmacist).
  [](bool dark) -> QCoro::Task<> {
    if (!co_await setThemeMode(dark ? ThemeMode::dark : ThemeMode::light))
      qWarning().noquote() << "the theme mode is not kept on the disk";
  }(dark);
}

}  // namespace vantor

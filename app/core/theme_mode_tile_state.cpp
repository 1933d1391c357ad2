#include "core/theme_mode_tile_state.h"

#include "core/app_translations.h"
#include "core/vantor_app.h"

namespace vantor {

ThemeModeTileState::ThemeModeTileState(QObject* parent) : QObject(parent) {
  connect(&VantorApp::instance(), &VantorApp::themeModeChanged, this, &ThemeModeTileState::changed);
  connect(&VantorApp::instance(), &VantorApp::languageCodeChanged, this, &ThemeModeTileState::changed);
}

bool ThemeModeTileState::dark() const { return VantorApp::themeMode() == ThemeMode::dark; }

QString ThemeModeTileState::title() const { return appText(QStringLiteral("الوضع الليلي / النهاري")); }

QString ThemeModeTileState::subtitle() const {
  return appText(dark() ? QStringLiteral("الوضع الليلي مفعل") : QStringLiteral("الوضع النهاري مفعل"));
}

void ThemeModeTileState::toggle(bool dark) { VantorApp::instance().setDarkMode(dark); }

}  // namespace vantor

#include "core/theme/theme_mode_tile_state.h"

#include "core/app_translations.h"
#include "core/vantor_app.h"

namespace vantor {

ThemeModeTileState::ThemeModeTileState(QObject* parent) : ScreenState(parent) {
  connect(&VantorApp::instance(), &VantorApp::themeModeChanged, this, &ThemeModeTileState::changed);
}

bool ThemeModeTileState::dark() const { return VantorApp::themeMode() == ThemeMode::dark; }

void ThemeModeTileState::toggle(bool dark) { launch(setTheme(dark)); }

QCoro::Task<> ThemeModeTileState::setTheme(bool dark) {
  const bool kept = co_await guarded(VantorApp::setThemeMode(dark ? ThemeMode::dark : ThemeMode::light));
  if (!kept) showMessage(MessageBars::Kind::Notice, appText(themeNotKeptMessage()));
}

QString ThemeModeTileState::themeNotKeptMessage() {
  return QStringLiteral("تعذر حفظ الوضع المختار على هذا الجهاز، وسيعود الوضع السابق عند التشغيل القادم.");
}

}  // namespace vantor

#include "core/theme/theme_mode_tile_state.h"

#include "core/vantor_app.h"

namespace vantor {

ThemeModeTileState::ThemeModeTileState(QObject* parent) : QObject(parent) {
  connect(&VantorApp::instance(), &VantorApp::themeModeChanged, this, &ThemeModeTileState::changed);
}

bool ThemeModeTileState::dark() const { return VantorApp::themeMode() == ThemeMode::dark; }

void ThemeModeTileState::toggle(bool dark) { VantorApp::instance().setDarkMode(dark); }

}  // namespace vantor

/*
 * Maps an optional number to one of three themes, holding no state and making no system call.
 */
#include "host_common/title_bar_theme.h"

namespace vantor::host {

TitleBarTheme TitleBarThemeFromAppsUseLightTheme(std::optional<std::uint32_t> apps_use_light_theme) {
  if (!apps_use_light_theme) return TitleBarTheme::kUnchanged;
  return *apps_use_light_theme == 0 ? TitleBarTheme::kDark : TitleBarTheme::kLight;
}

}  // namespace vantor::host

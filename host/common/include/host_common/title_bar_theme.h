// Whether the title bar is drawn dark, from the system's "apps use light theme" setting.
#pragma once

#include <cstdint>
#include <optional>

namespace vantor::host {

enum class TitleBarTheme { kUnchanged, kDark, kLight };

// The setting as read from the system: absent when the value is missing or not a DWORD.
// Absent leaves the title bar as it is; 0 means dark apps; any other value means light apps.
TitleBarTheme TitleBarThemeFromAppsUseLightTheme(std::optional<std::uint32_t> apps_use_light_theme);

}  // namespace vantor::host

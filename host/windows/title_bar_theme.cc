/*
 * Turns the current user's light or dark setting into a window attribute. The registry is read
 * afresh on each call, so calling again picks up a changed setting. The attribute goes through a
 * function pointer shared by the whole process.
 */
#include "title_bar_theme.h"

#include <dwmapi.h>

#include <cstdint>
#include <optional>

#include "host_common/title_bar_theme.h"

namespace vantor::windows {

namespace {

constexpr wchar_t kPersonalizeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kAppsUseLightThemeValue[] = L"AppsUseLightTheme";

// Never null, so it is called unchecked. Nothing synchronises it: replace it only while no other
// thread applies a theme.
SetWindowAttributeFunction g_set_window_attribute = &DwmSetWindowAttribute;

// An absent value gives nullopt rather than 0, since 0 would mean dark.
std::optional<std::uint32_t> ReadAppsUseLightTheme() {
  DWORD value = 0;
  DWORD size = sizeof(value);
  // RRF_RT_REG_DWORD makes a value of any other type a failed read.
  const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, kAppsUseLightThemeValue, RRF_RT_REG_DWORD,
                                      nullptr, &value, &size);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return value;
}

}  // namespace

void ApplyTitleBarTheme(HWND window) {
  const host::TitleBarTheme theme = host::TitleBarThemeFromAppsUseLightTheme(ReadAppsUseLightTheme());
  if (theme == host::TitleBarTheme::kUnchanged) return;
  const BOOL enable_dark_mode = theme == host::TitleBarTheme::kDark ? TRUE : FALSE;
  g_set_window_attribute(window, kImmersiveDarkModeAttribute, &enable_dark_mode, sizeof(enable_dark_mode));
}

SetWindowAttributeFunction SetWindowAttributeFunctionForTesting(SetWindowAttributeFunction function) {
  SetWindowAttributeFunction previous = g_set_window_attribute;
  // Null puts the system's function back.
  g_set_window_attribute = function != nullptr ? function : &DwmSetWindowAttribute;
  return previous;
}

}  // namespace vantor::windows

// The title bar's light or dark look, following the system's setting for applications.
#pragma once

#include <windows.h>

namespace vantor::windows {

// Reads AppsUseLightTheme (a DWORD under the current user's Personalize key) and sets the
// window's immersive dark-mode attribute: dark for 0, light for any other value. A missing
// value, or one of another type, leaves the title bar as it is.
void ApplyTitleBarTheme(HWND window);

// The function through which the window attribute is set (the desktop window manager's
// DwmSetWindowAttribute unless replaced).
using SetWindowAttributeFunction = HRESULT(WINAPI*)(HWND window, DWORD attribute, LPCVOID value, DWORD size);

// Replaces the function that sets the attribute, so that the attribute can be observed where
// the window manager ignores it; returns the function used before.
SetWindowAttributeFunction SetWindowAttributeFunctionForTesting(SetWindowAttributeFunction function);

// The desktop window manager's immersive dark-mode attribute.
inline constexpr DWORD kImmersiveDarkModeAttribute = 20;

}  // namespace vantor::windows

#include "win32_window.h"

#include "host_common/dpi_scaling.h"
#include "host_common/window_placement.h"
#include "resource.h"
#include "title_bar_theme.h"
#include "vantor/engine.h"

namespace vantor::windows {

namespace {

// Live Win32Window objects; the window class stays registered while there is one.
int g_live_window_count = 0;

// Registers the window class on demand and remembers whether it is registered.
class WindowClassRegistrar {
 public:
  static WindowClassRegistrar& Instance() {
    static WindowClassRegistrar* registrar = new WindowClassRegistrar();
    return *registrar;
  }

  const wchar_t* WindowClass() {
    if (!registered_) {
      WNDCLASSW window_class{};
      window_class.style = CS_HREDRAW | CS_VREDRAW;
      window_class.lpfnWndProc = Win32Window::WindowProcedure;
      window_class.cbClsExtra = 0;
      window_class.cbWndExtra = 0;
      window_class.hInstance = GetModuleHandleW(nullptr);
      window_class.hIcon = LoadIconW(window_class.hInstance, MAKEINTRESOURCEW(IDI_APP_ICON));
      window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      window_class.hbrBackground = nullptr;
      window_class.lpszMenuName = nullptr;
      window_class.lpszClassName = kWindowClassName;
      RegisterClassW(&window_class);
      registered_ = true;
    }
    return kWindowClassName;
  }

  void UnregisterWindowClass() {
    UnregisterClassW(kWindowClassName, GetModuleHandleW(nullptr));
    registered_ = false;
  }

 private:
  WindowClassRegistrar() = default;
  bool registered_ = false;
};

// Lets the system scale the non-client area (title bar, borders) with the monitor's DPI where
// the running Windows offers it.
void EnableFullDpiSupportIfAvailable(HWND window) {
  HMODULE user32 = LoadLibraryW(L"User32.dll");
  if (user32 == nullptr) return;
  using EnableNonClientDpiScalingFunction = BOOL(WINAPI*)(HWND);
  auto enable_non_client_dpi_scaling = reinterpret_cast<EnableNonClientDpiScalingFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
  if (enable_non_client_dpi_scaling != nullptr) enable_non_client_dpi_scaling(window);
  FreeLibrary(user32);
}

}  // namespace

Win32Window::Win32Window() { ++g_live_window_count; }

Win32Window::~Win32Window() {
  --g_live_window_count;
  DestroyNativeWindow();
}

bool Win32Window::CreateNativeWindow(const std::wstring& title, const Point& origin, const Size& size) {
  DestroyNativeWindow();

  const wchar_t* window_class = WindowClassRegistrar::Instance().WindowClass();

  const POINT target_point{static_cast<LONG>(origin.x), static_cast<LONG>(origin.y)};
  HMONITOR monitor = MonitorFromPoint(target_point, MONITOR_DEFAULTTONEAREST);
  const unsigned int dpi = VantorGetDpiForMonitor(monitor);
  host::LogicalRect scaled = host::ScaleLogicalRect({origin.x, origin.y, size.width, size.height}, dpi);
  // A monitor too small for the scaled window (a small screen, a high scale) gets a window reduced
  // and moved into its work area, wholly on screen.
  MONITORINFO monitor_info{};
  monitor_info.cbSize = sizeof(monitor_info);
  if (GetMonitorInfoW(monitor, &monitor_info)) {
    const RECT& work = monitor_info.rcWork;
    scaled = host::PlaceWindowInArea(scaled,
                                     {work.left, work.top, work.right - work.left, work.bottom - work.top});
  }

  HWND window = CreateWindowExW(0, window_class, title.c_str(), WS_OVERLAPPEDWINDOW, scaled.x, scaled.y,
                                scaled.width, scaled.height, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (window == nullptr) return false;

  ApplyTitleBarTheme(window);
  return OnWindowCreated();
}

bool Win32Window::ShowNormal() { return ShowWindow(window_handle_, SW_SHOWNORMAL) != 0; }

void Win32Window::BringToFront() {
  if (window_handle_ == nullptr || !IsWindowVisible(window_handle_)) return;
  // SW_RESTORE brings a minimised window back to the size it had, maximised included.
  if (IsIconic(window_handle_)) ShowWindow(window_handle_, SW_RESTORE);
  SetForegroundWindow(window_handle_);
}

void Win32Window::DestroyNativeWindow() {
  OnWindowDestroyed();
  if (window_handle_ != nullptr) {
    // Destroying sends WM_DESTROY, whose handler clears the handle and comes back here; the
    // window is destroyed once.
    HWND window = window_handle_;
    window_handle_ = nullptr;
    DestroyWindow(window);
  }
  if (g_live_window_count == 0) WindowClassRegistrar::Instance().UnregisterWindowClass();
}

RECT Win32Window::ClientRect() const {
  RECT frame{};
  GetClientRect(window_handle_, &frame);
  return frame;
}

Win32Window* Win32Window::ObjectOf(HWND window) noexcept {
  return reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

LRESULT CALLBACK Win32Window::WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  if (message == WM_NCCREATE) {
    auto* create_struct = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* that = static_cast<Win32Window*>(create_struct->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(that));
    EnableFullDpiSupportIfAvailable(window);
    that->window_handle_ = window;
  } else if (message == WM_NCDESTROY) {
    // The window's last message: from here on it no longer refers to its object, which may be
    // gone before the system has finished with the handle.
    if (Win32Window* that = ObjectOf(window)) {
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      if (that->window_handle_ == window) that->window_handle_ = nullptr;
    }
  } else if (Win32Window* that = ObjectOf(window)) {
    return that->HandleMessage(window, message, wparam, lparam);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  switch (message) {
    case WM_DESTROY:
      window_handle_ = nullptr;
      DestroyNativeWindow();
      if (quit_when_closed_) PostQuitMessage(0);
      return 0;

    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }

    case WM_SIZE:
      if (child_content_ != nullptr) {
        const RECT frame = ClientRect();
        MoveWindow(child_content_, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
      }
      return 0;

    case WM_ACTIVATE:
      if (child_content_ != nullptr) SetFocus(child_content_);
      return 0;

    case WM_DWMCOLORIZATIONCOLORCHANGED:
      ApplyTitleBarTheme(window);
      return 0;

    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

bool Win32Window::OnWindowCreated() { return true; }

void Win32Window::OnWindowDestroyed() {}

void Win32Window::EmbedContent(HWND content) {
  child_content_ = content;
  SetParent(content, window_handle_);
  const RECT frame = ClientRect();
  MoveWindow(content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
  SetFocus(child_content_);
}

}  // namespace vantor::windows

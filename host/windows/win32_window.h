// A generic top-level window of the host: registers its window class on first use, scales its
// geometry to the monitor's DPI, keeps the title bar in step with the system theme and hosts one
// child window as its content.
#pragma once

#include <windows.h>

#include <string>

namespace vantor::windows {

// The window class of the host's top-level windows.
inline constexpr wchar_t kWindowClassName[] = L"VANTOR_HOST_WINDOW";

class Win32Window {
 public:
  struct Point {
    int x;
    int y;
  };
  struct Size {
    int width;
    int height;
  };

  Win32Window();
  virtual ~Win32Window();

  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Creates the window hidden, at `origin` and `size` given in logical pixels and scaled to the
  // DPI of the monitor nearest to `origin`, reduced and moved where they do not fit that
  // monitor's work area. Returns true when the window and its content exist.
  bool CreateNativeWindow(const std::wstring& title, const Point& origin, const Size& size);

  // Shows the window in its normal state; returns whether it was visible before.
  bool ShowNormal();

  // Brings the shown window to the front: restored when minimised, then made the foreground
  // window, as far as the system allows (a later start of the program allows it before it asks).
  // A window not shown yet is left to show itself.
  void BringToFront();

  // Destroys the native window; once no window object is left, the class is unregistered.
  void DestroyNativeWindow();

  HWND GetHandle() const { return window_handle_; }

  // Whether closing the window ends the thread's message loop.
  void SetQuitWhenClosed(bool quit_when_closed) { quit_when_closed_ = quit_when_closed; }

  RECT ClientRect() const;

  // The window procedure of the host's window class.
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;

 protected:
  // Handles the messages of the window; subclasses pass what they do not handle on to here.
  virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;

  // Called once the native window exists; returning false fails the creation.
  virtual bool OnWindowCreated();

  // Called when the native window is being destroyed.
  virtual void OnWindowDestroyed();

  // Makes `content` the child that fills the client area.
  void EmbedContent(HWND content);

 private:
  static Win32Window* ObjectOf(HWND window) noexcept;

  bool quit_when_closed_ = false;
  HWND window_handle_ = nullptr;
  HWND child_content_ = nullptr;
};

}  // namespace vantor::windows

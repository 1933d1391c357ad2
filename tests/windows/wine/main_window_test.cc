#include "main_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine_project.h"
#include "test_support.h"

namespace vantor::windows {
namespace {

using testing::EngineLog;
using testing::PumpMessagesUntil;
using testing::ScopedEnvironment;

constexpr wchar_t kViewClass[] = L"VANTOR_TEST_ENGINE_VIEW";

class TestMainWindow : public MainWindow {
 public:
  using MainWindow::MainWindow;
  using MainWindow::OnWindowDestroyed;
};

// Every test gets a fresh engine log and checks that the engine was never used after it was
// destroyed.
class MainWindowTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(log_.IndexOf("USE-AFTER-DESTROY"), -1); }

  bool Create(Win32Window& window) { return window.CreateNativeWindow(L"vantor", {10, 10}, {1280, 720}); }

  HWND ViewOf(HWND window) { return FindWindowExW(window, nullptr, kViewClass, nullptr); }

  EngineLog log_;
  EngineProject project_{L"data"};
};

using MainWindowPlacement = MainWindowTest;

TEST_F(MainWindowPlacement, ScalesOriginAndSizeToTheMonitorDpi) {
  struct Case {
    unsigned int dpi;
    RECT expected;  // left, top, right, bottom
  };
  const std::vector<Case> cases = {
      {96, {10, 10, 10 + 1280, 10 + 720}},
      {120, {12, 12, 12 + 1600, 12 + 900}},
      {144, {15, 15, 15 + 1920, 15 + 1080}},
      {168, {17, 17, 17 + 2240, 17 + 1260}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("dpi " + std::to_string(c.dpi));
    ScopedEnvironment dpi(L"VANTOR_TEST_DPI", std::to_wstring(c.dpi));
    MainWindow window(project_);
    ASSERT_TRUE(Create(window));
    RECT rect{};
    ASSERT_TRUE(GetWindowRect(window.GetHandle(), &rect));
    EXPECT_EQ(rect.left, c.expected.left);
    EXPECT_EQ(rect.top, c.expected.top);
    EXPECT_EQ(rect.right, c.expected.right);
    EXPECT_EQ(rect.bottom, c.expected.bottom);
  }
  // The DPI asked for is that of an actual monitor.
  EXPECT_EQ(log_.LinesStartingWith("dpi-query monitor=set").size(), cases.size());
  EXPECT_TRUE(log_.LinesStartingWith("dpi-query monitor=null").empty());
}

TEST_F(MainWindowPlacement, StaysInsideTheWorkAreaOfAMonitorTooSmallForIt) {
  // The session's screen is 3840 by 2400. At 288 DPI (factor 3) the window is 3840 by 2160 from
  // (30, 30): as wide as the screen, so it moves left onto it; at 384 DPI (factor 4) it is
  // 5120 by 2880 and is reduced to the work area.
  for (const unsigned int dpi : {288u, 384u}) {
    SCOPED_TRACE("dpi " + std::to_string(dpi));
    ScopedEnvironment scaled(L"VANTOR_TEST_DPI", std::to_wstring(dpi));
    MainWindow window(project_);
    ASSERT_TRUE(Create(window));
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint({10, 10}, MONITOR_DEFAULTTONEAREST), &monitor));
    const RECT work = monitor.rcWork;
    RECT rect{};
    ASSERT_TRUE(GetWindowRect(window.GetHandle(), &rect));
    const int factor = static_cast<int>(dpi / 96);
    EXPECT_EQ(rect.right - rect.left, std::min<int>(1280 * factor, work.right - work.left));
    EXPECT_EQ(rect.bottom - rect.top, std::min<int>(720 * factor, work.bottom - work.top));
    EXPECT_GE(rect.left, work.left);
    EXPECT_GE(rect.top, work.top);
    EXPECT_LE(rect.right, work.right);
    EXPECT_LE(rect.bottom, work.bottom);
    // Where it fits, the wanted origin stays.
    if (720 * factor + 10 * factor <= work.bottom - work.top) {
      EXPECT_EQ(rect.top, 10 * factor);
    }
  }
}

TEST_F(MainWindowPlacement, MovesToTheRectangleSuggestedOnADpiChange) {
  MainWindow window(project_);
  ASSERT_TRUE(Create(window));
  RECT suggested{40, 30, 40 + 1600, 30 + 900};
  EXPECT_EQ(SendMessageW(window.GetHandle(), WM_DPICHANGED, MAKEWPARAM(120, 120), reinterpret_cast<LPARAM>(&suggested)),
            0);
  RECT rect{};
  GetWindowRect(window.GetHandle(), &rect);
  EXPECT_EQ(rect.left, 40);
  EXPECT_EQ(rect.top, 30);
  EXPECT_EQ(rect.right - rect.left, 1600);
  EXPECT_EQ(rect.bottom - rect.top, 900);
}

using MainWindowFirstFrame = MainWindowTest;

TEST_F(MainWindowFirstFrame, IsTitledVantorAndHiddenUntilTheFirstFrame) {
  MainWindow window(project_);
  ASSERT_TRUE(Create(window));
  HWND handle = window.GetHandle();

  wchar_t title[64] = {};
  GetWindowTextW(handle, title, 64);
  EXPECT_STREQ(title, L"vantor");
  EXPECT_FALSE(IsWindowVisible(handle));

  ASSERT_TRUE(PumpMessagesUntil([&] { return IsWindowVisible(handle) != FALSE; }, 5000));
  const int frame = log_.IndexOf("frame root-visible=0");
  const int shown = log_.IndexOf("frame-shown root-visible=1");
  ASSERT_NE(frame, -1);
  EXPECT_GT(shown, frame);
  EXPECT_FALSE(IsIconic(handle));
  EXPECT_FALSE(IsZoomed(handle));
}

TEST_F(MainWindowFirstFrame, StaysHiddenWhileTheEngineDrawsNothing) {
  ScopedEnvironment no_frame(L"VANTOR_TEST_NO_FRAME", L"1");
  MainWindow window(project_);
  ASSERT_TRUE(Create(window));
  // Messages flow (the loop check arrives), but no frame does.
  ASSERT_TRUE(PumpMessagesUntil([&] { return log_.IndexOf("loop-running") != -1; }, 5000));
  PumpMessagesUntil([] { return false; }, 300);
  EXPECT_FALSE(IsWindowVisible(window.GetHandle()));
}

TEST_F(MainWindowFirstFrame, ViewFillsTheClientAreaAndFollowsResizes) {
  MainWindow window(project_);
  ASSERT_TRUE(Create(window));
  HWND handle = window.GetHandle();
  HWND view = ViewOf(handle);
  ASSERT_NE(view, nullptr);

  auto expect_view_fills_client = [&] {
    RECT client{};
    RECT view_rect{};
    GetClientRect(handle, &client);
    GetWindowRect(view, &view_rect);
    MapWindowPoints(nullptr, handle, reinterpret_cast<POINT*>(&view_rect), 2);
    EXPECT_EQ(view_rect.left, client.left);
    EXPECT_EQ(view_rect.top, client.top);
    EXPECT_EQ(view_rect.right, client.right);
    EXPECT_EQ(view_rect.bottom, client.bottom);
  };
  expect_view_fills_client();

  // The view was created at the client area's size.
  RECT client{};
  GetClientRect(handle, &client);
  EXPECT_NE(log_.IndexOf("controller-create " + std::to_string(client.right) + " " + std::to_string(client.bottom)),
            -1);

  SetWindowPos(handle, nullptr, 0, 0, 700, 500, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  expect_view_fills_client();
}

using MainWindowLifetime = MainWindowTest;

TEST_F(MainWindowLifetime, FontChangeReachesTheEngineOnlyWhileTheControllerIsHeld) {
  TestMainWindow window(project_);
  ASSERT_TRUE(Create(window));
  HWND handle = window.GetHandle();

  SendMessageW(handle, WM_FONTCHANGE, 0, 0);
  EXPECT_EQ(log_.LinesStartingWith("reload-fonts").size(), 1u);

  window.OnWindowDestroyed();
  EXPECT_NE(log_.IndexOf("controller-destroy"), -1);
  ASSERT_TRUE(IsWindow(handle));
  SendMessageW(handle, WM_FONTCHANGE, 0, 0);
  EXPECT_EQ(log_.LinesStartingWith("reload-fonts").size(), 1u);
}

TEST_F(MainWindowLifetime, MessageHandledByTheViewReturnsTheViewsResult) {
  constexpr UINT kHandled = WM_APP + 0x123;
  ScopedEnvironment handled(L"VANTOR_TEST_HANDLE_MESSAGE", std::to_wstring(kHandled));
  MainWindow window(project_);
  ASSERT_TRUE(Create(window));
  EXPECT_EQ(SendMessageW(window.GetHandle(), kHandled, 0, 0), 0x5A17);
  EXPECT_EQ(SendMessageW(window.GetHandle(), kHandled + 1, 0, 0), 0);
  // Messages the view does not handle were still offered to it first.
  static_assert(kHandled + 1 == 0x8124);
  EXPECT_NE(log_.IndexOf("top-level-message 0x8124"), -1);
}

TEST_F(MainWindowLifetime, ClosingReleasesTheControllerAndEndsTheLoop) {
  MainWindow window(project_);
  ASSERT_TRUE(Create(window));
  window.SetQuitWhenClosed(true);
  HWND handle = window.GetHandle();

  SendMessageW(handle, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(handle));
  EXPECT_EQ(window.GetHandle(), nullptr);
  EXPECT_EQ(log_.LinesStartingWith("controller-destroy").size(), 1u);

  MSG quit{};
  ASSERT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(quit.wParam, 0u);
}

TEST_F(MainWindowLifetime, CreatingAgainReplacesTheEarlierWindow) {
  MainWindow window(project_);
  ASSERT_TRUE(Create(window));
  HWND first = window.GetHandle();
  ASSERT_TRUE(Create(window));
  EXPECT_FALSE(IsWindow(first));
  EXPECT_TRUE(IsWindow(window.GetHandle()));
  EXPECT_EQ(log_.LinesStartingWith("controller-destroy").size(), 1u);
  EXPECT_EQ(log_.LinesStartingWith("controller-create ").size(), 2u);
}

// What GWLP_USERDATA held once the window's last message had been handled.
WNDPROC g_original_procedure = nullptr;
LONG_PTR g_user_data_after_last_message = -1;

LRESULT CALLBACK ObservingProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  const LRESULT result = CallWindowProcW(g_original_procedure, window, message, wparam, lparam);
  if (message == WM_NCDESTROY) g_user_data_after_last_message = GetWindowLongPtrW(window, GWLP_USERDATA);
  return result;
}

TEST_F(MainWindowLifetime, WindowForgetsItsObjectWhenDestroyed) {
  auto window = std::make_unique<MainWindow>(project_);
  ASSERT_TRUE(Create(*window));
  HWND handle = window->GetHandle();
  ASSERT_EQ(GetWindowLongPtrW(handle, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(window.get()));
  g_original_procedure = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ObservingProcedure)));

  // Destroyed from outside, as when the system ends the window.
  DestroyWindow(handle);
  EXPECT_EQ(g_user_data_after_last_message, 0);
  EXPECT_EQ(window->GetHandle(), nullptr);
  window.reset();
  EXPECT_EQ(log_.LinesStartingWith("controller-destroy").size(), 1u);
}

TEST_F(MainWindowLifetime, WindowClassIsRegisteredWhileAWindowObjectLives) {
  WNDCLASSEXW info{sizeof(WNDCLASSEXW)};
  {
    MainWindow window(project_);
    ASSERT_TRUE(Create(window));
    EXPECT_TRUE(GetClassInfoExW(GetModuleHandleW(nullptr), kWindowClassName, &info));
  }
  EXPECT_FALSE(GetClassInfoExW(GetModuleHandleW(nullptr), kWindowClassName, &info));
  {
    // A later window registers it again.
    MainWindow window(project_);
    EXPECT_TRUE(Create(window));
  }
}

TEST_F(MainWindowLifetime, FailsWhenTheViewCannotBeCreated) {
  ScopedEnvironment fail(L"VANTOR_TEST_FAIL_VIEW", L"1");
  MainWindow window(project_);
  EXPECT_FALSE(Create(window));
  EXPECT_NE(log_.IndexOf("controller-create-failed"), -1);
  EXPECT_TRUE(log_.LinesStartingWith("registrar ").empty());
}

}  // namespace
}  // namespace vantor::windows

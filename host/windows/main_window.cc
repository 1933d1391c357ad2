#include "main_window.h"

#include "plugin_registrant.h"

namespace vantor::windows {

MainWindow::MainWindow(const EngineProject& project) : project_(project) {}

MainWindow::~MainWindow() { view_controller_.reset(); }

bool MainWindow::OnWindowCreated() {
  if (!Win32Window::OnWindowCreated()) return false;

  const RECT frame = ClientRect();

  // The view controller takes the engine over, starts it and creates the view at the client
  // area's size in physical pixels. When the engine cannot be started the engine library writes
  // its own line on standard error.
  view_controller_.reset();
  if (VantorEngineRef engine = project_.CreateEngine()) {
    view_controller_.reset(VantorViewControllerCreate(frame.right - frame.left, frame.bottom - frame.top, engine));
  }
  if (!view_controller_) return false;

  VantorEngineRef engine = VantorViewControllerGetEngine(view_controller_.get());
  VantorViewRef view = VantorViewControllerGetView(view_controller_.get());
  if (engine == nullptr || view == nullptr) return false;

  RegisterPlugins(engine);
  EmbedContent(VantorViewGetNativeWindow(view));

  // The window stays hidden until the view has something to show.
  VantorEngineSetNextFrameCallback(
      engine, [](void* main_window) { static_cast<MainWindow*>(main_window)->ShowNormal(); }, this);

  // Asks for a frame in case the engine rendered one before the callback was set.
  VantorViewControllerForceRedraw(view_controller_.get());

  // A later start of the program shows this window rather than a second one.
  VantorEngineSetShowWindowCallback(
      [](void* main_window) { static_cast<MainWindow*>(main_window)->BringToFront(); }, this);
  return true;
}

void MainWindow::OnWindowDestroyed() {
  // A closing window is not brought forward again: a later start waits for this run to end.
  VantorEngineSetShowWindowCallback(nullptr, nullptr);
  if (view_controller_) view_controller_.reset();
}

LRESULT MainWindow::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  // The view sees top-level messages first.
  if (view_controller_) {
    const VantorWindowMessage offered{window, message, static_cast<uintptr_t>(wparam), static_cast<intptr_t>(lparam)};
    intptr_t result = 0;
    if (VantorViewControllerHandleTopLevelWindowMessage(view_controller_.get(), &offered, &result)) {
      return static_cast<LRESULT>(result);
    }
  }

  if (message == WM_FONTCHANGE && view_controller_) {
    VantorEngineReloadSystemFonts(VantorViewControllerGetEngine(view_controller_.get()));
  }

  return Win32Window::HandleMessage(window, message, wparam, lparam);
}

}  // namespace vantor::windows

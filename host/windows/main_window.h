// The program's main window: hosts the engine's view and registers the plug-ins with the engine.
#pragma once

#include <memory>

#include "engine_project.h"
#include "vantor/engine.h"
#include "win32_window.h"

namespace vantor::windows {

class MainWindow : public Win32Window {
 public:
  explicit MainWindow(const EngineProject& project);
  ~MainWindow() override;

 protected:
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept override;
  bool OnWindowCreated() override;
  void OnWindowDestroyed() override;

 private:
  struct ViewControllerDeleter {
    void operator()(VantorViewControllerState* controller) const { VantorViewControllerDestroy(controller); }
  };
  using ViewControllerPtr = std::unique_ptr<VantorViewControllerState, ViewControllerDeleter>;

  EngineProject project_;
  // The engine's view controller; it owns the engine and, through it, the application module.
  ViewControllerPtr view_controller_;
};

}  // namespace vantor::windows

// The program's entry: the main window with the engine's view, and the message loop.
#include <objbase.h>
#include <windows.h>

#include <cstdlib>

#include "engine_project.h"
#include "main_window.h"
#include "utils.h"

int APIENTRY wWinMain(_In_ HINSTANCE /*instance*/, _In_opt_ HINSTANCE /*previous*/, _In_ wchar_t* /*command_line*/,
                      _In_ int /*show_command*/) {
  using vantor::windows::Win32Window;

  // Write to the console of the program that started us; when there is none but a debugger is
  // attached, open a console of our own for the diagnostics.
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) vantor::windows::AttachDebugConsole();

  // The window, the plug-ins and the message loop live in one single-threaded apartment.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  vantor::windows::EngineProject project(L"data");
  project.set_entrypoint_arguments(vantor::windows::CommandLineArgumentsUtf8());

  // One program per user's data: a later start shows the running program's window and ends
  // before it reads or writes anything (the engine has said on standard error when the running
  // one does not answer).
  switch (project.ClaimDataFolder()) {
    case kVantorInstanceFirst:
      break;
    case kVantorInstanceHandedOver:
      CoUninitialize();
      return EXIT_SUCCESS;
    case kVantorInstanceNotAnswered:
      CoUninitialize();
      return 2;
  }

  vantor::windows::MainWindow window(project);
  const Win32Window::Point origin{10, 10};
  const Win32Window::Size size{1280, 720};
  if (!window.CreateNativeWindow(L"vantor", origin, size)) return EXIT_FAILURE;
  window.SetQuitWhenClosed(true);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }

  CoUninitialize();
  return EXIT_SUCCESS;
}
